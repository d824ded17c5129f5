// Applying a comment attachment plan to the recorded features of a parse.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "components/parser/comment_extraction.h"
#include "components/parser/utils.h"
#include "shared/regex.h"
#include "value/unicode.h"

namespace tarnvale::parser {

const std::set<std::string> FEATURE_LEVEL_TRAILING_ANCHORS = {
    "SelectSingleExpr", "SelectSingleAssign", "FeatureIdentifierDefault"};

namespace {

using value::Value;

const std::set<std::string> kBindFunctions = {"BIND_VALUE",  "BIND_VALUES",  "BIND_SQL",
                                              "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
const std::set<std::string> kAtomic = {"FEATURE_LITERAL",
                                       "FIELD_LITERAL",
                                       "OTHER_LITERAL",
                                       "FEATURE_IDENTIFIER",
                                       "FEATURE_OR_FIELD_IDENTIFIER",
                                       "OTHER_IDENTIFIER"};
const std::set<std::string> kLiteralKinds = {"FEATURE_LITERAL", "FIELD_LITERAL", "OTHER_LITERAL"};
const std::set<std::string> kIdentifierKinds = {"FEATURE_IDENTIFIER",
                                                "FEATURE_OR_FIELD_IDENTIFIER"};

void require_dict(const Value& v) {
  if (!v.is_dict())
    throw value::TypeError(fmt::format("expected dict, got {}", v.type_name()));
}

// A key's value, None when missing. The key is looked up by its text: no key value is made.
Value get(const Value& d, std::string_view key) {
  require_dict(d);
  const Value* v = d.as_dict().find(key);
  return v ? *v : Value();
}

// The text of a key, "" when missing or None.
std::string text_of(const Value& d, std::string_view key) {
  require_dict(d);
  const Value* v = d.as_dict().find(key);
  if (!v || v->is_none())
    return "";
  return v->is_str() ? v->as_str() : v->str();
}

std::vector<Value> features_of(const Value& features) {
  if (!features.is_list())
    throw value::TypeError(fmt::format("expected list, got {}", features.type_name()));
  std::vector<Value> out(features.items().begin(), features.items().end());
  for (const auto& f : out)
    require_dict(f);
  return out;
}

std::optional<IndexSpan> anchor_indices(const Value& anchor) {
  return parse_dense_span_indices(text_of(anchor, "span"));
}

std::optional<std::int64_t> start_line_of(const Value& feature) {
  const Value v = get(feature, "start_line");
  if (v.is_none())
    return std::nullopt;
  if (v.is_int())
    return v.as_int();
  if (v.is_str()) {
    const std::string t = value::str_strip(v.as_str());
    try {
      std::size_t used = 0;
      const long long n = std::stoll(t, &used);
      if (used == t.size())
        return n;
    } catch (const std::exception&) {
    }
    throw value::ValueError(fmt::format("invalid literal for int() with base 10: {}", v.repr()));
  }
  return static_cast<std::int64_t>(v.as_float());
}

std::int64_t width(const IndexSpan& s) {
  return s.second - s.first;
}

FeatureRef innermost_at(std::optional<std::int64_t> point, const Value& features) {
  if (!point)
    return std::nullopt;
  return find_innermost_feature_at(*point, features);
}

FeatureRef by_feature_name(const std::string& name, const std::vector<Value>& features) {
  if (name.empty())
    return std::nullopt;
  for (const auto& f : features)
    if (text_of(f, "feature_name") == name && !get(f, "feature_name").is_none())
      return f;
  return std::nullopt;
}

// The narrowest of (width, feature) pairs; the first wins ties.
FeatureRef narrowest(const std::vector<std::pair<std::int64_t, Value>>& candidates) {
  const std::pair<std::int64_t, Value>* best = nullptr;
  for (const auto& c : candidates)
    if (!best || c.first < best->first)
      best = &c;
  return best ? FeatureRef(best->second) : std::nullopt;
}

// The parse features of one attachment pass by what they use and what they name, so that the
// comments of a long statement each look at the features of their own name rather than at all:
// in force for its list while it lives.
struct FeatureLookup {
  const Value* source = nullptr;
  std::vector<Value> features;
  // Positions in `features`, in their order, by the text of "feature_used" (empty when none).
  std::unordered_map<std::string, std::vector<std::size_t>> by_used;
  // The first feature with a "feature_name" of each text.
  std::unordered_map<std::string, std::size_t> by_name;
};
thread_local const FeatureLookup* current_lookup = nullptr;

class FeatureLookupScope {
public:
  explicit FeatureLookupScope(const Value& antlr_features) : previous_(current_lookup) {
    lookup_.source = &antlr_features;
    lookup_.features = features_of(antlr_features);
    for (std::size_t i = 0; i < lookup_.features.size(); ++i) {
      const Value& f = lookup_.features[i];
      lookup_.by_used[text_of(f, "feature_used")].push_back(i);
      if (!get(f, "feature_name").is_none())
        lookup_.by_name.emplace(text_of(f, "feature_name"), i);
    }
    current_lookup = &lookup_;
  }
  ~FeatureLookupScope() { current_lookup = previous_; }
  FeatureLookupScope(const FeatureLookupScope&) = delete;
  FeatureLookupScope& operator=(const FeatureLookupScope&) = delete;

private:
  FeatureLookup lookup_;
  const FeatureLookup* previous_;
};

// The lookup of `antlr_features`: the pass's, else one made into `own` for this call.
const FeatureLookup& lookup_of(const Value& antlr_features,
                               std::optional<FeatureLookupScope>& own) {
  if (!current_lookup || current_lookup->source != &antlr_features)
    own.emplace(antlr_features);
  return *current_lookup;
}

// The first feature named `name` (none for an empty name).
FeatureRef feature_named(const FeatureLookup& lookup, const std::string& name) {
  if (name.empty())
    return std::nullopt;
  const auto it = lookup.by_name.find(name);
  return it == lookup.by_name.end() ? FeatureRef() : FeatureRef(lookup.features[it->second]);
}

std::vector<Value> definitions_for(const std::string& name, const std::vector<Value>& features) {
  std::vector<Value> out;
  for (const auto& f : features)
    if (!text_of(f, "as_name").empty() && text_of(f, "feature_used") == name)
      out.push_back(f);
  return out;
}

} // namespace

namespace {

// The first "pos:", blanks, digits and "," of an ASCII text: the pattern below without its
// engine (whose \\s and \\d take other blanks and digits too, outside ASCII).
std::optional<std::int64_t> ascii_start_line(std::string_view span) {
  auto blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = span.find("pos:"); at != std::string_view::npos;
       at = span.find("pos:", at + 1)) {
    std::size_t i = at + 4;
    while (i < span.size() && blank(span[i]))
      ++i;
    const std::size_t digits = i;
    while (i < span.size() && digit(span[i]))
      ++i;
    if (i > digits && i < span.size() && span[i] == ',')
      return std::stoll(std::string(span.substr(digits, i - digits)));
  }
  return std::nullopt;
}

} // namespace

std::optional<std::int64_t> parse_anchor_start_line(const Value& anchor) {
  static const shared::Regex pattern("pos:\\s*(\\d+),");
  const std::string span = text_of(anchor, "span");
  if (ascii_only(span))
    return ascii_start_line(span);
  const auto m = pattern.search(span);
  if (!m)
    return std::nullopt;
  return std::stoll(*m->group(1));
}

Value narrowest_antlr_feature_at(const std::vector<Value>& candidates,
                                 std::optional<std::int64_t> anchor_point) {
  if (candidates.empty())
    throw value::IndexError("list index out of range");
  if (!anchor_point)
    return candidates.back();
  std::vector<std::pair<std::int64_t, Value>> containing;
  for (const auto& c : candidates)
    if (const auto span = antlr_span(c); span && span_contains(*span, *anchor_point))
      containing.emplace_back(width(*span), c);
  if (containing.empty())
    return candidates.back();
  return *narrowest(containing);
}

FeatureRef find_select_single_target(const Value& anchor, const Value& antlr_features) {
  std::optional<FeatureLookupScope> own;
  const FeatureLookup& lookup = lookup_of(antlr_features, own);
  const std::vector<Value>& features = lookup.features;
  const std::string name = text_of(anchor, "value");
  // The features that use `name`, in their order (the loops below pass over the others).
  static const std::vector<std::size_t> none;
  const auto used = lookup.by_used.find(name);
  const std::vector<std::size_t>& using_name = used == lookup.by_used.end() ? none : used->second;
  const auto indices = anchor_indices(anchor);
  const std::optional<std::int64_t> start =
      indices ? std::optional<std::int64_t>(indices->first) : std::nullopt;
  const auto anchor_line = parse_anchor_start_line(anchor);

  // The expression of a definition may use the name it defines (a name of an outer scope): such
  // a reference inside it is not the definition's.
  const bool definition = text_of(anchor, "class_name") == "SelectSingleAssign";
  std::vector<Value> matches;
  for (const std::size_t at : using_name) {
    const Value& f = features[at];
    if (!kIdentifierKinds.contains(text_of(f, "function")) || text_of(f, "feature_used") != name)
      continue;
    // A reference with a place is the anchor's only where the anchor spans it: another item
    // on the same line may use the name.
    const auto span = antlr_span(f);
    if (definition && span && start && span->first > *start)
      continue;
    bool placed = span && indices && spans_overlap(*span, *indices);
    if (!placed && !(span && indices)) {
      const auto line = start_line_of(f);
      placed = line && anchor_line && *line == *anchor_line;
    }
    if (!placed)
      placed = span && start && span_contains(*span, *start);
    if (placed)
      matches.push_back(f);
  }
  if (!matches.empty()) {
    std::vector<Value> bare, main;
    for (const auto& m : matches)
      if (text_of(m, "as_name").empty())
        bare.push_back(m);
    if (bare.empty())
      return matches.front();
    for (const auto& b : bare)
      if (text_of(b, "namespace") == "MAIN")
        main.push_back(b);
    return narrowest_antlr_feature_at(main.empty() ? bare : main, start);
  }

  std::vector<Value> definitions;
  for (const std::size_t at : using_name)
    if (!text_of(features[at], "as_name").empty() && text_of(features[at], "feature_used") == name)
      definitions.push_back(features[at]);
  if (!definitions.empty()) {
    std::vector<std::pair<std::int64_t, Value>> candidates;
    for (const auto& d : definitions) {
      const auto x = feature_named(lookup, text_of(d, "expression"));
      if (!x)
        continue;
      if (const auto xs = antlr_span(*x); xs && indices && spans_overlap(*xs, *indices))
        candidates.emplace_back(width(*xs), *x);
      if (const auto ds = antlr_span(d); ds && indices && spans_overlap(*ds, *indices))
        candidates.emplace_back(width(*ds), *x);
    }
    if (!candidates.empty())
      return narrowest(candidates);
    for (const auto& d : definitions) {
      const auto line = start_line_of(d);
      if (line && anchor_line && *line == *anchor_line) {
        if (const auto x = feature_named(lookup, text_of(d, "expression")))
          return x;
        return d;
      }
    }
  }
  if (indices)
    if (auto widest = find_widest_expression_for_anchor_span(*indices, antlr_features))
      return widest;
  return innermost_at(start, antlr_features);
}

std::optional<std::string> resolve_antlr_param_name(const std::string& param_id,
                                                    const Value& antlr_features) {
  const auto features = features_of(antlr_features);
  for (const auto& f : features) {
    if (get(f, "feature_name").is_none() || text_of(f, "feature_name") != param_id)
      continue;
    if (const Value v = get(f, "value"); !v.is_none())
      return v.str();
    if (const Value u = get(f, "feature_used"); !u.is_none())
      return u.str();
  }
  return std::nullopt;
}

FeatureRef find_definition_target(const Value& anchor, const Value& antlr_features) {
  const auto features = features_of(antlr_features);
  const std::string name = text_of(anchor, "value");
  const auto indices = anchor_indices(anchor);
  std::vector<std::pair<std::int64_t, Value>> candidates;
  for (const auto& d : definitions_for(name, features)) {
    const auto x = by_feature_name(text_of(d, "expression"), features);
    if (!x)
      continue;
    if (const auto xs = antlr_span(*x); xs && indices && spans_overlap(*xs, *indices))
      candidates.emplace_back(width(*xs), *x);
  }
  if (!candidates.empty())
    return narrowest(candidates);
  for (const auto& f : features) {
    if (!kIdentifierKinds.contains(text_of(f, "function")) || text_of(f, "feature_used") != name)
      continue;
    const auto span = antlr_span(f);
    if (!span || !indices || spans_overlap(*span, *indices))
      return f;
  }
  return innermost_at(indices ? std::optional<std::int64_t>(indices->first) : std::nullopt,
                      antlr_features);
}

FeatureRef find_for_table_binding_target(const Value& anchor, const Value& antlr_features) {
  const auto features = features_of(antlr_features);
  const std::string name = text_of(anchor, "value");
  const auto indices = anchor_indices(anchor);
  for (const auto& f : features) {
    if (!kBindFunctions.contains(text_of(f, "function")))
      continue;
    const Value params = get(f, "params");
    if (!params.is_sequence() || params.len() < 2 || !params.items()[1].is_list())
      continue;
    bool named = false;
    for (const auto& id : params.items()[1].items()) {
      const auto resolved = resolve_antlr_param_name(id.str(), antlr_features);
      if (resolved && *resolved == name) {
        named = true;
        break;
      }
    }
    if (!named)
      continue;
    const auto span = antlr_span(f);
    if (!indices || !span || spans_overlap(*span, *indices))
      return f;
  }
  return find_definition_target(anchor, antlr_features);
}

FeatureRef find_terminal_attachment_target(const Value& anchor, const Value& antlr_features) {
  // The ";" that ends a statement is no literal's token, though a text literal may read ";".
  if (text_of(anchor, "type") == "SEMICOLON")
    return std::nullopt;
  const auto features = features_of(antlr_features);
  const std::string token = text_of(anchor, "value");
  std::vector<Value> candidates;
  for (const auto& f : features)
    if (kLiteralKinds.contains(text_of(f, "function")) && text_of(f, "value") == token)
      candidates.push_back(f);
  if (candidates.empty())
    return std::nullopt;
  const auto indices = anchor_indices(anchor);
  if (candidates.size() == 1 || !indices)
    return candidates.front();
  std::vector<Value> containing, unspanned;
  for (const auto& c : candidates) {
    const auto span = antlr_span(c);
    if (!span)
      unspanned.push_back(c);
    else if (span_contains(*span, indices->first))
      containing.push_back(c);
  }
  if (!containing.empty())
    return narrowest_antlr_feature_at(containing, indices->first);
  if (unspanned.size() == 1)
    return unspanned.front();
  // Several literals of the text, one record each in the order written: the one written at the
  // anchor's place among them (the first took the comments of all, so that the one of an OFFSET
  // went to a LIMIT or a select item of the same value).
  if (const Value at = get(anchor, "occurrence"), of = get(anchor, "occurrences");
      at.is_int() && of.is_int() && of.as_int() == static_cast<std::int64_t>(candidates.size()) &&
      at.as_int() >= 0 && at.as_int() < of.as_int())
    return candidates[static_cast<std::size_t>(at.as_int())];
  return candidates.front();
}

namespace {

// In a column mapping, the column whose item holds `point`: the last column name that starts at
// or before it. Only a column's name is a record with a place; its alias, type and bindings,
// written after it on the item, are not, and a comment there would go to the whole mapping, which
// writes it after the first column.
FeatureRef column_of_mapping_at(const Value& mapping, std::int64_t point,
                                const Value& antlr_features) {
  if (text_of(mapping, "function") != "EXTERNAL_COLUMNS")
    return std::nullopt;
  const Value params = get(mapping, "params");
  if (!params.is_sequence() || params.items().empty() || !params.items()[0].is_sequence())
    return std::nullopt;
  std::unordered_set<std::string> columns;
  for (const Value& id : params.items()[0].items())
    if (id.is_str())
      columns.insert(id.as_str());
  FeatureRef best;
  std::int64_t best_start = -1;
  for (const auto& f : features_of(antlr_features)) {
    if (!columns.contains(text_of(f, "feature_name")))
      continue;
    if (const auto span = antlr_span(f); span && span->first <= point && span->first > best_start) {
      best = f;
      best_start = span->first;
    }
  }
  return best;
}

} // namespace

FeatureRef resolve_attachment_target(const Value& anchor, const std::string&,
                                     const Value& antlr_features) {
  const std::string cls = text_of(anchor, "class_name");
  const auto indices = anchor_indices(anchor);
  const std::optional<std::int64_t> start =
      indices ? std::optional<std::int64_t>(indices->first) : std::nullopt;
  if (cls == "SelectSingleTableAs" || cls == "SelectSingleTableAssign")
    return find_for_table_binding_target(anchor, antlr_features);
  if (cls == "SelectSingleExpr" || cls == "SelectSingleAssign" || cls == "FeatureIdentifierDefault")
    return find_select_single_target(anchor, antlr_features);
  if (cls == "Terminal") {
    if (start)
      if (auto inner = find_innermost_feature_at(*start, antlr_features)) {
        if (auto column = column_of_mapping_at(*inner, *start, antlr_features))
          return column;
        return inner;
      }
    return find_terminal_attachment_target(anchor, antlr_features);
  }
  return innermost_at(start, antlr_features);
}

FeatureRef find_calling_feature_for_point(std::int64_t point_index, const Value& antlr_features,
                                          const std::optional<std::string>& exclude_feature_name) {
  std::vector<std::pair<std::int64_t, Value>> candidates;
  for (const auto& f : features_of(antlr_features)) {
    if (kAtomic.contains(text_of(f, "function")))
      continue;
    if (exclude_feature_name && text_of(f, "feature_name") == *exclude_feature_name)
      continue;
    if (const auto span = antlr_span(f); span && span_contains(*span, point_index))
      candidates.emplace_back(width(*span), f);
  }
  return narrowest(candidates);
}

std::pair<FeatureRef, std::optional<std::string>>
interior_comma_leaf_target(const Value& anchor, const Value& entry, const Value& antlr_features) {
  const auto indices = anchor_indices(anchor);
  if (!indices)
    return {std::nullopt, std::nullopt};
  // A comment after the item, behind the comma that ends it, follows the whole item.
  if (const auto comment = parse_dense_span_indices(text_of(get(entry, "comment"), "span"));
      comment && comment->first > indices->second)
    return {std::nullopt, std::nullopt};
  const Value possible = get(entry, "possible_anchors");
  if (!possible.is_sequence())
    return {std::nullopt, std::nullopt};
  for (const auto& candidate : possible.items()) {
    if (text_of(candidate, "value") != ",")
      continue;
    const auto comma = parse_dense_span_indices(text_of(candidate, "span"));
    if (!comma || comma->second > indices->second)
      continue;
    if (auto leaf = find_innermost_feature_at(comma->first, antlr_features))
      return {leaf, std::string("Terminal")};
  }
  return {std::nullopt, std::nullopt};
}

Value definition_expression_target(const Value& target, const Value& antlr_features) {
  if (text_of(target, "as_name").empty())
    return target;
  const std::string expression = text_of(target, "expression");
  if (expression.empty())
    return target;
  std::optional<FeatureLookupScope> own;
  if (auto x = feature_named(lookup_of(antlr_features, own), expression))
    return *x;
  return target;
}

namespace {

// The texts of each comment list while a plan is applied, for the check that a comment is not
// added twice: reading the whole list for each comment made a feature with many comments take
// time growing with the square of their number. A list grown by other means is read again.
struct KnownTexts {
  std::size_t size = 0;
  std::unordered_set<std::string> texts;
  // The places of the comments written into the list: two comments of one text beside one item
  // are two comments, and each is kept; the same comment reached twice is kept once.
  std::unordered_set<std::string> places;
};
thread_local std::unordered_map<const void*, KnownTexts>* known_texts = nullptr;

class KnownTextsScope {
public:
  KnownTextsScope() : previous_(known_texts) { known_texts = &texts_; }
  ~KnownTextsScope() { known_texts = previous_; }
  KnownTextsScope(const KnownTextsScope&) = delete;
  KnownTextsScope& operator=(const KnownTextsScope&) = delete;

private:
  std::unordered_map<const void*, KnownTexts> texts_;
  std::unordered_map<const void*, KnownTexts>* previous_;
};

} // namespace

void append_comment(const Value& target, const std::string& attachment,
                    const std::string& comment_text, const std::optional<std::string>& anchor_class,
                    const std::optional<std::string>& place) {
  require_dict(target);
  const Value key(attachment == "leading" ? "leading_comments" : "trailing_comments");
  if (!target.contains(key))
    target.setitem(key, Value::list());
  const Value list = target.getitem(key);
  if (known_texts) {
    auto& items = list.items();
    KnownTexts& known = (*known_texts)[&items];
    if (known.size != items.size()) {
      known.texts.clear();
      for (const Value& v : items)
        if (v.is_str())
          known.texts.insert(v.as_str());
      known.size = items.size();
    }
    if (place && !place->empty()) {
      if (!known.places.insert(*place).second)
        return;
    } else if (known.texts.contains(comment_text)) {
      return;
    }
    items.push_back(Value(comment_text));
    known.texts.insert(comment_text);
    known.size = items.size();
  } else {
    if (list.contains(Value(comment_text)))
      return;
    list.items().push_back(Value(comment_text));
  }
  if (attachment == "trailing" && anchor_class && !anchor_class->empty()) {
    const Value anchors_key("trailing_comment_anchors");
    if (!target.contains(anchors_key))
      target.setitem(anchors_key, Value::list());
    target.getitem(anchors_key).items().push_back(Value(*anchor_class));
  }
}

namespace {

// Where each feature is written: the feature whose parameters name it, and the clause of the
// outermost one. A sort term written in place records no clause, and no name defines it.
struct Placement {
  std::unordered_map<std::string, std::string> parent;
  std::unordered_set<std::string> defined;

