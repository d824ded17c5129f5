// The expression builder: a name and an expression for every parse feature of a request, the
// definitions of its function calls (nested queries included), and its catalogue of local
// features.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/parser/utils.h"
#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/antlr.h"
#include "components/translator/antlr_internal.h"
#include "components/translator/antlr_resolver.h"
#include "components/translator/grammar_functions.h"
#include "datamodel/functions/registry.h"
#include "shared/compile_memory.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using antlr_detail::find;
using antlr_detail::get;
using antlr_detail::text_of;
using datamodel::Expression;
using shared::ApplicationException;
using shared::UserException;
using antlr_detail::operator""_key;
using value::Value;

namespace {

// The COMMENT of a select item, recorded on the item's expression, as the description of the
// feature it defines: the text between the quotes with each doubled quote read as one.
std::optional<std::string> item_comment(const Value& record) {
  const Value* written = find(record, "feature_comments"_key);
  if (!written || !written->is_str())
    return std::nullopt;
  std::string out;
  const std::string& t = written->as_str();
  for (std::size_t i = 0; i < t.size(); ++i) {
    out.push_back(t[i]);
    if (t[i] == '\'' && i + 1 < t.size() && t[i + 1] == '\'')
      ++i;
  }
  return out;
}

void set_item_comment(Value& definition, const Value& record) {
  if (const std::optional<std::string> comment = item_comment(record))
    definition.as_dict().set("description"_key, Value(*comment));
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// The kinds of identifier and literal parse features: never called functions.
bool is_token_kind(std::string_view f) {
  return one_of(f, {"FEATURE_IDENTIFIER", "FIELD_IDENTIFIER", "NAMESPACE_IDENTIFIER",
                    "OTHER_IDENTIFIER", "FEATURE_LITERAL", "FIELD_LITERAL", "OTHER_LITERAL",
                    "FEATURE_OR_FIELD_IDENTIFIER", "FEATURE_OR_FIELD_LITERAL", "TYPE_LITERAL",
                    "KEYWORD_LITERAL", "BATCH_COLUMN_LITERAL", "BATCH_TABLE_LITERAL",
                    "NAMESPACE_MAPPING", "RECURSE_WHERE_TEXT"});
}

// The field references, which never write a feature's name.
bool is_field_kind(std::string_view f) {
  return f == "FIELD_LITERAL" || f == "FIELD_IDENTIFIER";
}

bool is_literal_kind(std::string_view f) {
  return one_of(f, {"FEATURE_LITERAL", "FIELD_LITERAL", "TYPE_LITERAL", "KEYWORD_LITERAL",
                    "BATCH_COLUMN_LITERAL", "BATCH_TABLE_LITERAL", "OTHER_LITERAL"});
}

// What a record's function names, as bits: each record is classified once.
enum FunctionKind : std::uint8_t {
  TOKEN = 1,             // is_token_kind
  LITERAL = 2,           // is_literal_kind
  IDENTIFIER = 4,        // an identifier whose expression names a feature
  SELECTABLE_LITERAL = 8 // a literal that a request may select by itself
};

std::uint8_t function_kind(std::string_view f) {
  static const std::unordered_map<std::string_view, std::uint8_t> kinds = [] {
    std::unordered_map<std::string_view, std::uint8_t> m;
    for (std::string_view k :
         {"FEATURE_IDENTIFIER", "FIELD_IDENTIFIER", "NAMESPACE_IDENTIFIER", "OTHER_IDENTIFIER",
          "FEATURE_LITERAL", "FIELD_LITERAL", "OTHER_LITERAL", "FEATURE_OR_FIELD_IDENTIFIER",
          "FEATURE_OR_FIELD_LITERAL", "TYPE_LITERAL", "KEYWORD_LITERAL", "BATCH_COLUMN_LITERAL",
          "BATCH_TABLE_LITERAL", "NAMESPACE_MAPPING", "RECURSE_WHERE_TEXT"})
      if (is_token_kind(k))
        m[k] |= TOKEN;
    for (std::string_view k :
         {"FEATURE_LITERAL", "FIELD_LITERAL", "TYPE_LITERAL", "KEYWORD_LITERAL",
          "BATCH_COLUMN_LITERAL", "BATCH_TABLE_LITERAL", "OTHER_LITERAL"})
      if (is_literal_kind(k))
        m[k] |= LITERAL;
    for (std::string_view k : {"FEATURE_IDENTIFIER", "NAMESPACE_IDENTIFIER", "OTHER_IDENTIFIER"})
      m[k] |= IDENTIFIER;
    for (std::string_view k : {"TYPE_LITERAL", "FEATURE_LITERAL", "FIELD_LITERAL"})
      m[k] |= SELECTABLE_LITERAL;
    return m;
  }();
  const auto it = kinds.find(f);
  return it == kinds.end() ? 0 : it->second;
}

// Typed literal kinds printed back as the query wrote them ("INT '5'").
bool keeps_source_spelling(std::string_view kind) {
  static const std::vector<std::string_view> kinds = {"TINYINT",
                                                      "SMALLINT",
                                                      "INT",
                                                      "BIGINT",
                                                      "FLOAT",
                                                      "DOUBLE",
                                                      "DECIMAL",
                                                      "INTERVAL",
                                                      "BITSTRING",
                                                      "BINARY",
                                                      "GEOM_POINT",
                                                      "GEOM_LINESTRING",
                                                      "GEOM_POLYGON",
                                                      "GEOM_MULTIPOINT",
                                                      "GEOM_MULTILINESTRING",
                                                      "GEOM_MULTIPOLYGON",
                                                      "GEOM_MULTIANY",
                                                      "GEOG_POINT",
                                                      "GEOG_LINESTRING",
                                                      "GEOG_POLYGON",
                                                      "GEOG_MULTIPOINT",
                                                      "GEOG_MULTILINESTRING",
                                                      "GEOG_MULTIPOLYGON",
                                                      "GEOG_MULTIANY"};
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

Value expr_value(const ExprPtr& e) {
  return datamodel::expr_to_value(e);
}

ExprPtr expr_of(const Value& v) {
  return datamodel::expr_from_value(v);
}

void merge_into(const Value& target, const Value& source) {
  if (source.is_dict())
    for (const auto& [k, v] : source.as_dict().entries())
      target.as_dict().set(k, v);
}

// The data type of the literal kind met last, kept: the literals of a request are mostly of a
// few kinds, often one after the other.
class LiteralKindMemo {
public:
  std::optional<DataTypeEnum> type_of(std::string_view kind) {
    if (!known_ || kind != kind_) {
      kind_.assign(kind);
      type_ = literal_equivalent(kind);
      known_ = true;
    }
    return type_;
  }

private:
  bool known_ = false;
  std::string kind_;
  std::optional<DataTypeEnum> type_;
};

// The expression of a literal record (step 2). `entity_mapping` gives the mapping of the entity
// names that a type literal's entities are rewritten with; it is asked only for a type literal.
template <class EntityMapping>
ExprPtr literal_expression(const Value& record, const EntityMapping& entity_mapping,
                           LiteralKindMemo& kinds) {
  const Value* kind = find(record, "type"_key);
  if (!kind)
    throw ApplicationException("MISSING-KEY-TYPE",
                               "Missing key 'type' in antlr_feature=" + record.repr());
  const Value& raw = antlr_detail::required(record, "value"_key);
  if (raw.is_none())
    return Expression::Empty();
  const std::string kind_owned = kind->is_str() ? std::string() : text_of(*kind);
  const std::string_view kind_text = kind->is_str() ? std::string_view(kind->as_str()) : kind_owned;
  const std::optional<DataTypeEnum> type = kinds.type_of(kind_text);
  if (!type)
    throw UserException("LITERAL-NON-SUPPORTED",
                        "Literal kind '" + std::string(kind_text) + "' is not supported.");
  ExprPtr expr;
  if (kind_text == "TIMESTAMPTZ") {
    expr = Expression::LiteralTimestampTZ(text_of(raw));
  } else if (kind_text == "FieldLiteral" && raw.is_str()) {
    // The parse keeps a quoted name's quotes doubled; a field is named by its exact spelling.
    expr = Expression::Literal(Value(parser::name_as_named(raw.as_str())), *type);
  } else {
    Value converted;
    try {
      converted = get_value_with_the_right_type(raw, *type);
    } catch (UserException& e) {
      // A literal the checks refuse (a whole number beyond BIGINT) stands where it is written.
      if (!e.location || e.location->empty())
        if (const Value* held = record.is_dict() ? &record : nullptr)
          if (auto at = _extract_location(*held); !at.empty())
            e.location = shared::make_locations(std::move(at));
      throw;
    }
    if (kind_text == "TypeLiteral")
      if (auto t = converted.object_as<datamodel::Type>())
        update_type_entities_with_resolved_names(t, entity_mapping());
    expr = Expression::Literal(converted, *type);
  }
  // The details are made only for a literal that has some (most have none).
  Value details;
  auto detail = [&](const antlr_detail::Key& key, Value v) {
    if (details.is_none())
      details = Value::dict();
    details.as_dict().set(key, std::move(v));
  };
  if (const Value* written = find(record, "stylistic_details"_key);
      written && antlr_detail::equals(*written, "quote_style"_key, "BACKTICK"))
    detail("quote_style"_key, Value("BACKTICK"));
  if (kind_text == "DoubleLiteral")
    detail("literal_text"_key, raw);
  else if (kind_text == "BinaryLiteral")
    detail("literal_text"_key, Value("X'" + text_of(raw) + "'"));
  else if (keeps_source_spelling(kind_text))
    detail("literal_text"_key, Value(std::string(kind_text) + " '" + text_of(raw) + "'"));
  if (!details.is_none())
    expr->stylistic_details = std::move(details);
  return expr;
}

// A definition in a form that JSON renders in full (expressions as their dictionaries), for the
// generated name of a CTE definition.
Value hashable_definition(const Value& definition) {
  Value out = Value::dict();
  for (const auto& [k, v] : definition.as_dict().entries()) {
    if (k == "params"_key && v.is_dict()) {
      Value params = Value::dict();
      for (const auto& [pk, pv] : v.as_dict().entries()) {
        const ExprPtr e = pv.object_as<datamodel::Expr>();
        params.as_dict().set(pk, e ? e->to_json() : pv);
      }
      out.as_dict().set(k, params);
    } else {
      out.as_dict().set(k, v);
    }
  }
  return out;
}

// `_get_absolute_name(record, "feature_used")` as a text value: the record's own value where it
// has one (no new text is made).
Value absolute_name_value(const Value& record) {
  const Value* v = find(record, "feature_absolute_name"_key);
  if (!v)
    v = find(record, "feature_used"_key);
  if (!v || !v->is_str())
    return Value(_get_absolute_name(record, "feature_used"));
  return *v;
}

// An entry of an array that stands for nothing: left out, empty, or a literal without a value.
bool is_null_entry(const ExprPtr& e) {
  return !e || e->is_empty() || (e->is_literal() && e->get_value().is_none());
}

const Value& params_of(const Value& definition) {
  return antlr_detail::required(definition, "params"_key);
}

class Builder {
public:
  // `uncommented`: no record holds a comment, as the caller knows.
  Builder(const Value& antlr_features, const Value& selected, bool skip_namespace_resolution,
          bool uncommented)
      : features_(antlr_features), selected_(selected),
        skip_namespace_resolution_(skip_namespace_resolution),
        facts_(read_facts(antlr_features, !uncommented, commented_)),
        first_by_id_(facts_, /*first=*/true), last_by_id_(first_by_id_.other_choice(facts_)) {
    // An entry per identity in each (no more identities than records).
    names_.as_dict().reserve(antlr_features.items().size());
    exprs_.as_dict().reserve(antlr_features.items().size());
  }

  FeaturesFromAntlrFeatures run() {
    refuse_subquery_expressions();
    name_features();
    build_expressions();
    register_udfs();
    build_definitions();
    group_nested_aggregates();
    complete_nested_fields();
    complete_extend_field_names();
    record_definitions();
    register_definitions();
    register_selected_literals();
    register_as_names();
    Value unplaced = Value::list();
    antlr_detail::CommentPassInputs in{features_, names_, *catalogue_, &unplaced, &facts_};
    antlr_detail::propagate_as_name_comments(as_names_, *catalogue_);
    // The passes that move the comments of records are skipped where no record has any (they
    // would change nothing).
    if (commented_)
      _ensure_commented_literal_value_features(features_, names_, exprs_, *catalogue_);
    const bool commented = commented_ && antlr_detail::propagate_site_comments(in);
    antlr_detail::propagate_inline_operand_comments(
        in, last_by_id_, commented ? std::nullopt : std::optional<bool>(false));
    return {names_, exprs_, catalogue_, unplaced};
  }

private:
  // The generated name of one identity, until a written name replaces it.
  struct Generated {
    Value id;
    antlr_detail::UnnamedName name;
    bool replaced = false;
  };

  const Value& items_() const { return features_; }

  using Facts = antlr_detail::RecordFacts;

  // The memory budget, checked record by record: a large request builds most of what it holds
  // here, before any feature is compiled.
  static void check_memory(const Facts& facts) {
    shared::check_compile_memory_at(
        [&] { return shared::make_locations(_extract_location(*facts.record)); });
  }

  // The facts of every record, in order; `commented` is set when some record has comments before
  // or after it (looked for only with `search_comments`).
  static std::vector<Facts> read_facts(const Value& antlr_features, bool search_comments,
                                       bool& commented) {
    std::vector<Facts> facts;
    facts.reserve(antlr_features.items().size());
    for (const Value& f : antlr_features.items()) {
      const Value* used = find(f, "feature_used"_key);
      const Value* function = find(f, "function"_key);
      facts.push_back({.record = &f,
                       .id = find(f, "feature_name"_key),
                       .used = used && !used->is_none() ? used : nullptr,
                       .nested = find(f, "nested_query_name"_key),
                       .function_value = function,
                       .function = function && function->is_str()
                                       ? std::string_view(function->as_str())
                                       : std::string_view(),
                       .as_name = antlr_detail::flag(f, "as_name"_key)});
      facts.back().kind = function_kind(facts.back().function);
      commented =
          commented || (search_comments && (antlr_detail::filled(f, "leading_comments"_key) ||
                                            antlr_detail::filled(f, "trailing_comments"_key)));
    }
    return facts;
  }

  std::string name_of(const Facts& facts) const {
    const Value& id = facts.required_id();
    if (id.is_str()) // the names are keyed by the identities, whose hashes are kept
      if (const Value* name = names_.as_dict().find(id))
        return name->as_str();
    return antlr_detail::required(names_, text_of(id)).as_str();
  }

  // The same as a value, sharing the text of the names (no new text is made).
  Value name_value_of(const Facts& facts) const {
    const Value& id = facts.required_id();
    const Value* name = id.is_str() ? names_.as_dict().find(id) : nullptr;
    if (!name)
      name = &antlr_detail::required(names_, text_of(id));
    return name->is_str() ? *name : Value(name->as_str());
  }

  // Step 1: every identity gets a generated name, then the written one, then an AS name.
  void name_features() {
    const antlr_detail::SelectedIds selected(selected_);
    auto& names = names_.as_dict();
    // The generated name of each identity (its last record's), until a written name replaces it;
    // one entry per identity, found by the text of the identity.
    std::vector<Generated> generated;
    // Per identity, by a view of its text (the records outlive this step; an identity that is no
    // text has its text kept in `owned_ids`): whether the passes below give it a written name
    // (set for a text identity only: a generated name would never be used, and the entry only
    // keeps the identity's place among the names), and its entry among the generated names.
    struct IdentityState {
      bool to_be_written = false;
      std::int64_t generated = -1;
    };
    antlr_detail::ViewTable<IdentityState> identities(2 * features_.items().size());
    std::deque<std::string> owned_ids;
    auto id_text = [&](const Value& id) -> std::string_view {
      return id.is_str() ? std::string_view(id.as_str()) : owned_ids.emplace_back(text_of(id));
    };
    generated.reserve(features_.items().size());
    for (const Facts& facts : facts_) {
      check_memory(facts);
      if (facts.used && facts.id && facts.id->is_str() && !is_field_kind(facts.function))
        identities[facts.id->as_str()].to_be_written = true;
      if (facts.as_name)
        if (const Value* e = find(*facts.record, "expression"_key); e && e->is_str())
          identities[e->as_str()].to_be_written = true;
    }
    for (const Facts& facts : facts_) {
      check_memory(facts);
      const Value& id = facts.required_id();
      if (id.is_str())
        if (const IdentityState* state = identities.find(id.as_str());
            state && state->to_be_written) {
          names.set(id, Value());
          continue;
        }
      antlr_detail::UnnamedName n = antlr_detail::unnamed_name_of(
          *facts.record, id, facts.function, facts.nested != nullptr, selected, first_by_id_);
      names.set(id, Value(n.short_name()));
      IdentityState& state = identities[id_text(id)];
      if (state.generated < 0) {
        state.generated = std::int64_t(generated.size());
        Generated& g = generated.emplace_back();
        g.id = id;
        g.name = std::move(n);
      } else {
        Generated& g = generated[std::size_t(state.generated)];
        g.id = id;
        g.name = std::move(n);
        g.replaced = false;
      }
    }
    std::unordered_set<std::string> written;
    // `name`: a text value, shared by the names; `counted`: the name is among `written` already.
    auto name_written = [&](const Value& id, const Value& name_value, bool counted = false) {
      names.set(id, name_value);
      const std::string owned = id.is_str() ? std::string() : text_of(id);
      if (const IdentityState* state =
              identities.find(id.is_str() ? std::string_view(id.as_str()) : owned);
          state && state->generated >= 0)
        generated[std::size_t(state->generated)].replaced = true;
      if (!counted)
        written.insert(value::str_upper(name_value.as_str()));
    };
    // The records that write a name (a reference to a feature), read once for the passes below.
    for (const Facts& w : facts_) {
      check_memory(w);
      if (!w.used || is_field_kind(w.function))
        continue;
      name_written(w.required_id(), absolute_name_value(*w.record));
    }
    // An AS clause that uses a name wrote it in the pass above (the same record, the same name).
    for (const Facts& facts : facts_)
      if (facts.as_name)
        name_written(antlr_detail::required(*facts.record, "expression"_key),
                     absolute_name_value(*facts.record),
                     facts.used && !is_field_kind(facts.function));
    separate_generated_names(generated, written);
  }

  // The absolute names of the feature identifiers by their upper-cased names, which the entities
  // of type literals are rewritten with: made at the first type literal (most requests have none).
  const Value& entity_mapping() {
    if (!entity_mapping_.is_none())
      return entity_mapping_;
    entity_mapping_ = Value::dict();
    for (const Facts& w : facts_)
      if (w.used && w.function == "FEATURE_IDENTIFIER" && w.used->truthy() &&
          antlr_detail::filled(*w.record, "feature_absolute_name"_key))
        entity_mapping_.as_dict().set(Value(value::str_upper(text_of(*w.used))),
                                      get(*w.record, "feature_absolute_name"_key));
    return entity_mapping_;
  }

  // Two different expressions must never share a generated name (they would become one
  // feature), nor may one take a name the request writes. Which names clash does not depend on
  // the order of the identities.
  void separate_generated_names(std::vector<Generated>& generated,
                                const std::unordered_set<std::string>& written) {
    std::vector<antlr_detail::NamedUnnamed> all;
    std::vector<const Value*> ids;
    all.reserve(generated.size());
    ids.reserve(generated.size());
    for (Generated& entry : generated) {
      if (entry.replaced)
        continue;
      all.push_back(antlr_detail::NamedUnnamed{std::move(entry.name), std::string()});
      ids.push_back(&entry.id);
    }
    antlr_detail::separate_unnamed_names(all, written);
    auto& names = names_.as_dict();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (!all[i].final_name.empty())
        names.set(*ids[i], Value(all[i].final_name));
  }

  // Step 2: identifiers and literals, then an identifier of its name for every other identity.
  void build_expressions() {
    auto& exprs = exprs_.as_dict();
    LiteralKindMemo kinds;
    for (const Facts& facts : facts_) {
      if (facts.as_name)
        continue;
      const Value& f = *facts.record;
      ExprPtr expr;
      if (facts.kind & IDENTIFIER) {
        expr = Expression::Identifier(_get_absolute_name(f, "feature_used"));
        if (antlr_detail::flag(get(f, "stylistic_details"_key), "quoted"_key))
          expr->stylistic_details = Value::dict({{"quote_style"_key, Value("DOUBLE_QUOTE")}});
      } else if (facts.kind & LITERAL) {
        expr = literal_expression(
            f, [this]() -> const Value& { return entity_mapping(); }, kinds);
      } else {
        continue;
      }
      exprs.set(facts.required_id(), expr_value(expr));
    }
    // Read in place (no snapshot of the names): only `exprs_` changes meanwhile.
    names_.as_dict().for_each([&exprs](const Value& id, Value& name) {
      if (!exprs.contains(id))
        exprs.set(id, expr_value(Expression::Identifier(text_of(name))));
    });
  }

  // A query in parentheses has no value of its own as an expression: the feature that holds it
  // would otherwise be built without a definition and reported missing far from where it stands.
  void refuse_subquery_expressions() const {
    for (const Facts& facts : facts_)
      if (facts.function == "SUBQUERY_EXPRESSION")
        throw UserException(
            "SUBQUERY-EXPRESSION-NOT-SUPPORTED",
            "A query in parentheses cannot stand as an expression; define its features in the "
            "WITH block of the query, or compute over rows with TRANSFORM(... USING (SELECT ...)) "
            "or EXTEND(... ON ...).",
            shared::make_locations(_extract_location(*facts.record)));
  }

  // Step 3a.
  void register_udfs() {
    for (const Facts& facts : facts_)
      if (facts.function == "UDF")
        datamodel::get_local_function_registry()->add_function_from_udf_antlr_params(
            name_of(facts), antlr_detail::required(*facts.record, "params"_key), exprs_,
            antlr_detail::position_meta(*facts.record, /*with_comments=*/false));
  }

  // Step 3b.
  void build_definitions() {
    FunctionFactsCache functions;
    for (const Facts& facts : facts_) {
      check_memory(facts);
      if (facts.kind & TOKEN)
        continue;
      const Value& f = *facts.record;
      const Value name_value = name_value_of(facts);
      const std::string& name = name_value.as_str();
      if (!find(f, "params"_key))
        throw ApplicationException("PARAMS-ENTRY-MISSING",
                                   "Missing key 'params' in dict antlr_feature=" + f.repr());
      Value definition = Value::dict();
      auto& d = definition.as_dict();
      // The entries set first, and "function" and "params" below, are distinct from one another
      // and from those the formatting and the comment add: each goes in without a lookup.
      d.insert_absent("name"_key, name_value);
      // The record's own properties, as they stand, then those of its subquery (an empty dict
      // is a new one, with nothing to copy).
      const Value* own = find(f, "properties"_key);
      Value properties =
          own && own->is_dict() && !own->as_dict().empty() ? own->copy() : Value::dict();
      if (const Value* sub = find(f, "subquery_properties"_key))
        merge_into(properties, *sub);
      d.insert_absent("properties"_key, std::move(properties));
      if (Value meta = antlr_detail::position_meta(f, commented_); !meta.is_none())
        d.insert_absent("meta"_key, std::move(meta));
      add_formatting_info_for_feature(definition, f);
      set_item_comment(definition, f);
      // The call's entries go straight into the definition, after those above.
      const FunctionCall call = extract_function_call(f, exprs_, name, &functions);
      Value params = Value::dict(call.params.size());
      for (const auto& [param, expr] : call.params)
        params.as_dict().set(Value(param), datamodel::expr_to_value(expr));
      d.insert_absent("function"_key, Value(call.function));
      d.insert_absent("params"_key, std::move(params));
      const Value original =
          call.original_function_name ? Value(*call.original_function_name) : Value();
      if (original.truthy()) {
        Value details = get(definition, "stylistic_details"_key);
        if (!details.is_dict()) {
          details = Value::dict();
          d.set("stylistic_details"_key, details);
        }
        details.as_dict().set("original_function_name"_key, original);
      }
      if (const Value* nested = facts.nested) {
        const std::string query = antlr_detail::required(names_, text_of(*nested)).as_str();
        auto it = nested_index_.find(query);
        if (it == nested_index_.end()) {
          it = nested_index_.emplace(query, nested_.size()).first;
          nested_.emplace_back(query, Value::dict());
        }
        nested_[it->second].second.as_dict().set(name_value, definition);
      } else {
        definitions_.as_dict().set(name_value, definition);
        if (const Value* n = find(f, "query_num"_key); n && n->is_int())
          statement_of_[name] = n->as_int();
      }
    }
  }

  // The definition of the feature that holds a nested query; every nested query has one.
  const Value& top_definition(const std::string& name) const {
    if (const Value* d = definitions_.as_dict().find(name))
      return *d;
    throw ApplicationException("NESTED-QUERY-DEFINITION-MISSING",
                               "The nested query '" + name + "' has no definition of its own");
  }

  // Step 4a: an aggregate in a nested query groups as the nested query does, or by a fake key.
  void group_nested_aggregates() {
    for (auto& [query, inner] : nested_) {
      for (const auto& [name, definition] : inner.as_dict().entries()) {
        const Value function = get(definition, "function"_key);
        if (!function.is_str() || !registry::is_aggregate_function(function.as_str()))
          continue;
        const Value* group_by_entry =
            params_of(top_definition(query)).as_dict().find("group_by"_key);
        if (!group_by_entry)
          throw ApplicationException("NESTED-QUERY-GROUP-BY-MISSING",
                                     "The aggregate '" + name.as_str() + "' of the nested query '" +
                                         query + "' needs the query's grouping, which it has not");
        const Value group_by = *group_by_entry;
        const ExprPtr g = expr_of(group_by);
        if (!g || g->is_empty()) {
          inner.as_dict().set(
              Value("FAKE_AGGREGATION_KEY"),
              Value::dict(
                  {{"name"_key, Value("FAKE_AGGREGATION_KEY")},
                   {"function"_key, Value("VALUE")},
                   {"params"_key, Value::dict({{"value"_key, expr_value(Expression::LiteralVarchar(
                                                                 "FAKE_AGGREGATION_KEY_VALUE"))}})},
                   {"properties"_key, Value::dict()}}));
          // The data model holds a list of expressions as an array expression.
          params_of(definition)
              .as_dict()
              .set("group_by"_key,
                   expr_value(std::make_shared<datamodel::ArrayExpr>(
                       std::vector<ExprPtr>{Expression::Identifier("FAKE_AGGREGATION_KEY")})));
        } else {
          params_of(definition).as_dict().set("group_by"_key, group_by);
        }
      }
    }
  }

  // Step 4b: the features of a nested query live inside it, as feature literals.
  void complete_nested_fields() {
    for (const auto& [query, inner] : nested_) {
      std::vector<ExprPtr> fields;
      for (const auto& [name, definition] : inner.as_dict().entries())
        fields.push_back(
            Expression::LiteralFeature(datamodel::create_feature_or_raise(definition)));
      params_of(top_definition(query))
          .as_dict()
          .set("fields"_key, expr_value(std::make_shared<datamodel::ArrayExpr>(fields)));
    }
  }

  // Step 4c: an EXTEND field left unnamed is named after the feature in its place.
  void complete_extend_field_names() {
    for (const auto& [name, definition] : definitions_.as_dict().entries()) {
      if (!antlr_detail::equals(definition, "function"_key, "EXTEND"))
        continue;
      const ExprPtr as_fields =
          expr_of(antlr_detail::required(params_of(definition), "as_fields"_key));
      const ExprPtr features = expr_of(get(params_of(definition), "features"_key));
      auto* fields_array = dynamic_cast<datamodel::ArrayExpr*>(as_fields.get());
      auto* features_array = dynamic_cast<datamodel::ArrayExpr*>(features.get());
      if (!fields_array)
        continue;
      auto& entries = *fields_array->value;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!is_null_entry(entries[i]) || !features_array || features_array->value->size() <= i)
          continue;
        const ExprPtr& feature = (*features_array->value)[i];
        if (feature)
          entries[i] = Expression::LiteralField(text_of(feature->get_value()));
      }
    }
  }

  // Step 5: the definitions as they stand before any renaming.
  void record_definitions() {
    // A copy of every definition, made only when the request keeps its records.
    if (!shared::should_collect(shared::cv_debug_mode.get(), false))
      return;
    Value snapshot = Value::dict();
    for (const auto& [name, definition] : definitions_.as_dict().entries())
      snapshot.as_dict().set(name, definition.copy());
    shared::add_output_data(
        "local_feature_definition_dicts",
        Value::dict({{"local_feature_definition_dicts"_key, snapshot}}),
        {.stage = shared::DebugStage::PARSING, .level = shared::DebugLevel::TRACE});
  }

  // Step 6.
  void register_definitions() {
    // Equal definitions share their generated name; a different one that hashes alike, or a name
    // the request writes, must not be replaced by it.
    std::unordered_map<std::string, std::string> generated_by_name;
    std::unordered_set<std::string> written;
    for (const auto& [key, definition] : definitions_.as_dict().entries())
      if (!key.as_str().starts_with("_"))
        written.insert(key.as_str());
    for (const auto& [key, definition] : definitions_.as_dict().entries()) {
      std::string name = key.as_str();
      const bool generated = name.starts_with("_");
      if (generated) {
        const std::string text = shared::pprint(hashable_definition(definition), true);
        const std::string hashed =
            std::string(UNNAMED_CTE_PREFIX) + shared::alphanum_hash(std::string_view(text));
        name = hashed;
        for (int k = 2;; ++k) {
          auto it = generated_by_name.find(name);
          if (!written.contains(name) && (it == generated_by_name.end() || it->second == text))
            break;
          name = hashed + "_" + std::to_string(k);
        }
        generated_by_name.emplace(name, text);
      }
      // A written name is the key itself (a text): its value is shared.
      definition.as_dict().set("name"_key, generated || !key.is_str() ? Value(name) : key);
      std::optional<std::int64_t> statement;
      if (auto it = statement_of_.find(key.as_str()); it != statement_of_.end())
        statement = it->second;
      antlr_detail::set_local_feature(*catalogue_, name,
                                      datamodel::create_feature_or_raise(definition), true,
                                      &bindings_, statement);
    }
  }

  // Step 7: a literal the request selects by itself becomes a VALUE feature.
  void register_selected_literals() {
    for (const Facts& facts : facts_) {
      // The record's own facts first: most records are no selected literal.
      if (!(facts.kind & SELECTABLE_LITERAL) || !antlr_detail::flag(*facts.record, "to_select"_key))
        continue;
      const Value& f = *facts.record;
      const Value* target = nullptr;
      if (const Value* e = find(f, "expression"_key))
        target = exprs_.as_dict().find(*e);
      if (!target)
        if (const Value* id = facts.id)
          target = exprs_.as_dict().find(*id);
      if (!target)
        continue;
      const ExprPtr expr = expr_of(*target);
      if (!expr || !expr->is_literal())
        continue;
      const std::string name = name_of(facts);
      Value definition = Value::dict({{"name"_key, Value(name)},
                                      {"function"_key, Value("VALUE")},
                                      {"params"_key, Value::dict({{"value"_key, *target}})},
                                      {"properties"_key, Value::dict()}});
      merge_into(definition, get_position_info_for_feature(f));
      set_item_comment(definition, f);
      antlr_detail::set_local_feature(
          *catalogue_, name, datamodel::create_feature_or_raise(definition), true, &bindings_);
    }
  }

  // Step 8: an AS clause over an identifier or a literal adds the feature it names.
  void register_as_names() {
    for (const Facts& facts : facts_) {
      if (!facts.as_name)
        continue;
      const Value& f = *facts.record;
      if (antlr_detail::equals(f, "namespace"_key, "__FOR__"))
        continue;
      const Value& used = antlr_detail::required(f, "feature_used"_key);
      const Value& named_id = antlr_detail::required(f, "expression"_key);
      const std::string local = _as_name_local_feature_name(f, skip_namespace_resolution_);
      as_names_.push_back({&f, local});
      // The expressions are keyed by the identities: a text identity finds its own entry.
      const Value* named_expr = named_id.is_str() ? exprs_.as_dict().find(named_id) : nullptr;
      const Value& expr_value_ =
          named_expr ? *named_expr : antlr_detail::required(exprs_, text_of(named_id));
      const ExprPtr expr = expr_of(expr_value_);
      if (!expr)
        continue;
      if (expr->is_identifier()) {
        const std::string written = expr->get_value_str();
        if (written == local || (used.is_str() && written == used.as_str()))
          continue;
      } else if (!expr->is_literal()) {
        continue;
      }
      const bool alias = expr->is_identifier();
      Value definition = Value::dict(
          {{"name"_key, Value(local)},
           {"function"_key, Value(alias ? "ALIAS" : "VALUE")},
           {"params"_key, Value::dict({{Value(alias ? "feature" : "value"), expr_value_}})},
           // A copy: the records of a statement share their properties, a feature's are its own.
           {"properties"_key, antlr_detail::own_properties(f)}});
      merge_into(definition, get_position_info_for_feature(f));

      const Value* named = first_by_id_.get(text_of(named_id));
      if (named)
        set_item_comment(definition, *named);
      if (named) {
        Value meta = get(definition, "meta"_key);
        const bool created = !meta.is_dict();
        if (created)
          meta = Value::dict();
        for (const antlr_detail::Key* key :
             {&"leading_comments"_key, &"trailing_comments"_key, &"trailing_comment_anchors"_key})
          if (const Value* v = find(*named, *key); v && v->truthy())
            meta.as_dict().set(*key, v->is_sequence() ? Value::list(v->items()) : *v);
        if (created && !meta.as_dict().empty() && !find(definition, "meta"_key))
          definition.as_dict().set("meta"_key, meta);
      }

      Value formatting = named ? get_formatting_info_for_feature(*named) : Value::dict();
      if (const Value* details = formatting.as_dict().find("stylistic_details"_key);
          details && details->truthy()) {
        Value kept = details->is_dict() ? details->copy() : Value::dict();
        if (kept.is_dict()) {
          kept.as_dict().erase("quoted"_key);
          kept.as_dict().erase("quote_style"_key);
        }
        if (kept.is_dict() && kept.as_dict().empty())
          formatting.as_dict().erase("stylistic_details"_key);
        else
          formatting.as_dict().set("stylistic_details"_key, kept);
      }
      const Value own = get_formatting_info_for_feature(f);
      if (const Value* order = own.as_dict().find("declaration_order"_key);
          order && !order->is_none())
        formatting.as_dict().set("declaration_order"_key, *order);
      if (const Value* details = own.as_dict().find("stylistic_details"_key);
          details && details->truthy()) {
        Value combined = Value::dict();
        merge_into(combined, get(formatting, "stylistic_details"_key));
        merge_into(combined, *details);
        formatting.as_dict().set("stylistic_details"_key, combined);
      }
      const bool with = antlr_detail::equals(f, "namespace"_key, "_");
      formatting.as_dict().set("query_clause"_key, Value(with ? "WITH" : "SELECT"));
      if (!formatting.as_dict().contains("stylistic_form"_key) && expr->is_literal())
        formatting.as_dict().set("stylistic_form"_key, Value("LITERAL"));
      merge_into(definition, formatting);

      if (FeaturePtr existing = catalogue_->get(local);
          existing && existing->query_clause == shared::QueryClauseEnum::WITH && !with)
        preserve_with(local, existing);
      antlr_detail::set_local_feature(
          *catalogue_, local, datamodel::create_feature_or_raise(definition), false, nullptr);
    }
  }

  // The WITH feature that a SELECT alias of the same name replaces, kept for the formatter.
  void preserve_with(const std::string& name, const FeaturePtr& existing) {
    const FeaturePtr copy = datamodel::_shallow_copy_feature(existing);
    Value entry = Value::dict();
    for (std::string_view field : datamodel::Feature::model_fields())
      entry.as_dict().set(Value(field), copy->get_field(field));
    if (!catalogue_->format_preserved_with.is_dict())
      catalogue_->format_preserved_with = Value::dict();
    catalogue_->format_preserved_with.as_dict().set(Value(name), entry);
  }

  const Value& features_;
  const Value& selected_;
  bool skip_namespace_resolution_;
  bool commented_ = false;   // some record has comments before or after it
  std::vector<Facts> facts_; // one per record, in order
  antlr_detail::FeatureIndex first_by_id_;
  antlr_detail::FeatureIndex last_by_id_;
  // The AS clauses that register_as_names went through, for the comment pass after it.
  std::vector<antlr_detail::AsNameRecord> as_names_;
  Value names_ = Value::dict();
  Value exprs_ = Value::dict();
  Value entity_mapping_; // none until entity_mapping() makes it
  Value definitions_ = Value::dict();
  std::unordered_map<std::string, std::int64_t> statement_of_; // definition -> statement of script
  std::vector<std::pair<std::string, Value>> nested_;
  std::unordered_map<std::string, std::size_t> nested_index_;
  LocalFeaturesPtr catalogue_ = std::make_shared<LocalFeatures>();
  antlr_detail::BindingIndex bindings_{LocalFeatures()};
};

} // namespace