  explicit Placement(const Value& antlr_features) {
    for (const auto& f : features_of(antlr_features)) {
      const std::string id = text_of(f, "feature_name");
      if (const Value e = get(f, "expression"); !e.is_none())
        defined.insert(e.str());
      const Value params = get(f, "params");
      if (!params.truthy() || !params.is_sequence())
        continue;
      for (const Value& p : params.items()) {
        if (p.is_sequence()) {
          for (const Value& e : p.items())
            if (e.is_str())
              parent.emplace(e.as_str(), id);
        } else if (p.is_str()) {
          parent.emplace(p.as_str(), id);
        }
      }
    }
  }

  // The root of a feature's expression, or the feature when the walk would not end.
  std::string root_of(std::string id) const {
    for (std::size_t steps = 0; steps <= parent.size(); ++steps) {
      const auto up = parent.find(id);
      if (up == parent.end())
        return id;
      id = up->second;
    }
    return id;
  }
};

// WHERE, ORDER BY, LIMIT and OFFSET take only comments at the end of a line.
bool in_trailing_only_clause(const Value& feature, const Placement& placement,
                             const std::unordered_map<std::string, Value>& by_id) {
  static const std::set<std::string> trailing_only = {"WHERE", "ORDER_BY", "ORDER BY", "LIMIT",
                                                      "OFFSET"};
  // An empty clause is none of them.
  if (const std::string own = text_of(feature, "query_clause"); !own.empty())
    return trailing_only.contains(value::str_upper(own));
  // A part of an expression may have no clause of its own (a reference, a part of a sort term):
  // the expression's root tells, and a sort term's root has none either.
  const std::string root = placement.root_of(text_of(feature, "feature_name"));
  const auto at = by_id.find(root);
  if (at == by_id.end())
    return false;
  const std::string clause = text_of(at->second, "query_clause");
  if (!clause.empty() && trailing_only.contains(value::str_upper(clause)))
    return true;
  return clause.empty() && !placement.defined.contains(root) &&
         !get(at->second, "as_name").truthy();
}

// In a clause that reads only comments at the ends of lines, a feature's comments after it are
// written on its last line: only the last line comment keeps its form there, those before it take
// block form (unless one holds "*/", which would end the block early), or they would stand on
// lines of their own that a new parse reads as no feature's. Several come together where comments
// written after an operator, a parenthesis or a keyword go with the operand that follows.
void one_line_comment_last(const Value& feature) {
  const Value key("trailing_comments");
  if (!feature.contains(key))
    return;
  // Comments of a select or definition item as a whole stand in another clause.
  if (const Value anchors = get(feature, "trailing_comment_anchors"); anchors.is_list())
    for (const Value& a : anchors.items())
      if (a.is_str() && FEATURE_LEVEL_TRAILING_ANCHORS.contains(a.as_str()))
        return;
  const Value list = feature.getitem(key);
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < list.items().size(); ++i)
    if (const Value& c = list.items()[i]; c.is_str() && c.as_str().starts_with("--"))
      lines.push_back(i);
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    Value& c = list.items()[lines[k]];
    const std::string written = c.as_str();
    if (written.find("*/") != std::string::npos || written.find('\n') != std::string::npos)
      continue;
    c = Value("/* " + value::str_strip(written.substr(2)) + " */");
  }
}

// Where the first record that starts after `after` (and inside `within`, when given) starts.
std::optional<std::int64_t> first_record_start_after(std::int64_t after, const IndexSpan* within,
                                                     const Value& antlr_features) {
  // One question per comment: read from the index of spans, not from every feature.
  if (antlr_features.is_list() && spans_indexed(antlr_features)) {
    const std::int64_t from = within ? std::max(after + 1, within->first) : after + 1;
    const auto next = after == std::numeric_limits<std::int64_t>::max()
                          ? std::nullopt
                          : first_span_start_from(from, antlr_features);
    return next && (!within || span_contains(*within, *next)) ? next : std::nullopt;
  }
  std::optional<std::int64_t> next;
  for (const auto& f : features_of(antlr_features))
    if (const auto span = antlr_span(f); span && span->first > after &&
                                         (!within || span_contains(*within, span->first)) &&
                                         (!next || span->first < *next))
      next = span->first;
  return next;
}

bool closes_a_call(const std::string& token) {
  return token == ")" || value::str_upper(token) == "END";
}

// A comment on the line of a token that code of the same call follows (CASE, WHEN, THEN or ELSE
// of a CASE; an operator or sign; the parenthesis that opens the arguments): the innermost
// feature of that code, which takes it as a leading comment. Left with the call, it would be
// written after the whole call, or not at all.
FeatureRef operand_after_token(const Value& anchor, const Value& entry, const Value& target,
                               const Value& antlr_features, const Placement& placement,
                               const std::unordered_map<std::string, Value>& by_id) {
  static const std::set<std::string> case_keywords = {"CASE", "WHEN", "THEN", "ELSE"};
  static const std::set<std::string> operators = {
      "+", "-", "*",  "/",  "//", "%",  "^",  "**", "||", "&", "|",   "<<", ">>",
      ">", "<", ">=", "<=", "=",  "==", "<>", "!=", "(",  ",", "AND", "OR", "NOT"};
  // The bracket of a subscript, not that of an array written out (whose elements' layout keeps
  // none of their own comments in a binding), and the colon between a slice's bounds.
  static const std::set<std::string> subscripts = {"ELEMENT_AT_POS", "ELEMENTS_AT_POS", "SLICE",
                                                   "SLICE_END", "EXTRACT"};
  const std::string token = value::str_upper(text_of(anchor, "value"));
  const std::string function = value::str_upper(text_of(target, "function"));
  const bool is_case = function == "CASE_WHEN" || function == "CASE_WHEN_VALUE";
  const Value params = get(target, "params");
  const bool is_call =
      params.truthy() && params.is_sequence() && text_of(target, "as_name").empty();
  const auto comment = parse_dense_span_indices(text_of(get(entry, "comment"), "span"));
  const auto within = antlr_span(target);
  if (!comment || !within)
    return std::nullopt;
  // One written before the code that follows would be read back as no feature's.
  if (in_trailing_only_clause(target, placement, by_id))
    return std::nullopt;
  // The sign of a signed number is the number's own first token: the number takes it.
  if ((token == "-" || token == "+") && !is_call)
    if (const auto at = anchor_indices(anchor);
        at && at->first == within->first && within->second > comment->second)
      return target;
  // EXTEND's WITH starts its list of items (in the ON form they are texts, which hold it).
  const auto items_after_with = [&] {
    // A VARIANT's WITH starts its list of replacements.
    if (function == "VARIANT" && token == "WITH" && is_call)
      return true;
    if (function != "EXTEND" || token != "WITH" || !is_call || params.len() < 2)
      return false;
    const Value& items = params.items()[1];
    return items.is_sequence() && items.len() > 0;
  };
  if (!(is_case && case_keywords.contains(token)) && !(is_call && operators.contains(token)) &&
      !(is_call && (token == "[" || token == ":") && subscripts.contains(function)) &&
      !items_after_with())
    return std::nullopt;
  const std::optional<std::int64_t> next =
      first_record_start_after(comment->second, &*within, antlr_features);
  return next ? find_innermost_feature_at(*next, antlr_features) : std::nullopt;
}