FeaturesFromAntlrFeatures get_features_from_antlr_features(const Value& antlr_features,
                                                           const Value& antlr_feature_ids_selected,
                                                           bool skip_namespace_resolution) {
  return antlr_detail::build_features(antlr_features, antlr_feature_ids_selected,
                                      skip_namespace_resolution, /*uncommented=*/false);
}

FeaturesFromAntlrFeatures antlr_detail::build_features(const Value& antlr_features,
                                                       const Value& antlr_feature_ids_selected,
                                                       bool skip_namespace_resolution,
                                                       bool uncommented) {
  if (!antlr_features.is_list())
    throw value::TypeError(
        fmt::format("antlr_features must be a list, not {}", antlr_features.type_name()));
  if (!antlr_feature_ids_selected.is_list())
    throw value::TypeError(fmt::format("antlr_feature_ids_selected must be a list, not {}",
                                       antlr_feature_ids_selected.type_name()));
  for (const Value& f : antlr_features.items())
    if (!f.is_dict())
      throw value::TypeError(fmt::format("a parse feature must be a dict, not {}", f.type_name()));
  return Builder(antlr_features, antlr_feature_ids_selected, skip_namespace_resolution, uncommented)
      .run();
}

std::string _get_absolute_name(const Value& antlr_feature, std::string_view key) {
  const Value* v = find(antlr_feature, "feature_absolute_name"_key);
  if (!v)
    v = find(antlr_feature, key);
  if (!v)
    return "UNKNOWN_ABSOLUTE_NAME_FOR_" + text_of(get(antlr_feature, "feature_name"_key));
  if (!v->is_str())
    throw value::TypeError(fmt::format("a feature name must be a str, not {}", v->type_name()));
  return v->as_str();
}