// The key that follows the ORDER, PARTITION or BY at `anchor` inside the window call or aggregate
// `target`: the widest record other than `target` that starts at the first code after the
// comment and lies inside `target`.
FeatureRef first_key_after_keyword(const Value& anchor, const Value& entry, const Value& target,
                                   const Value& antlr_features) {
  const std::string word = value::str_upper(text_of(anchor, "value"));
  const std::string function = text_of(target, "function");
  if ((word != "ORDER" && word != "PARTITION" && word != "BY") ||
      !(function.starts_with("WF_") || function.starts_with("AGG_")))
    return std::nullopt;
  const auto comment = parse_dense_span_indices(text_of(get(entry, "comment"), "span"));
  const auto within = antlr_span(target);
  if (!comment || !within)
    return std::nullopt;
  // The BY after ORDER or PARTITION is no record: the first record after the comment is the key.
  const std::optional<std::int64_t> next =
      first_record_start_after(comment->second, &*within, antlr_features);
  if (!next)
    return std::nullopt;
  FeatureRef widest;
  std::int64_t widest_width = -1;
  for (const auto& f : features_of(antlr_features))
    if (const auto span = antlr_span(f); span && span->first == *next && *span != *within &&
                                         span_contains(*within, span->second) &&
                                         width(*span) > widest_width) {
      widest = f;
      widest_width = width(*span);
    }
  return widest;
}

// The name of a MACRO's USING list or of a VARIANT's REPLACING list that a comment of `entry` at
// `anchor` stands beside: the name it follows or stands before on a line of its own, the first
// after the USING or REPLACING or a comma that it follows, the one before a comma or the list's
// end it stands before on a line of its own. None for a comment elsewhere in the call.
std::optional<std::size_t> listed_name_index(const Value& anchor, const std::string& kind,
                                             const Value& entry, const Value& target) {
  const std::string function = text_of(target, "function");
  const char* key = function == "MACRO" ? "inputs" : function == "VARIANT" ? "origin" : nullptr;
  const Value positions = key ? get(target, "item_positions") : Value();
  const Value* names = positions.is_dict() ? positions.as_dict().find(key) : nullptr;
  if (!names || !names->is_sequence() || names->items().empty())
    return std::nullopt;
  std::vector<IndexSpan> spans;
  for (const Value& n : names->items()) {
    const Value start = get(n, "start_index"), stop = get(n, "stop_index");
    if (!start.is_int() || !stop.is_int())
      return std::nullopt;
    spans.emplace_back(start.as_int(), stop.as_int());
  }
  const auto comment = parse_dense_span_indices(text_of(get(entry, "comment"), "span"));
  const auto at = anchor_indices(anchor);
  if (!comment || !at)
    return std::nullopt;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (at->first >= spans[i].first && at->first <= spans[i].second)
      return i;
  const std::string word = value::str_upper(text_of(anchor, "value"));
  const bool trailing = kind == "trailing";
  if (comment->second < spans.front().first)
    return trailing && (word == "USING" || word == "REPLACING") ? std::optional<std::size_t>(0)
                                                                : std::nullopt;
  if (comment->first > spans.back().second)
    return !trailing && at->first > spans.back().second && (word == ")" || word == "WITH")
               ? std::optional<std::size_t>(spans.size() - 1)
               : std::nullopt;
  if (word != ",")
    return std::nullopt;
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (comment->first > spans[i - 1].second && comment->second < spans[i].first)
      return trailing ? i : i - 1;
  return std::nullopt;
}