const std::vector<std::pair<std::string, DataTypeEnum>>& LITERAL_EQUIVALENTS() {
  static const std::vector<std::pair<std::string, DataTypeEnum>> table = [] {
    using D = DataTypeEnum;
    // The kinds named after the token the listener saw...
    std::vector<std::pair<std::string, DataTypeEnum>> t = {{"IntegerLiteral", D::BIGINT},
                                                           {"DecimalLiteral", D::DECIMAL},
                                                           {"DoubleLiteral", D::DOUBLE},
                                                           {"StringLiteral", D::VARCHAR},
                                                           {"DateTimeLiteral", D::TIMESTAMP},
                                                           {"QueryLiteral", D::QUERY},
                                                           {"CustomIntegerLiteral", D::BIGINT},
                                                           {"CustomStringLiteral", D::VARCHAR},
                                                           {"BooleanLiteral", D::BOOLEAN},
                                                           {"NullLiteral", D::UNSPECIFIED},
                                                           {"LimitRowCount", D::BIGINT},
                                                           {"CustomLog", D::VARCHAR},
                                                           {"Feature", D::FEATURE},
                                                           {"FeatureLiteral", D::FEATURE},
                                                           {"FieldLiteral", D::FIELD},
                                                           {"TypeLiteral", D::TYPE},
                                                           {"KeywordLiteral", D::KEYWORD},
                                                           {"BatchColumnLiteral", D::SQLCOLUMN},
                                                           {"BatchTableLiteral", D::SQLTABLE},
                                                           {"ArrayConstructor", D::ARRAYBIGINT},
                                                           {"BinaryLiteral", D::BINARY}};
    // ...and those named after the type of a typed literal.
    for (D d : {D::TINYINT, D::SMALLINT, D::INT, D::BIGINT, D::FLOAT, D::DOUBLE, D::DECIMAL,
                D::DATE, D::TIMESTAMP}) {
      t.emplace_back(std::string(shared::member_name(d)), d);
    }
    t.emplace_back("TIMESTAMPTZ", D::TIMESTAMP);
    for (D d : {D::JSON,
                D::INTERVAL,
                D::BITSTRING,
                D::BINARY,
                D::GEOM_POINT,
                D::GEOM_LINESTRING,
                D::GEOM_POLYGON,
                D::GEOM_MULTIPOINT,
                D::GEOM_MULTILINESTRING,
                D::GEOM_MULTIPOLYGON,
                D::GEOM_MULTIANY,
                D::GEOG_POINT,
                D::GEOG_LINESTRING,
                D::GEOG_POLYGON,
                D::GEOG_MULTIPOINT,
                D::GEOG_MULTILINESTRING,
                D::GEOG_MULTIPOLYGON,
                D::GEOG_MULTIANY,
                D::TYPE,
                D::FEATURE,
                D::FIELD}) {
      t.emplace_back(std::string(shared::member_name(d)), d);
    }
    return t;
  }();
  return table;
}

std::optional<DataTypeEnum> literal_equivalent(std::string_view kind) {
  // Keyed by views of the table's texts, which live for the program: a lookup makes no text.
  static const std::unordered_map<std::string_view, DataTypeEnum> index = [] {
    std::unordered_map<std::string_view, DataTypeEnum> m;
    for (const auto& [k, d] : LITERAL_EQUIVALENTS())
      m.emplace(k, d);
    return m;
  }();
  auto it = index.find(kind);
  if (it == index.end())
    return std::nullopt;
  return it->second;
}

} // namespace tarnvale::translator