// The MACRO or VARIANT that `target` is, or whose listed names hold the token at `anchor` (the
// parse records a name there as a token of its own, which nothing prints).
bool is_listing(const Value& f) {
  const std::string function = text_of(f, "function");
  return function == "MACRO" || function == "VARIANT";
}

// `listings` holds the request's MACRO and VARIANT records, found once for all its comments.
FeatureRef listing_call(const Value& anchor, const Value& target,
                        const std::vector<Value>& listings) {
  if (is_listing(target))
    return target;
  const auto at = listings.empty() ? std::nullopt : anchor_indices(anchor);
  if (!at || text_of(target, "function") != "FEATURE_IDENTIFIER")
    return std::nullopt;
  for (const Value& f : listings) {
    const Value positions = get(f, "item_positions");
    if (!positions.is_dict())
      continue;
    for (const char* key : {"inputs", "origin"})
      if (const Value names = get(positions, key); names.is_sequence())
        for (const Value& n : names.items())
          if (const Value start = get(n, "start_index"), stop = get(n, "stop_index");
              start.is_int() && stop.is_int() && at->first >= start.as_int() &&
              at->first <= stop.as_int())
            return f;
  }
  return std::nullopt;
}

// Whether `index` falls before the first GROUP BY key of the aggregate `target` records.
bool before_group_by_keys(const Value& target, std::int64_t index) {
  const Value positions = get(target, "item_positions");
  if (!positions.is_dict())
    return false;
  const Value* keys = positions.as_dict().find("group_by");
  if (!keys || !keys->is_sequence() || keys->items().empty() || !keys->items().front().is_dict())
    return false;
  const Value first = get(keys->items().front(), "start_index");
  return first.is_int() && index < first.as_int();
}

// Whether `anchor` is the OVER of the window call `target`, or a parenthesis of it after the
// start of its first argument (that of its FILTER, WITHIN or OVER).
bool window_clause_token(const Value& anchor, const Value& target) {
  const std::string token = value::str_upper(text_of(anchor, "value"));
  if (token == "OVER")
    return true;
  if (token != "(")
    return false;
  const Value positions = get(target, "item_positions");
  const Value* arguments = positions.is_dict() ? positions.as_dict().find("arguments") : nullptr;
  if (!arguments || !arguments->is_sequence() || arguments->items().empty() ||
      !arguments->items().front().is_dict())
    return false;
  const Value first = get(arguments->items().front(), "start_index");
  const auto at = anchor_indices(anchor);
  return first.is_int() && at && at->first > first.as_int();
}

// The CONST entries of a request with their spans, found once for all its comments.
std::vector<std::pair<IndexSpan, Value>> constant_definitions(const Value& antlr_features) {
  std::vector<std::pair<IndexSpan, Value>> out;
  for (const auto& f : features_of(antlr_features))
    if (text_of(f, "function") == "CONST_DEFINITION")
      if (const auto span = antlr_span(f))
        out.emplace_back(*span, f);
  return out;
}

// The CONST entry whose value holds `target` when the comment of `entry` ends before the entry's
// name begins.
FeatureRef constant_before_its_name(const Value& target, const Value& entry,
                                    const std::vector<std::pair<IndexSpan, Value>>& constants) {
  if (constants.empty())
    return std::nullopt;
  const auto comment = parse_dense_span_indices(text_of(get(entry, "comment"), "span"));
  const auto held = antlr_span(target);
  if (!comment || !held)
    return std::nullopt;
  for (const auto& [span, f] : constants)
    if (comment->second < span.first && span_contains(span, held->first))
      return f;
  return std::nullopt;
}

// The CONST entry that opens the block whose CONST keyword is the code right after the comment
// of `entry` (before the block, at the head of its statement).
FeatureRef constant_after_its_keyword(const Value& entry,
                                      const std::vector<std::pair<IndexSpan, Value>>& constants,
                                      const Value& features) {
  if (constants.empty())
    return std::nullopt;
  const auto comment = parse_dense_span_indices(text_of(get(entry, "comment"), "span"));
  const Value candidates = get(entry, "possible_anchors");
  if (!comment || !candidates.is_list())
    return std::nullopt;
  const Value* next = nullptr;
  std::optional<IndexSpan> next_at;
  for (const Value& c : candidates.items())
    if (const auto at = anchor_indices(c);
        at && at->first > comment->second && (!next_at || at->first < next_at->first)) {
      next = &c;
      next_at = at;
    }
  if (!next || text_of(*next, "class_name") != "Terminal" ||
      value::str_upper(text_of(*next, "value")) != "CONST") {
    // After the semicolon of a statement that a CONST block follows, where the anchors near the
    // comment may not reach the keyword: the first constant, when no other record comes first.
    const Value anchor = get(entry, "anchor");
    const auto semicolon = anchor.is_dict() ? anchor_indices(anchor) : std::nullopt;
    if (!semicolon || text_of(anchor, "type") != "SEMICOLON" ||
        text_of(entry, "attachment") != "trailing" || semicolon->second >= comment->first)
      return std::nullopt;
    const auto record = first_record_start_after(comment->second, nullptr, features);
    if (!record)
      return std::nullopt;
    for (const auto& c : constants)
      if (span_contains(c.first, *record) &&
          std::none_of(constants.begin(), constants.end(), [&](const auto& other) {
            return other.first.first > comment->second && other.first.first < c.first.first;
          }))
        return FeatureRef(c.second);
    return std::nullopt;
  }
  // A CONST keyword after other code (the end of the comment's statement) opens another block.
  if (const Value before = get(entry, "before_constants"); !before.is_bool() || !before.as_bool())
    return std::nullopt;
  const std::pair<IndexSpan, Value>* first = nullptr;
  for (const auto& c : constants)
    if (c.first.first > next_at->second && (!first || c.first.first < first->first.first))
      first = &c;
  return first ? FeatureRef(first->second) : std::nullopt;
}

} // namespace

std::vector<std::string> apply_comment_attachments(const Value& antlr_features,
                                                   const Value& attachments) {
  require_dict(attachments);
  // The keys are made once for all the records (a request has thousands).
  const Value comment_keys[] = {Value("leading_comments"), Value("trailing_comments"),
                                Value("trailing_comment_anchors")};
  for (const auto& f : features_of(antlr_features))
    for (const Value& key : comment_keys)
      f.as_dict().erase(key);
  auto comment_text = [](const Value& entry) {
    // A missing "comment" or "text" is the caller's fault: value::KeyError.
    return normalize_comment_text(entry.getitem("comment").getitem("text").str());
  };
  // Each entry of the plan is one comment (a run read as one) of the text: two of one text beside
  // one item are two comments. Its span cannot tell them apart, as the extraction gives a comment
  // it moves the place it moves it to; the entry itself does.
  auto place_of = [](const Value& entry) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(&entry.as_dict()));
  };
  auto list_of = [&](const char* key) {
    const Value v = get(attachments, key);
    return v.is_sequence() ? std::vector<Value>(v.items().begin(), v.items().end())
                           : std::vector<Value>{};
  };
  const std::vector<Value> attached = list_of("attached_comments");
  const std::vector<Value> unplaced = list_of("unrecognized_comments");
  // A request without comments (most) needs none of the indexes below.
  if (attached.empty() && unplaced.empty())
    return {};
  const Placement placement(antlr_features);
  const FeatureLookupScope lookup(antlr_features);
  const FeatureSpanIndexScope spans(antlr_features);
  const KnownTextsScope known;
  std::unordered_map<std::string, Value> by_id;
  for (const auto& f : features_of(antlr_features))
    by_id.emplace(text_of(f, "feature_name"), f);
  const std::vector<std::pair<IndexSpan, Value>> constants = constant_definitions(antlr_features);
  std::vector<Value> listings;
  for (const auto& f : features_of(antlr_features))
    if (is_listing(f))
      listings.push_back(f);
  std::vector<std::string> unrecognized;
  // Before a CONST block (at the head of the request, after a semicolon or after a creation's
  // AS) the comment is the first constant's, written above it: no feature reaches back to it, or
  // the first item of the statement after the block took it.
  const auto before_constants = [&](const Value& entry) {
    if (FeatureRef constant = constant_after_its_keyword(entry, constants, antlr_features)) {
      append_comment(*constant, "leading", comment_text(entry), std::nullopt, place_of(entry));
      return true;
    }
    return false;
  };
  for (const auto& entry : unplaced)
    if (!before_constants(entry))
      unrecognized.push_back(std::string(UNRECOGNIZED_PREFIX) + comment_text(entry));
  for (const auto& entry : attached) {
    Value anchor = get(entry, "anchor");
    if (anchor.is_none() || before_constants(entry))
      continue;
    const std::string text = comment_text(entry);
    const std::string place = place_of(entry);
    const Value kind_value = get(entry, "attachment");
    std::string kind = kind_value.is_none() ? "leading" : kind_value.str();
    std::string anchor_class = text_of(anchor, "class_name");
    FeatureRef target = resolve_attachment_target(anchor, kind, antlr_features);
    // No feature takes the token the comment was anchored at: the nearest place the extraction
    // found for it instead.
    if (const Value nearest = get(entry, "nearest_place"); !target && nearest.is_dict())
      if (const Value other = get(nearest, "anchor"); other.is_dict())
        if (FeatureRef there =
                resolve_attachment_target(other, text_of(nearest, "attachment"), antlr_features)) {
          target = there;
          anchor = other;
          kind = text_of(nearest, "attachment");
          anchor_class = text_of(anchor, "class_name");
        }
    // After the CONST keyword no entry has begun: the first entry's name takes it, and with the
    // name its definition. After FROM, the first table takes it.
    if (!target && kind == "trailing" && anchor_class == "Terminal" &&
        (value::str_upper(text_of(anchor, "value")) == "CONST" ||
         value::str_upper(text_of(anchor, "value")) == "FROM"))
      if (const auto comment = parse_dense_span_indices(text_of(get(entry, "comment"), "span"))) {
        std::optional<std::int64_t> next;
        if (const Value candidates = get(entry, "possible_anchors"); candidates.is_list())
          for (const Value& c : candidates.items())
            if (const auto at = anchor_indices(c);
                at && at->first > comment->second && (!next || at->first < *next))
              next = at->first;
        if (next)
          target = find_innermost_feature_at(*next, antlr_features);
      }
    // After the AS of a creation whose CONST block was written before it: the block's first
    // constant's, before it, where the layout writes the block (right after the AS), as for a
    // comment written there on a line of its own. No feature takes the AS.
    if (!target && kind == "trailing" && anchor_class == "Terminal" &&
        value::str_upper(text_of(anchor, "value")) == "AS" && !constants.empty()) {
      const auto first =
          std::min_element(constants.begin(), constants.end(), [](const auto& x, const auto& y) {
            return x.first.first < y.first.first;
          });
      append_comment(first->second, "leading", text, std::nullopt, place);
      continue;
    }
    if (!target && kind == "trailing" && anchor_class == "Terminal" &&
        text_of(anchor, "type") == "COMMA") {
      const auto indices = anchor_indices(anchor);
      if (indices && indices->first > 0) {
        target = find_innermost_feature_at(indices->first - 1, antlr_features);
        // Comments between a constant's value and the comma after it: that value's, as without
        // them (the comma between two entries of CONST, which no star item can stand before).
        if (!target) {
          const std::pair<IndexSpan, Value>* before = nullptr;
          for (const auto& c : constants)
            if (c.first.second < indices->first &&
                (!before || c.first.second > before->first.second))
              before = &c;
          const std::optional<std::int64_t> next =
              first_record_start_after(indices->first, nullptr, antlr_features);
          if (before && next && std::any_of(constants.begin(), constants.end(), [&](const auto& c) {
                return span_contains(c.first, *next);
              }))
            target = find_innermost_feature_at(before->first.second, antlr_features);
        }
        if (target)
          anchor_class = "SelectSingleExpr";
      }
    }
    if (!target) {
      unrecognized.push_back(std::string(UNRECOGNIZED_PREFIX) + text);
      continue;
    }
    // Beside a name of a MACRO's USING list or a VARIANT's REPLACING list, which have no records:
    // that name's, written after it (left with the call, it moved after the whole call or above
    // the item).
    if (FeatureRef listing = listing_call(anchor, *target, listings))
      if (const auto listed = listed_name_index(anchor, kind, entry, *listing)) {
        append_comment(*listing, "trailing", text,
                       std::string(LISTED_NAME_ANCHOR) + std::to_string(*listed), place);
        continue;
      }
    // Before a constant's name (on its own line after CONST or after the comma of the entry
    // before) the comment is the constant's, written above it, not its value's.
    if (kind == "leading")
      if (FeatureRef definition = constant_before_its_name(*target, entry, constants)) {
        append_comment(*definition, kind, text, std::nullopt, place);
        continue;
      }
    // After a constant's ":=" the comment goes with its name, as those before the ":=" do: given
    // to the value it was written before them, which the constant writes after its value.
    if (kind == "trailing" && anchor_class == "Terminal" && text_of(anchor, "type") == "ASSIGNMENT")
      if (const auto at = anchor_indices(anchor))
        if (const auto constant =
                std::find_if(constants.begin(), constants.end(),
                             [&](const auto& c) { return span_contains(c.first, at->first); });
            constant != constants.end())
          if (FeatureRef name = find_innermost_feature_at(constant->first.first, antlr_features)) {
            append_comment(*name, kind, text, std::nullopt, place);
            continue;
          }
    if (kind == "trailing" && FEATURE_LEVEL_TRAILING_ANCHORS.contains(anchor_class)) {
      auto [leaf, leaf_class] = interior_comma_leaf_target(anchor, entry, antlr_features);
      if (leaf) {
        target = leaf;
        if (leaf_class && !leaf_class->empty())
          anchor_class = *leaf_class;
      } else {
        target = definition_expression_target(*target, antlr_features);
      }
    }
    // After the OVER of a window call, or the parenthesis that opens its WITHIN (one after its
    // arguments begin): before the OVER, the nearest place its layout has. Given
    // to the code after it, no layout wrote it there: it moved before the item, or to the closing
    // block inside a TRANSFORM query.
    // After the parenthesis that opens the OVER or the FILTER of a window call, the extraction
    // saw: inside those parentheses again, before their first word.
    // An aggregate's FILTER likewise (left with the call, it moved above the item).
    if (kind == "trailing" && anchor_class == "Terminal" && text_of(anchor, "value") == "(") {
      const std::string function = text_of(*target, "function");
      const std::string opens = text_of(entry, "opens");
      if (opens == "OVER" && function.starts_with("WF_"))
        anchor_class = WINDOW_OVER_OPEN_ANCHOR;
      else if (opens == "FILTER" && (function.starts_with("WF_") || function.starts_with("AGG_")))
        anchor_class = WINDOW_FILTER_OPEN_ANCHOR;
    }
    if (kind == "trailing" && anchor_class == "Terminal" &&
        text_of(*target, "function").starts_with("WF_") && window_clause_token(anchor, *target))
      anchor_class = WINDOW_HEAD_ANCHOR;
    // After a word of the frame (whose bounds alone are records): at the frame's end, inside the
    // OVER. Left with the call, a line comment went to the closing block.
    static const std::set<std::string> frame_words = {
        "ROWS",      "RANGE",     "GROUPS",    "BETWEEN", "AND",
        "UNBOUNDED", "PRECEDING", "FOLLOWING", "CURRENT", "ROW"};
    if (kind == "trailing" && anchor_class == "Terminal" &&
        text_of(*target, "function").starts_with("WF_") &&
        frame_words.contains(value::str_upper(text_of(anchor, "value"))))
      anchor_class = WINDOW_FRAME_ANCHOR;
    // After the ORDER, PARTITION or BY of a window's OVER or of an aggregate's ordering: the
    // first key's, after it, where the call writes the comments of its keys. Left with the call,
    // a line comment had no place after it (beside a FILTER) and went to the closing block.
    if (kind == "trailing" && anchor_class == "Terminal")
      if (FeatureRef key = first_key_after_keyword(anchor, entry, *target, antlr_features)) {
        append_comment(*key, kind, text, std::string("Terminal"), place);
        continue;
      }
    if (kind == "trailing" && anchor_class == "Terminal")
      if (FeatureRef operand =
              operand_after_token(anchor, entry, *target, antlr_features, placement, by_id)) {
        append_comment(*operand, "leading", text, std::nullopt, place);
        continue;
      }
    // One after the DISTINCT of an aggregate (or a window call) stands before its value, where the
    // aggregate writes it again: left with the call, it was written after the whole call.
    if (kind == "trailing" && anchor_class == "Terminal" &&
        value::str_upper(text_of(anchor, "value")) == "DISTINCT" &&
        (text_of(*target, "function").starts_with("AGG_") ||
         text_of(*target, "function").starts_with("WF_"))) {
      append_comment(*target, kind, text, std::string(AGGREGATE_DISTINCT_ANCHOR), place);
      continue;
    }
    // One after a closing parenthesis of a window call that does not end it (its arguments',
    // its FILTER's or its WITHIN's) stands before its OVER, where it is written again: after the
    // call, inside a TRANSFORM query a line comment had no place.
    if (kind == "trailing" && anchor_class == "Terminal" && text_of(anchor, "value") == ")" &&
        text_of(*target, "function").starts_with("WF_"))
      if (const auto at = anchor_indices(anchor))
        if (const auto span = antlr_span(*target); span && span->second != at->second)
          anchor_class = WINDOW_HEAD_ANCHOR;
    // One after the closing parenthesis of an aggregate's arguments (or of its FILTER) stands
    // before its GROUP BY: after the keys it would be read back as the last key's. So does one
    // after the aggregate's name, which a call writes after its arguments: after the keys, beside
    // a line comment that ends them, it had no place.
    if (kind == "trailing" && anchor_class == "Terminal" && text_of(anchor, "value") == ")")
      if (const auto at = anchor_indices(anchor); at && before_group_by_keys(*target, at->second))
        anchor_class = AGGREGATE_HEAD_ANCHOR;
    if (kind == "trailing" && anchor_class == "Terminal" &&
        text_of(*target, "function").starts_with("AGG_"))
      if (const auto at = anchor_indices(anchor))
        if (const auto span = antlr_span(*target);
            span && span->first == at->first && before_group_by_keys(*target, at->second))
          anchor_class = AGGREGATE_HEAD_ANCHOR;
    // A comment after the closing parenthesis of a call (or the END of a CASE) follows the whole
    // call, wherever its arguments end: the formatter must not hand it to one of them.
    if (kind == "trailing" && anchor_class == "Terminal" && closes_a_call(text_of(anchor, "value")))
      if (const auto indices = anchor_indices(anchor))
        if (const auto span = antlr_span(*target); span && span->second == indices->second)
          anchor_class = CALL_CLOSE_ANCHOR;
    // One left with the CASE keyword that starts the whole CASE is the whole CASE's too, written
    // after its END (after the result of a clause it would be read back as that result's).
    if (kind == "trailing" && anchor_class == "Terminal" &&
        value::str_upper(text_of(anchor, "value")) == "CASE")
      if (const auto indices = anchor_indices(anchor))
        if (const auto span = antlr_span(*target); span && span->first == indices->first)
          anchor_class = CALL_CLOSE_ANCHOR;
    append_comment(*target, kind, text,
                   kind == "trailing" ? std::optional<std::string>(anchor_class) : std::nullopt,
                   place);
  }
  for (const auto& f : features_of(antlr_features))
    if (in_trailing_only_clause(f, placement, by_id))
      one_line_comment_last(f);
  return unrecognized;
}

} // namespace tarnvale::parser
