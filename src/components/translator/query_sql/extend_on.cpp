// The ON form of EXTEND: its checks, its inner context, the inner Quelm query and its nested
// compilation, the output type and the stages of both base kinds.
#include "components/translator/query_sql/extend_on.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "QuelmLexer.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/features.h"
#include "components/translator/base_operations.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/dialect_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/inference.h"
#include "components/translator/query_sql/extend.h"
#include "components/translator/query_sql/extend_sql.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/rewrites/bind_key_types.h"
#include "components/translator/rewrites/rewrite_eval_const.h"
#include "components/translator/utils.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "libs/antlr/quelm_parse.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::TypePtr;
using extend_detail::Sql;
using shared::LanguageEnum;
using value::Value;
namespace f = stage_frame;

namespace {

using K = shared::CteTypeEnum;

std::string value_text(const Value& v) {
  if (v.is_none())
    return "";
  return v.is_str() ? v.as_str() : v.str();
}

template <class T> std::vector<T> once_each(const std::vector<T>& names) {
  std::vector<T> out;
  std::unordered_set<T> seen;
  for (const auto& n : names)
    if (seen.insert(n).second)
      out.push_back(n);
  return out;
}

Value text_list(const std::vector<std::string>& names) {
  Value::List out;
  for (const auto& n : names)
    out.emplace_back(n);
  return Value::list(std::move(out));
}

// The parameter's expression, or the empty expression when the feature lacks it.
ExprPtr param_or_empty(std::string_view feature, std::string_view param, LocalFeatures& lf) {
  FeaturePtr f = registry::get_feature(feature, lf);
  ExprPtr e = f ? f->params.get(std::string(param)) : nullptr;
  return e ? e : Expression::Empty();
}

std::string base_name_of(std::string_view feature, LocalFeatures& lf) {
  return value_text(registry::get_feature_param(feature, "base", lf)->get_value());
}

std::vector<std::string> on_field_texts_of(std::string_view feature, LocalFeatures& lf) {
  std::vector<std::string> out;
  for (auto items = registry::get_feature_param(feature, "on_fields", lf)->get_inner_exprs(&lf);
       const ExprPtr& e : *items)
    out.push_back(_extend_on_unescape_opaque_text(e->get_value_str()));
  return out;
}

std::string on_condition_text_of(std::string_view feature, LocalFeatures& lf) {
  return _extend_on_unescape_opaque_text(
      registry::get_feature_param(feature, "on_condition", lf)->get_value_str());
}

std::vector<std::string> as_field_names_of(std::string_view feature, LocalFeatures& lf) {
  std::vector<std::string> out;
  for (auto items = registry::get_feature_param(feature, "as_fields", lf)->get_inner_exprs(&lf);
       const ExprPtr& e : *items)
    out.push_back(value_text(e->get_value()));
  return out;
}

shared::Locations param_location(std::string_view feature, std::string_view param,
                                 LocalFeatures& lf) {
  return shared::make_locations(datamodel::param_name_to_location(feature, param, lf));
}

// Where WITH text `index` is written, else where the WITH texts are; the texts after the last are
// the ON condition's.
shared::Locations with_text_location(std::string_view feature, std::size_t index,
                                     std::size_t with_count, LocalFeatures& lf) {
  if (index >= with_count)
    return param_location(feature, "on_condition", lf);
  return shared::make_locations(datamodel::param_item_location(feature, "on_fields", index, lf));
}

Value feature_extensions(std::string_view feature) {
  return Value::dict({{"feature_name", Value(std::string(feature))}});
}

std::string render(std::string_view source, const templating::Kwargs& values) {
  return shared::TemplateCompiled(source).render(values);
}

constexpr std::string_view kBareBaseField =
    "Base row {{ 'field' if fields|length == 1 else 'fields' }} {{ fields|join(', ') }} must use "
    "{% for field in fields %}BASE[{{ field }}]{{ ', ' if not loop.last }}{% endfor %} inside "
    "EXTEND() WITH or ON when defining {{ defining_feature_label }}.";
constexpr std::string_view kBaseFieldShadowed =
    "Bare {{ 'identifier' if fields|length == 1 else 'identifiers' }} {{ fields|join(', ') }} {{ "
    "'resolves' if fields|length == 1 else 'resolve' }} to {{ 'an outer feature' if "
    "fields|length == 1 else 'outer features' }}, not the current base row; use {% for field in "
    "fields %}BASE[{{ field }}]{{ ', ' if not loop.last }}{% endfor %} for the base {{ 'field' if "
    "fields|length == 1 else 'fields' }} when defining {{ defining_feature_label }}.";
constexpr std::string_view kBaseFieldNotFound =
    "BASE[...] must name an existing field of the EXTEND() base row; got {{ missing|join(', ') "
    "}} when defining {{ defining_feature_label }}. Use one of: {{ available|join(', ') }}.";
constexpr std::string_view kRequiresAggregation =
    "EXTEND() WITH expressions used with ON must aggregate because one base row may match "
    "multiple inner rows; {{ 'field' if fields|length == 1 else 'fields' }} {{ fields|join(', ') "
    "}} {{ 'is' if fields|length == 1 else 'are' }} not aggregate when defining {{ "
    "defining_feature_label }}. Use an aggregate such as MAX(), MAX_BY(), COUNT(), or "
    "ARRAY_AGG().";

// The catalogue's name of a name written in a text: itself, else the one held name equal to it
// ignoring case.
std::optional<std::string> held_name(const std::string& name, const LocalFeatures& lf) {
  if (lf.contains(name))
    return name;
  const std::string upper = value::str_upper(name);
  for (const auto& [held, _] : lf.iter_all())
    if (value::str_upper(held) == upper)
      return held;
  return std::nullopt;
}

// The standard form of a field name as a text writes it: a name between double quotes stands for
// the name inside them (a doubled quote for one). A row's fields are told apart in Unicode lower
// case, so Ärger, ärger and ÄRGER name one field.
std::string standard_field(std::string_view written) {
  std::string name(written);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string inner;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      inner += name[i];
      if (name[i] == '"' && i + 2 < name.size() && name[i + 1] == '"')
        ++i;
    }
    name = std::move(inner);
  }
  return value::str_lower(datamodel::standardize_identifier(name));
}

// A column of a source query as a binding names it: the exact name, between double quotes.
std::string quelm_column(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"')
      out += '"';
    out += ch;
  }
  return out + "\"";
}

// A name as the Quelm text of the inner query writes it, so that the parser reads the very name
// back.
std::string quelm_field_name(std::string_view name) {
  return quelm_field_name_text(name);
}

// A WITH text with its aggregate calls and its reads of BASE outside them each put as NULL: what
// it reads beside them.
std::string outside_aggregates(const std::string& text, const FormulaAnalysis& analysis) {
  std::vector<std::pair<std::size_t, std::size_t>> spans = analysis.base_reads;
  for (const auto& a : analysis.aggregates)
    spans.emplace_back(a.begin, a.end);
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t at = 0;
  for (const auto& [begin, end] : spans) {
    if (begin < at || end > text.size())
      continue;
    out.append(text, at, begin - at);
    out += "NULL";
    at = end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

} // namespace

std::string _extend_on_unescape_opaque_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'')
      ++i;
  }
  return out;
}

// --- Validations
// -----------------------------------------------------------------------------------

void validate_extend_on(std::string_view feature_final, LocalFeatures& lf) {
  const std::string base = base_name_of(feature_final, lf);
  const std::vector<std::string> with_texts = on_field_texts_of(feature_final, lf);
  const std::string condition = on_condition_text_of(feature_final, lf);
  std::vector<std::string> as_names;
  if (const Value values =
          registry::get_feature_param(feature_final, "as_fields", lf)->get_inner_values(&lf);
      values.is_list())
    for (const auto& v : values.items())
      as_names.push_back(value_text(v));

  std::vector<std::string> base_field_names;
  for (const auto& field : extract_base_fields_from_base_row_feature(base, lf))
    base_field_names.push_back(field.name);
  std::unordered_map<std::string, std::string> standard;
  for (const auto& name : base_field_names)
    standard[datamodel::standardize_identifier(name)] = name;

  std::vector<std::string> texts = with_texts;
  texts.push_back(condition);
  std::vector<FormulaAnalysisPtr> analyses;
  for (const auto& t : texts)
    analyses.push_back(_analyze_formula(t));
  const std::string label = feature_label(feature_final, &lf);
  const std::string id(feature_final);

  // The base row is read through BASE[...]. A base that is itself an EXTEND ... ON, read by its
  // name, would be compiled again inside this form's own inner query.
  if (extend_on_is_active(base, lf)) {
    const std::string base_std = datamodel::standardize_identifier(base);
    for (std::size_t i = 0; i < analyses.size(); ++i)
      if (analyses[i])
        for (const auto& name : analyses[i]->identifiers)
          if (datamodel::standardize_identifier(name) == base_std)
            throw shared::UserException(
                "EXTEND-ON-BASE-BY-NAME",
                "EXTEND() WITH or ON reads its base " + feature_label(base, &lf) +
                    " by name; read the base row's fields as BASE[field] when defining " + label +
                    ".",
                with_text_location(id, i, with_texts.size(), lf), feature_extensions(id));
  }

  // The error (and the warning) stands at the first text that reads a base field bare.
  std::vector<std::string> bare;
  std::optional<std::size_t> first_unshadowed, first_shadowed;
  for (std::size_t i = 0; i < analyses.size(); ++i)
    if (analyses[i])
      for (const auto& name : analyses[i]->identifiers)
        if (auto it = standard.find(datamodel::standardize_identifier(name));
            it != standard.end()) {
          bare.push_back(it->second);
          auto& first = lf.contains(datamodel::standardize_identifier(it->second))
                            ? first_shadowed
                            : first_unshadowed;
          if (!first)
            first = i;
        }
  bare = once_each(bare);
  if (!bare.empty()) {
    std::vector<std::string> shadowed, unshadowed;
    for (const auto& name : bare)
      (lf.contains(datamodel::standardize_identifier(name)) ? shadowed : unshadowed)
          .push_back(name);
    if (!unshadowed.empty())
      throw shared::UserException(
          "EXTEND-ON-BARE-BASE-FIELD",
          render(kBareBaseField,
                 {{"fields", text_list(unshadowed)}, {"defining_feature_label", Value(label)}}),
          with_text_location(id, *first_unshadowed, with_texts.size(), lf), feature_extensions(id));
    Value::List location;
    const shared::Locations shadowed_at =
        with_text_location(id, *first_shadowed, with_texts.size(), lf);
    for (const auto& l : *shadowed_at)
      location.push_back(l.to_dict());
    shared::add_output_warning(Value::dict(
        {{"code", Value("EXTEND-ON-BASE-FIELD-SHADOWED")},
         {"message", Value(render(kBaseFieldShadowed, {{"fields", text_list(shadowed)},
                                                       {"defining_feature_label", Value(label)}}))},
         {"location", Value::list(std::move(location))},
         {"feature", Value(id)}}));
  }

  std::vector<std::string> accessed;
  for (const auto& a : analyses)
    if (a)
      accessed.insert(accessed.end(), a->base_fields.begin(), a->base_fields.end());
  const auto is_missing = [&](const std::string& name) {
    return std::none_of(
        base_field_names.begin(), base_field_names.end(),
        [&](const std::string& b) { return standard_field(b) == standard_field(name); });
  };
  std::vector<std::string> missing;
  for (const auto& name : once_each(accessed))
    if (is_missing(name))
      missing.push_back(name);
  if (!missing.empty()) {
    // Told at the first text (the WITH texts, then the ON condition) that names a missing field.
    shared::Locations location =
        shared::make_locations(datamodel::feature_name_to_location(id, lf));
    for (std::size_t i = 0; i < analyses.size(); ++i)
      if (analyses[i] && std::any_of(analyses[i]->base_fields.begin(),
                                     analyses[i]->base_fields.end(), is_missing)) {
        location = with_text_location(id, i, with_texts.size(), lf);
        break;
      }
    throw shared::UserException(
        "EXTEND-ON-BASE-FIELD-NOT-FOUND",
        render(kBaseFieldNotFound, {{"missing", text_list(missing)},
                                    {"available", text_list(base_field_names)},
                                    {"defining_feature_label", Value(label)}}),
        std::move(location), feature_extensions(id));
  }

  if (as_names.size() != with_texts.size())
    throw shared::ApplicationException("EXTEND-ON-AS-FIELDS-MISMATCH",
                                       "EXTEND() ON pairs " + std::to_string(as_names.size()) +
                                           " AS name(s) with " + std::to_string(with_texts.size()) +
                                           " WITH expression(s) when defining " + label);
  std::vector<std::string> not_aggregate;
  std::optional<std::size_t> first_not_aggregate;
  for (std::size_t i = 0; i < with_texts.size(); ++i)
    if (analyses[i] && !analyses[i]->has_aggregate) {
      not_aggregate.push_back(as_names[i]);
      if (!first_not_aggregate)
        first_not_aggregate = i;
    }
  if (!not_aggregate.empty())
    throw shared::UserException(
        "EXTEND-ON-REQUIRES-AGGREGATION",
        render(kRequiresAggregation,
               {{"fields", text_list(not_aggregate)}, {"defining_feature_label", Value(label)}}),
        with_text_location(id, *first_not_aggregate, with_texts.size(), lf),
        feature_extensions(id));

  // Beside its aggregates a WITH expression may read only values of the outer row: a value of
  // each inner row there would give the base row one result per matching inner row.
  for (std::size_t i = 0; i < with_texts.size(); ++i) {
    if (!analyses[i] || analyses[i]->aggregates.empty())
      continue;
    const std::vector<std::string> inner =
        extend_on_inner_reads(id, outside_aggregates(with_texts[i], *analyses[i]), lf);
    if (inner.empty())
      continue;
    std::string names;
    for (const auto& name : inner)
      names += (names.empty() ? "" : ", ") + name;
    throw shared::UserException(
        "EXTEND-ON-INNER-VALUE-OUTSIDE-AGGREGATE",
        "EXTEND() WITH expressions used with ON must aggregate the values of the inner rows "
        "because one base row may match multiple inner rows; field " +
            as_names[i] + " reads " + names + " outside its aggregates when defining " + label +
            ". Put " + (inner.size() == 1 ? "it" : "them") +
            " inside an aggregate such as MAX(), MIN(), COUNT(), or ARRAY_AGG().",
        with_text_location(id, i, with_texts.size(), lf), feature_extensions(id));
  }
}

namespace {

// How often a text holds BASE as a word of its own, in any case: at least as often as the formula
// names the base row.
std::size_t base_words(const std::string& text) {
  const auto word_char = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
           static_cast<unsigned char>(ch) >= 0x80;
  };
  std::size_t out = 0;
  for (std::size_t at = 0; at + 4 <= text.size(); ++at)
    if (value::str_upper(text.substr(at, 4)) == "BASE" && (at == 0 || !word_char(text[at - 1])) &&
        (at + 4 == text.size() || !word_char(text[at + 4])))
      ++out;
  return out;
}

} // namespace

std::optional<std::vector<std::size_t>> extend_on_base_fields_read(std::string_view feature,
                                                                   LocalFeatures& lf) {
  std::vector<std::string> texts = on_field_texts_of(feature, lf);
  texts.push_back(on_condition_text_of(feature, lf));
  const std::vector<datamodel::RowField> fields =
      extract_base_fields_from_base_row_feature(base_name_of(feature, lf), lf);
  std::vector<std::size_t> out;
  for (const auto& text : texts) {
    const FormulaAnalysisPtr analysis = _analyze_formula(text);
    if (!analysis)
      return std::nullopt;
    std::size_t accesses = 0;
    for (const auto& [accessed, names] : analysis->field_accesses) {
      if (value::str_upper(accessed) != "BASE")
        continue;
      ++accesses;
      for (const auto& name : names) {
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& field) {
          return !field.name.empty() && standard_field(field.name) == standard_field(name);
        });
        if (it == fields.end())
          return std::nullopt;
        const auto at = static_cast<std::size_t>(it - fields.begin());
        if (std::find(out.begin(), out.end(), at) == out.end())
          out.push_back(at);
      }
    }
    // Every BASE of the text is a field access of it: the row is read nowhere whole.
    if (accesses != base_words(text))
      return std::nullopt;
  }
  if (out.empty())
    return std::nullopt;
  std::sort(out.begin(), out.end());
  return out;
}

void validate_extend_on_entity_families(std::string_view feature_final, LocalFeatures& lf) {
  TypePtr base_type = registry::get_feature_type(base_name_of(feature_final, lf), lf);
  if (base_type && base_type->is_array())
    base_type = base_type->get_array_inner_type();
  const FormulaAnalysisPtr analysis = _analyze_formula(on_condition_text_of(feature_final, lf));
  if (!analysis)
    return;
  const std::string label = feature_label(feature_final, &lf);

  auto row_field_type = [](TypePtr row, const std::string& field) -> TypePtr {
    if (row && row->is_array())
      row = row->get_array_inner_type();
    if (!row || !row->is_row())
      return nullptr;
    const std::string wanted = standard_field(field);
    for (const auto& candidate : row->get_row_inner_type())
      if (!candidate.name.empty() && standard_field(candidate.name) == wanted)
        return candidate.field_type;
    return nullptr;
  };
  // The features the condition names are no dependencies of the EXTEND feature (its texts are
  // opaque), so they may not be typed yet when it is.
  auto typed = [&lf](const std::string& name) -> TypePtr {
    TypePtr type = registry::get_feature_type(name, lf);
    if (type && !type->is_unknown())
      return type;
    try {
      compute_local_features_with_inferred_attributes({name}, lf, false);
    } catch (const std::exception&) {
      return nullptr; // a type that cannot be determined here takes part in no comparison
    }
    type = registry::get_feature_type(name, lf);
    return type && !type->is_unknown() ? type : nullptr;
  };
  auto operand_type = [&](const std::string& text) -> TypePtr {
    const FormulaAnalysisPtr a = _analyze_formula(text);
    if (!a)
      return nullptr;
    if (a->identifiers.size() == 1) {
      const std::string& name = *a->identifiers.begin();
      if (datamodel::standardize_identifier(value::str_strip(text)) ==
              datamodel::standardize_identifier(name) &&
          lf.contains(name))
        return typed(name);
    }
    if (a->field_accesses.size() == 1 && a->field_accesses[0].second.size() == 1) {
      const auto& [accessed, fields] = a->field_accesses[0];
      if (datamodel::standardize_identifier(accessed) == datamodel::standardize_identifier("BASE"))
        return row_field_type(base_type, fields[0]);
      if (lf.contains(accessed))
        return row_field_type(typed(accessed), fields[0]);
    }
    return nullptr;
  };

  for (const auto& [left, op, right] : analysis->comparisons) {
    const TypePtr l = operand_type(left);
    const TypePtr r = operand_type(right);
    if (!l || !r)
      continue;
    const std::optional<std::string> le = l->get_entity();
    const std::optional<std::string> re = r->get_entity();
    if (entity_annotation_families_match(le, re))
      continue;
    throw shared::UserException(
        "EXTEND-ON-ENTITY-FAMILY-MISMATCH",
        "EXTEND() ON cannot compare entity family '" + entity_family(*le) + "' to '" +
            entity_family(*re) + "' with " + op + " when defining " + label +
            "; compare keys from the same entity family or remove the incorrect entity "
            "annotation.",
        param_location(feature_final, "on_condition", lf), feature_extensions(feature_final));
  }
}

// --- Inner context -------------------------------------------------------------------------------

LocalFeaturesPtr _extend_on_full_catalog_source(std::string_view feature_final, LocalFeatures& lf) {
  datamodel::FeatureMap source;
  const ExprPtr catalog = param_or_empty(feature_final, "catalog", lf);
  if (catalog->is_not_empty()) {
    for (auto items = catalog->get_inner_exprs(&lf); const ExprPtr& e : *items)
      if (auto literal = std::dynamic_pointer_cast<datamodel::LiteralExpr>(e);
          literal && literal->holds_feature()) {
        FeaturePtr feature = literal->get_value_feature();
        source.set(feature->name, feature);
      }
  } else {
    const LocalFeaturesPtr base = shared::get_local_features_base();
    source = base && !base->features.empty() ? base->features : lf.features;
  }
  auto out = std::make_shared<LocalFeatures>();
  for (const auto& [name, feature] : source.items())
    if (name != feature_final && !(feature && feature->function == "EXTEND"))
      out->set(name, feature);
  return out;
}

std::vector<FeatureName> _extend_on_inner_aggregate_feature_roots(const ExtendOnInnerContext& c) {
  const std::set<std::string> reserved = {value::str_upper(c.base_mapper_name),
                                          value::str_upper(c.unnested_data_id),
                                          value::str_upper(c.unnested_entity)};
  std::vector<std::string> texts = c.on_field_texts;
  texts.push_back(c.on_condition_text);
  std::set<std::string> found;
  for (const auto& text : texts) {
    if (value::str_strip(text).empty())
      continue;
    if (auto ids = _extract_identifiers_from_formula(text))
      found.insert(ids->begin(), ids->end());
  }
  std::vector<FeatureName> out;
  for (const auto& name : found)
    if (!reserved.contains(value::str_upper(name)))
      out.push_back(name);
  return out;
}

LocalFeaturesPtr _extend_on_slice_catalog_for_inner_aggregate(LocalFeatures& full,
                                                              const ExtendOnInnerContext& c) {
  std::vector<FeatureName> roots;
  for (const auto& root : _extend_on_inner_aggregate_feature_roots(c))
    roots.push_back(held_name(root, full).value_or(root));
  if (roots.empty())
    return full.clone();
  std::vector<FeatureName> needed = roots;
  for (auto& up : get_upstream_dependencies(roots, full, nullptr, false))
    needed.push_back(std::move(up));
  std::unordered_set<std::string> upper_needed;
  for (const auto& n : needed)
    upper_needed.insert(value::str_upper(n));
  std::vector<FeatureName> extra;
  // A binder comes with every feature it binds, read or not: the inner query binds them all.
  for (const auto& [binder, bound] : _extend_on_iter_binders(full))
    if (std::any_of(bound.begin(), bound.end(), [&](const std::string& b) {
          return upper_needed.contains(value::str_upper(b));
        })) {
      extra.push_back(binder);
      extra.insert(extra.end(), bound.begin(), bound.end());
    }
  for (auto& marker : entity_marker_dependencies(needed, full))
    extra.push_back(std::move(marker));
  std::unordered_set<std::string> kept;
  for (const auto& n : needed)
    kept.insert(value::str_upper(n));
  for (const auto& n : extra)
    kept.insert(value::str_upper(n));
  auto out = std::make_shared<LocalFeatures>();
  for (const auto& [name, feature] : full.iter_all())
    if (kept.contains(value::str_upper(name)))
      out->set(name, feature);
  return out;
}

LocalFeaturesPtr _extend_on_catalog_local_features(std::string_view feature_final,
                                                   LocalFeatures& lf,
                                                   const ExtendOnInnerContext& c) {
  const LocalFeaturesPtr source = _extend_on_full_catalog_source(feature_final, lf);
  LocalFeaturesPtr slice = _extend_on_slice_catalog_for_inner_aggregate(*source, c);
  for (const auto& root : _extend_on_inner_aggregate_feature_roots(c)) {
    // A root the request's catalogue does not define (a feature of the base catalogue only)
    // already came with the slice.
    const std::optional<std::string> held = held_name(root, lf);
    if (!held)
      continue;
    // A bound input that the table rewrite made a column of its binder (once the outer query
    // reads it too) stays the input the slice holds: the inner query binds it itself.
    const LocalFeaturesPtr deps = get_local_features_dependencies_extend(*held, lf, {});
    for (const auto& [name, feature] : deps->iter_all())
      if (!slice->contains(name) || !feature || feature->function != "EXTRACT_FROM_TABLE")
        slice->set(name, feature);
  }
  return slice;
}

namespace {

// The Quelm field list of a row of the base's fields, or of those at `only`.
std::string base_field_defs(const std::vector<datamodel::RowField>& fields,
                            const std::optional<std::vector<std::size_t>>& only) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const datamodel::RowField& field = fields[i];
    if (field.name.empty() || (only && std::find(only->begin(), only->end(), i) == only->end()))
      continue;
    if (!out.empty())
      out += ", ";
    out += quelm_field_name(field.name) + " " +
           (field.field_type ? field.field_type->serialize(LanguageEnum::QUELM)
                             : std::string("UNKNOWN"));
  }
  return out;
}

} // namespace

ExtendOnInnerContext _extend_on_inner_context(std::string_view feature_final, LocalFeatures& lf) {
  ExtendOnInnerContext c;
  c.suffix = _extend_col_suffix(feature_final);
  c.unique_id_col = "UNIQUE_ID_" + c.suffix;
  c.ordinality_col = "ORDINALITY_NUMBER_" + c.suffix;
  c.composite_key_col = "COMPOSITE_KEY_" + c.suffix;
  c.inner_row_flag = "INNER_ROW_" + c.suffix;
  c.base_name = base_name_of(feature_final, lf);
  c.base_type = registry::get_feature_type(c.base_name, lf);
  c.base_fields = extract_base_fields_from_base_row_feature(c.base_name, lf);
  c.base_kind = c.base_type && c.base_type->is_row() ? "row" : "array_of_rows";
  c.element_whole =
      c.base_kind == "array_of_rows" &&
      (lf.get_language() == LanguageEnum::DUCKDB || lf.get_language() == LanguageEnum::BIGQUERY) &&
      reads_extend_lookup(c.base_name, lf);
  c.on_field_texts = on_field_texts_of(feature_final, lf);
  c.on_condition_text = on_condition_text_of(feature_final, lf);
  c.as_field_names = as_field_names_of(feature_final, lf);
  const std::string label = feature_label(feature_final, &lf);
  if (c.on_field_texts.size() != c.as_field_names.size())
    throw shared::UserException(
        "EXTEND-ON-FIELD-COUNT-MISMATCH",
        "EXTEND() ON requires the same number of WITH aggregates and AS field names when "
        "defining " +
            label + "; got " + std::to_string(c.on_field_texts.size()) + " aggregate(s) and " +
            std::to_string(c.as_field_names.size()) + " field name(s).");
  for (std::size_t i = 0; i < c.as_field_names.size(); ++i)
    c.aggregate_feature_names.push_back("ADDED_FIELD_" + std::to_string(i + 1) + "_" + c.suffix);
  c.base_field_sql_defs = base_field_defs(c.base_fields, std::nullopt);
  c.outer_key_features = extend_on_outer_keys(feature_final, lf);
  // A ROW base of aggregates of the whole input is one row: the inner query aggregates over
  // every inner row that matches it, grouped by nothing.
  if (c.base_kind == "row" && c.outer_key_features.empty() &&
      !reaches_rows_only_through_whole_aggregates(c.base_name, lf))
    throw shared::UserException(
        "EXTEND-ON-NO-OUTER-KEY",
        "EXTEND() ON with a ROW base requires an outer grain key reachable from the ON "
        "fields/condition when defining " +
            label + "; none was found.",
        shared::make_locations(datamodel::feature_name_to_location(feature_final, lf)));
  std::set<std::string> inner_own = {datamodel::standardize_identifier(c.base_mapper_name),
                                     datamodel::standardize_identifier(c.unnested_data_id),
                                     datamodel::standardize_identifier(c.unnested_entity),
                                     datamodel::standardize_identifier(c.inner_row_flag)};
  for (const auto& name : c.aggregate_feature_names)
    inner_own.insert(datamodel::standardize_identifier(name));
  for (std::size_t i = 0; i < c.outer_key_features.size(); ++i) {
    const std::string& key = c.outer_key_features[i];
    c.outer_key_inner_names.push_back(inner_own.contains(datamodel::standardize_identifier(key))
                                          ? "OUTER_KEY_" + std::to_string(i + 1) + "_" + c.suffix
                                          : key);
  }
  for (std::size_t i = 0; i < c.outer_key_features.size(); ++i) {
    const std::string& key = c.outer_key_features[i];
    TypePtr type = registry::get_feature_type(key, lf);
    if (!type || type->is_unknown()) {
      const FeaturePtr feature = registry::get_feature(key, lf);
      if (ExprPtr declared = feature ? feature->params.get("type") : nullptr;
          declared && declared->is_literal())
        if (TypePtr t = declared->get_value_type())
          type = t;
    }
    c.outer_key_defs.push_back(
        {c.outer_key_inner_names[i], type,
         type ? type->serialize(LanguageEnum::QUELM) : std::string("UNKNOWN")});
    if (c.base_kind == "row" && lf.get_language() == LanguageEnum::BIGQUERY &&
        !bigquery_groups_by(type)) {
      c.outer_key_defs.back().as_text = true;
      c.outer_key_defs.back().type_sql = "VARCHAR";
    }
  }
  // The inner query declares the base row and the keys with their types, whose annotations, on
  // the type or on a field it holds (an aggregate of an earlier ON form), name entities it must
  // define.
  std::vector<std::string> entities;
  for (const auto& def : c.outer_key_defs)
    collect_entities(def.type, entities);
  for (const auto& field : c.base_fields)
    collect_entities(field.field_type, entities);
  std::set<std::string> seen;
  for (auto& entity : entities)
    if (seen.insert(datamodel::standardize_identifier(entity)).second)
      c.outer_entities.push_back(std::move(entity));
  c.catalog_local_features = _extend_on_catalog_local_features(feature_final, lf, c);
  // The inner query ranges over the inner rows once for each outer key (each element of an array
  // base): an aggregate or a window that the WITH aggregates read (a total per order, a rank
  // within it) is one of each key's own copy of them.
  {
    LocalFeatures& catalog = *c.catalog_local_features;
    std::vector<FeatureName> read;
    for (const auto& root : _extend_on_inner_aggregate_feature_roots(c))
      read.push_back(held_name(root, catalog).value_or(root));
    for (auto upstream = get_upstream_dependencies(read, catalog, nullptr, false);
         auto& name : upstream)
      read.push_back(std::move(name));
    scope_to_outer_keys(catalog, read,
                        c.base_kind == "row" ? c.outer_key_features
                                             : std::vector<FeatureName>{c.unnested_data_id});
  }
  return c;
}

LocalFeaturesPtr _extend_on_build_inner_shell_local_features(const ExtendOnInnerContext& c) {
  LocalFeaturesPtr shell = c.catalog_local_features->clone();
  const std::set<std::string> keys(c.outer_key_features.begin(), c.outer_key_features.end());
  for (const auto& [binder, bound] : _extend_on_iter_binders(*shell))
    if (std::any_of(bound.begin(), bound.end(),
                    [&](const std::string& b) { return keys.contains(b); }))
      shell->pop(binder);
  return shell;
}

namespace {
// The names of the outer keys in the inner query; a context built without them uses the keys'.
const std::vector<FeatureName>& inner_key_names(const ExtendOnInnerContext& c) {
  return c.outer_key_inner_names.size() == c.outer_key_features.size() ? c.outer_key_inner_names
                                                                       : c.outer_key_features;
}

// The names of the aggregates in the inner query; a context built without them uses the AS names.
const std::vector<std::string>& inner_aggregate_names(const ExtendOnInnerContext& c) {
  return c.aggregate_feature_names.size() == c.as_field_names.size() ? c.aggregate_feature_names
                                                                     : c.as_field_names;
}
} // namespace

// --- Slicing helpers, binders, canonical base
// -----------------------------------------------------

std::vector<FeatureName> _extend_on_grain_and_base_feature_names(const ExtendOnInnerContext& c) {
  std::vector<FeatureName> out =
      c.base_kind == "row" ? inner_key_names(c) : std::vector<FeatureName>{c.unnested_data_id};
  if (!c.base_fields.empty())
    out.push_back(c.base_mapper_name);
  return once_each(out);
}

std::vector<std::string>
_extend_on_resolve_aggregate_feature_names(const std::vector<std::string>& as_field_names,
                                           const LocalFeatures& canonical) {
  std::unordered_map<std::string, std::string> by_upper;
  for (const auto& [name, _] : canonical.iter_all())
    by_upper[value::str_upper(name)] = name;
  std::vector<std::string> out;
  for (const auto& a : as_field_names) {
    auto it = by_upper.find(value::str_upper(a));
    out.push_back(it == by_upper.end() ? a : it->second);
  }
  return out;
}

void _extend_on_register_binder_deps(LocalFeatures& lf, LocalFeatures& binder_source,
                                     bool require_in_features) {
  // Every binder the catalogue holds becomes a plain binding of the inner query. No edge from a
  // bound name to its binder is added: the graph already has the binder depend on what it binds
  // and the table rewrite makes each bound feature read from its binder, so such an edge would
  // close a cycle the layering refuses.
  for (const auto& [binder, bound] : _extend_on_iter_binders(binder_source)) {
    (void)bound;
    const bool present = lf.features.contains(binder);
    if (require_in_features && !present)
      continue;
    if (present)
      lf.get(binder)->params.set("nested",
                                 Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
  }
}

std::vector<FeatureName>
_extend_on_find_binders_for_features(LocalFeatures& lf,
                                     const std::vector<FeatureName>& feature_names) {
  std::unordered_set<std::string> wanted;
  for (const auto& n : feature_names)
    wanted.insert(value::str_upper(n));
  std::vector<FeatureName> out;
  for (const auto& [binder, bound] : _extend_on_iter_binders(lf))
    if (std::any_of(bound.begin(), bound.end(),
                    [&](const std::string& b) { return wanted.contains(value::str_upper(b)); }))
      out.push_back(binder);
  return once_each(out);
}

void _extend_on_prune_orphan_binders(LocalFeatures& lf) {
  std::unordered_set<std::string> names, upper;
  for (const auto& [name, _] : lf.iter_all()) {
    names.insert(name);
    upper.insert(value::str_upper(name));
  }
  for (const auto& [binder, bound] : _extend_on_iter_binders(lf))
    if (std::any_of(bound.begin(), bound.end(), [&](const std::string& b) {
          return !names.contains(b) && !upper.contains(value::str_upper(b));
        }))
      lf.pop(binder);
}

LocalFeaturesPtr _extend_on_get_canonical_base(const std::string& reference) {
  const std::shared_ptr<shared::LocalFeaturesBases> bases = shared::cv_local_features_bases.get();
  if (bases) {
    if (auto it = bases->find(reference); it != bases->end() && it->second)
      return it->second->clone();
    // The run this request made under the current reference path, before any other that ends
    // alike.
    if (auto it = bases->find(shared::get_current_reference(reference));
        it != bases->end() && it->second)
      return it->second->clone();
    const std::string tail = "." + reference;
    for (const auto& [key, catalogue] : *bases)
      if (catalogue && key.ends_with(tail))
        return catalogue->clone();
  }
  const LocalFeaturesPtr current = shared::get_local_features_base();
  return current ? current->clone() : std::make_shared<LocalFeatures>();
}

namespace {

std::string without_spaces(std::string_view text) {
  std::string out;
  for (const char ch : text)
    if (!std::isspace(static_cast<unsigned char>(ch)))
      out += ch;
  return out;
}

// The ON condition's equalities of a BASE field and an input that a binding other than the kept
// ones binds, each side written alone (`BASE[uid] = user_id`, either way round).
std::vector<LocalFeatures::RowKeepingJoinKey> on_join_keys(const ExtendOnInnerContext& c,
                                                           LocalFeatures& inner) {
  std::vector<LocalFeatures::RowKeepingJoinKey> out;
  if (value::str_upper(c.base_mapper_name) != "BASE" || !inner.contains(c.base_mapper_name))
    return out;
  const FormulaAnalysisPtr analysis = _analyze_formula(c.on_condition_text);
  if (!analysis || analysis->conjunct_equalities.empty())
    return out;
  const auto kept = [&](const FeatureName& binder) {
    return std::find(inner.row_keeping_binders.begin(), inner.row_keeping_binders.end(), binder) !=
           inner.row_keeping_binders.end();
  };
  const std::vector<FeatureName> row_binders =
      _extend_on_find_binders_for_features(inner, {c.base_mapper_name});
  if (row_binders.size() != 1 || !kept(row_binders[0]))
    return out;
  // The base row is bound as the outer rows hold it, of its type, or each element of an array base
  // whole; the fields of an element, or a chain row's, are bound as a row of no type.
  const bool row_typed = c.element_whole || (c.base_kind == "row" && !c.base_chain_row);
  // The row type's name of the field that `text` reads of BASE, when it reads nothing else.
  auto base_field = [&](const std::string& text) -> std::optional<std::string> {
    const FormulaAnalysisPtr a = _analyze_formula(text);
    if (!a || a->field_accesses.size() != 1 || a->field_accesses[0].second.size() != 1)
      return std::nullopt;
    const auto& [accessed, fields] = a->field_accesses[0];
    if (value::str_upper(accessed) != "BASE" ||
        without_spaces(text) != without_spaces(accessed + "[" + fields[0] + "]"))
      return std::nullopt;
    for (const auto& field : c.base_fields)
      if (!field.name.empty() && standard_field(field.name) == standard_field(fields[0]))
        return field.name;
    return std::nullopt;
  };
  // The input that `text` names alone, bound by one binder whose rows are not kept.
  auto inner_input =
      [&](const std::string& text) -> std::optional<std::pair<FeatureName, FeatureName>> {
    const FormulaAnalysisPtr a = _analyze_formula(text);
    if (!a || a->identifiers.size() != 1)
      return std::nullopt;
    const std::string& name = *a->identifiers.begin();
    if (datamodel::standardize_identifier(value::str_strip(text)) !=
            datamodel::standardize_identifier(name) ||
        !inner.contains(name))
      return std::nullopt;
    const std::vector<FeatureName> binders = _extend_on_find_binders_for_features(inner, {name});
    if (binders.size() != 1 || kept(binders[0]))
      return std::nullopt;
    return std::pair{name, binders[0]};
  };
  for (const auto& [left, right] : analysis->conjunct_equalities)
    for (const auto& [row_side, inner_side] : {std::pair{left, right}, std::pair{right, left}}) {
      const std::optional<std::string> field = base_field(row_side);
      const auto input = field ? inner_input(inner_side) : std::nullopt;
      if (!input)
        continue;
      out.push_back(
          {c.base_mapper_name, *field, input->first, row_binders[0], input->second, row_typed});
      break;
    }
  return out;
}

} // namespace

LocalFeaturesPtr _extend_on_finalize_standalone_inner_features(LocalFeatures& canonical,
                                                               const ExtendOnInnerContext& c) {
  const std::vector<std::string> aggregates =
      _extend_on_resolve_aggregate_feature_names(inner_aggregate_names(c), canonical);
  const std::vector<FeatureName> grain = _extend_on_grain_and_base_feature_names(c);
  const std::vector<FeatureName> binders = _extend_on_find_binders_for_features(canonical, grain);
  const std::vector<FeatureName> flag_binders =
      _extend_on_find_binders_for_features(canonical, {c.inner_row_flag});
  std::vector<FeatureName> names = aggregates;
  names.insert(names.end(), grain.begin(), grain.end());
  names.insert(names.end(), binders.begin(), binders.end());
  names.insert(names.end(), flag_binders.begin(), flag_binders.end());
  LocalFeaturesPtr out = build_standalone_inner_features_for_aggregation(
      once_each(names), canonical, {}, "extend_on_inner");
  _extend_on_prune_orphan_binders(*out);
  // Every outer key keeps its row, also when the inner bindings hold no row.
  for (const auto& binder : binders)
    if (out->contains(binder))
      out->row_keeping_binders.push_back(binder);
  out->row_keeping_join_keys = on_join_keys(c, *out);
  return out;
}

// --- Inner query text ----------------------------------------------------------------------------

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += sep;
    out += items[i];
  }
  return out;
}

// The SQL column of a key carried as its text, beside the key's own column.
const std::string kKeyTextPrefix = "XKEY_";

// The column of the unnested rows that carries a whole element (ExtendOnInnerContext::
// element_whole).
std::string base_element_col(const ExtendOnInnerContext& c) {
  return "BASE_ELEMENT_" + c.suffix;
}

bool extend_on_key_as_text(const ExtendOnInnerContext& c, const std::string& key) {
  return std::any_of(c.outer_key_defs.begin(), c.outer_key_defs.end(),
                     [&](const ExtendOnKeyDef& d) { return d.as_text && d.name == key; });
}

// Where the inner query holds the user's WITH and ON texts: the errors its compilation finds
// stand at a place in the inner text, which the user never saw; a place inside a copy of one of
// their texts is that place in what they wrote.
struct TextPieces {
  static constexpr std::size_t kOnCondition = std::string::npos;
  struct Origin {
    std::size_t text; // a WITH text's index, or kOnCondition
    static Origin with_text(std::size_t i) { return {i}; }
  };
  struct Piece {
    std::size_t at;   // where the copy starts in the text built
    std::size_t from; // where it starts in the user's text
    std::size_t size;
    std::size_t text;
  };
  TextPieces() = default;
  // One aggregate item, whose match condition holds the ON text at `condition_at`.
  TextPieces(std::size_t condition_at, std::size_t condition_size)
      : condition_at(condition_at), condition_size(condition_size) {}

  void copied(std::size_t at, Origin origin, std::size_t from, std::size_t size) {
    if (size > 0)
      list.push_back({at, from, size, origin.text});
  }
  // The match condition is written at `at`.
  void condition(std::size_t at) {
    list.push_back({at + condition_at, 0, condition_size, kOnCondition});
  }
  // The item is written at `at`, `size` characters long.
  void place(std::size_t at, std::size_t size) {
    for (auto& piece : list)
      piece.at += at;
    begin = at;
    end = at + size;
  }
  // The user's text and the offset in it that `offset` of the whole text copies. A place on what
  // the item adds around the user's text (the parenthesis opening an aggregate it filters) is the
  // place of the user's text that follows.
  std::optional<std::pair<std::size_t, std::size_t>> origin_of(std::size_t offset) const {
    if (const auto copy = copy_of(offset))
      return copy;
    for (const auto& item : items)
      if (item.begin <= offset && offset < item.end)
        for (const auto& p : item.list)
          if (p.at > offset && p.text != kOnCondition)
            return std::pair{p.text, p.from};
    return std::nullopt;
  }

  // The user's text and the offset in it when `offset` lies on a copy of that text itself.
  std::optional<std::pair<std::size_t, std::size_t>> copy_of(std::size_t offset) const {
    for (const auto& item : items)
      for (const auto& p : item.list)
        if (p.at <= offset && offset < p.at + p.size)
          return std::pair{p.text, p.from + (offset - p.at)};
    return std::nullopt;
  }

  std::size_t condition_at = 0, condition_size = 0;
  std::size_t begin = 0, end = 0;
  std::vector<Piece> list;
  std::vector<TextPieces> items; // of the whole text: one per aggregate item
};

std::string with_block(const ExtendOnInnerContext& c, bool array) {
  std::vector<std::string> defs;
  for (const auto& e : c.outer_entities)
    if (!array || datamodel::standardize_identifier(e) !=
                      datamodel::standardize_identifier(c.unnested_entity))
      defs.push_back(e + " := ENTITY()");
  for (const auto& k : c.outer_key_defs)
    defs.push_back(quelm_field_name(k.name) + " := INPUT(" + k.type_sql + ")");
  if (array) {
    defs.push_back(c.unnested_entity + " := ENTITY()");
    defs.push_back(c.unnested_data_id + " := INPUT(BIGINT#" + c.unnested_entity + ")");
  }
  defs.push_back(c.base_mapper_name + " := INPUT(ROW(" + c.base_field_sql_defs + "))");
  defs.push_back(quelm_field_name(c.inner_row_flag) + " := INPUT(BOOLEAN)");
  return "\nWITH\n    " + joined(defs, ",\n    ") + "\n        ";
}

// One WITH text with the match condition and the grouping given to every aggregate call in it, so
// that an expression around aggregates (a fallback around MAX(), a sum of two counts) keeps its
// shape: each call becomes `(call FILTER (WHERE condition) GROUP BY grouping)`, and a FILTER of
// its own is joined to the condition. The base row, or a field of it, read outside the aggregates
// is one value of the outer row: the read becomes `(ANY_VALUE(read) GROUP BY grouping)`, else each
// inner row would give the outer row a result of its own. A text that is one bare call, or that
// does not parse, takes the clauses at its end.
std::string filtered_aggregates(const std::string& text, const std::string& condition,
                                const std::string& grouping, const TextPieces::Origin& origin,
                                TextPieces& pieces) {
  const std::string group_by = grouping.empty() ? "" : " GROUP BY " + grouping;
  const std::string filter = " FILTER (WHERE ";
  const std::string clauses = filter + condition + ")" + group_by;
  const FormulaAnalysisPtr analysis = _analyze_formula(text);
  const std::vector<FormulaAggregate>* aggregates = analysis ? &analysis->aggregates : nullptr;
  const auto last = text.find_last_not_of(" \t\r\n");
  if (!aggregates || aggregates->empty() ||
      (aggregates->size() == 1 && !aggregates->front().where && !aggregates->front().grouped &&
       text.find_first_not_of(" \t\r\n") == aggregates->front().begin &&
       last != std::string::npos && aggregates->front().end == last + 1)) {
    pieces.copied(0, origin, 0, text.size());
    pieces.condition(text.size() + filter.size());
    return text + clauses;
  }
  std::string out;
  std::size_t at = 0;
  const auto copy = [&](std::size_t from, std::size_t size) {
    pieces.copied(out.size(), origin, from, size);
    out.append(text, from, size);
  };
  auto read = analysis->base_reads.begin();
  const auto copy_reads_before = [&](std::size_t end) {
    for (; read != analysis->base_reads.end() && read->first < end; ++read) {
      copy(at, read->first - at);
      out += "(ANY_VALUE(";
      copy(read->first, read->second - read->first);
      out += ")" + group_by + ")";
      at = read->second;
    }
  };
  for (const auto& a : *aggregates) {
    if (a.grouped)
      continue; // a grouping of its own is the writer's
    copy_reads_before(a.begin);
    copy(at, a.begin - at);
    out += "(";
    if (a.where) {
      copy(a.begin, a.where->first - a.begin);
      out += "(";
      copy(a.where->first, a.where->second - a.where->first);
      out += ") AND (";
      pieces.condition(out.size());
      out += condition + ")";
      copy(a.where->second, a.end - a.where->second);
      out += group_by;
    } else {
      copy(a.begin, a.end - a.begin);
      pieces.condition(out.size() + filter.size());
      out += clauses;
    }
    out += ")";
    at = a.end;
  }
  copy_reads_before(std::string::npos);
  copy(at, text.size() - at);
  return out;
}

// The binding of the inner-row flag: one row, TRUE, joined to every inner row.
std::string inner_row_binding(const ExtendOnInnerContext& c) {
  return quelm_field_name(c.inner_row_flag) + " := BIND_VALUES(ARRAY[TRUE])";
}

std::vector<std::string> aggregate_items(const ExtendOnInnerContext& c, const std::string& grouping,
                                         TextPieces& pieces) {
  if (c.on_field_texts.size() != c.as_field_names.size())
    throw shared::ApplicationException(
        "EXTEND-ON-FIELD-COUNT-MISMATCH",
        "EXTEND() ON inner query pairs " + std::to_string(c.on_field_texts.size()) +
            " aggregate(s) with " + std::to_string(c.as_field_names.size()) + " AS name(s)");
  // The outer keys keep their rows when the inner bindings hold none: such a row is no inner row
  // and matches nothing, whatever the condition says of its NULL inputs. The condition keeps its
  // own type: one that is not BOOLEAN is refused as the user's ON condition.
  const std::string opening = "CASE WHEN " + quelm_field_name(c.inner_row_flag) + " THEN (";
  const std::string condition = opening + c.on_condition_text + ") END";
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.on_field_texts.size(); ++i) {
    TextPieces item(opening.size(), c.on_condition_text.size());
    out.push_back(filtered_aggregates(c.on_field_texts[i], condition, grouping,
                                      TextPieces::Origin::with_text(i), item) +
                  " AS " + quelm_field_name(inner_aggregate_names(c)[i]));
    pieces.items.push_back(std::move(item));
  }
  return out;
}

} // namespace

std::string _extend_on_build_inner_with_quelm(const ExtendOnInnerContext& c) {
  return with_block(c, true);
}

std::string _extend_on_build_inner_with_quelm_row(const ExtendOnInnerContext& c) {
  return with_block(c, false);
}

std::string _extend_on_build_inner_for_cross_quelm(const ExtendOnInnerContext& c,
                                                   const std::string& unnested_cte_sql_ref,
                                                   LanguageEnum language) {
  const Sql sql(language);
  std::vector<std::string> field_names;
  for (const auto& field : c.base_fields)
    if (!field.name.empty())
      field_names.push_back(field.name);
  // The source query writes the columns in the target's SQL; the binding names the same columns
  // in Quelm.
  std::vector<std::string> columns = {c.composite_key_col};
  std::vector<std::string> named = {c.composite_key_col};
  for (const auto& k : c.outer_key_features) {
    columns.push_back(sql.wi(k));
    named.push_back(quelm_column(k));
  }
  std::vector<std::string> bound = {c.unnested_data_id};
  for (const auto& k : inner_key_names(c))
    bound.push_back(quelm_field_name(k));
  std::string binding;
  if (field_names.empty()) {
    binding = "(" + joined(bound, ", ") + ") := BIND_COLUMNS(" + joined(named, ", ") +
              " FROM SQL(SELECT " + joined(columns, ", ") + " FROM " + unnested_cte_sql_ref + "))";
  } else {
    std::vector<std::string> values, names;
    if (c.base_chain_row)
      // The fields the texts read, out of the chain row; the inner query types the row they make.
      for (const std::size_t i : c.base_fields_read) {
        values.push_back(
            extend_detail::chain_value(sql, sql.wi(base_element_col(c)), c.base_fields.size(), i));
        names.push_back(c.base_fields[i].name);
      }
    else if (!c.element_whole)
      for (const auto& n : field_names)
        values.push_back(sql.wi(n));
    const std::string row = c.element_whole    ? sql.wi(base_element_col(c))
                            : c.base_chain_row ? sql.row(values, names)
                                               : sql.row(values, field_names);
    bound.push_back(c.base_mapper_name);
    binding = "(" + joined(bound, ", ") + ") := BIND_COLUMNS(" + joined(named, ", ") +
              ", base_row FROM SQL(SELECT " + joined(columns, ", ") + ", " + row +
              " AS base_row FROM " + unnested_cte_sql_ref + "))";
  }
  return "FOR CROSS\n    " + binding + ",\n    " + inner_row_binding(c) + ";";
}

std::string _extend_on_build_inner_for_cross_quelm_row(const ExtendOnInnerContext& c,
                                                       const std::string& prev_cte_sql_ref,
                                                       LanguageEnum language) {
  const Sql sql(language);
  std::vector<std::string> columns, grouping_terms, named, bound;
  for (std::size_t i = 0; i < c.outer_key_features.size(); ++i) {
    const std::string& k = c.outer_key_features[i];
    const std::string& inner = inner_key_names(c)[i];
    // A key carried as its text has a column name of its own: the key may be the base itself.
    if (extend_on_key_as_text(c, inner)) {
      const std::string text = bigquery_key_text(sql.wi(k));
      columns.push_back(text + " AS " + sql.wi(kKeyTextPrefix + k));
      grouping_terms.push_back(text);
      named.push_back(quelm_column(kKeyTextPrefix + k));
    } else {
      columns.push_back(sql.wi(k));
      grouping_terms.push_back(sql.wi(k));
      named.push_back(quelm_column(k));
    }
    bound.push_back(quelm_field_name(inner));
  }
  // Outer rows alike in their keys are alike in their base (the keys are its inputs): the inner
  // query reads each once, or its aggregates would count a matching row once per such outer row.
  const std::string grouping = joined(grouping_terms, ", ");
  // A base that is itself an outer key is read a second time, under a column of its own.
  const bool base_is_key = std::find(c.outer_key_features.begin(), c.outer_key_features.end(),
                                     c.base_name) != c.outer_key_features.end();
  const std::string base_column = base_is_key ? "BASE_ROW_" + c.suffix : c.base_name;
  std::string base_value = sql.wi(c.base_name);
  if (c.base_chain_row) {
    // The fields the texts read, out of the chain row; the inner query types the row they make.
    std::vector<std::string> values, names;
    for (const std::size_t i : c.base_fields_read) {
      values.push_back(extend_detail::chain_value(sql, base_value, c.base_fields.size(), i));
      names.push_back(c.base_fields[i].name);
    }
    base_value = sql.row(values, names);
  }
  columns.push_back("ANY_VALUE(" + base_value + ") AS " + sql.wi(base_column));
  named.push_back(quelm_column(base_column));
  bound.push_back(c.base_mapper_name);
  return "FOR CROSS\n    (" + joined(bound, ", ") + ") := BIND_COLUMNS(" + joined(named, ", ") +
         " FROM SQL(SELECT " + joined(columns, ", ") + " FROM " + prev_cte_sql_ref +
         (grouping.empty() ? "" : " GROUP BY " + grouping) + ")),\n    " + inner_row_binding(c) +
         ";";
}

namespace {

// The select items `leading` then `aggregates`, each on a line of its own; `pieces` learns where
// each aggregate item starts in the whole text, whose select block begins at `at`.
std::string select_block(const std::vector<std::string>& leading,
                         const std::vector<std::string>& aggregates, std::size_t at,
                         TextPieces& pieces) {
  static constexpr std::string_view kHead = "\nSELECT\n    ", kBetween = ",\n    ";
  std::string out(kHead);
  for (std::size_t i = 0; i < leading.size() + aggregates.size(); ++i) {
    if (i > 0)
      out += kBetween;
    const std::string& item = i < leading.size() ? leading[i] : aggregates[i - leading.size()];
    if (i >= leading.size())
      pieces.items.at(i - leading.size()).place(at + out.size(), item.size());
    out += item;
  }
  return out + "\n        ";
}

std::string inner_select_quelm(const ExtendOnInnerContext& c,
                               const std::string& unnested_cte_sql_ref, LanguageEnum language,
                               TextPieces& pieces) {
  const std::string with = _extend_on_build_inner_with_quelm(c) + "\n";
  const std::vector<std::string> aggregates = aggregate_items(c, c.unnested_data_id, pieces);
  return with + select_block({c.unnested_data_id}, aggregates, with.size(), pieces) + "\n" +
         _extend_on_build_inner_for_cross_quelm(c, unnested_cte_sql_ref, language);
}

std::string inner_select_quelm_row(const ExtendOnInnerContext& c,
                                   const std::string& prev_cte_sql_ref, LanguageEnum language,
                                   TextPieces& pieces) {
  std::vector<std::string> keys;
  for (const auto& k : inner_key_names(c))
    keys.push_back(quelm_field_name(k));
  std::string grouping = joined(keys, ", ");
  if (keys.size() > 1)
    grouping = "(" + grouping + ")";
  const std::string with = _extend_on_build_inner_with_quelm_row(c) + "\n";
  const std::vector<std::string> aggregates = aggregate_items(c, grouping, pieces);
  return with + select_block(keys, aggregates, with.size(), pieces) + "\n" +
         _extend_on_build_inner_for_cross_quelm_row(c, prev_cte_sql_ref, language);
}

} // namespace

std::string _extend_on_build_inner_select_quelm(const ExtendOnInnerContext& c,
                                                const std::string& unnested_cte_sql_ref,
                                                LanguageEnum language) {
  TextPieces pieces;
  return inner_select_quelm(c, unnested_cte_sql_ref, language, pieces);
}

std::string _extend_on_build_inner_select_quelm_row(const ExtendOnInnerContext& c,
                                                    const std::string& prev_cte_sql_ref,
                                                    LanguageEnum language) {
  TextPieces pieces;
  return inner_select_quelm_row(c, prev_cte_sql_ref, language, pieces);
}

LocalFeaturesPtr _extend_on_merge_parsed_shell(const LocalFeatures& shell,
                                               const LocalFeaturesPtr& parsed) {
  LocalFeaturesPtr merged = *shell.clone() | *parsed;
  // The inner query reads the features of a CREATE FEATURES statement that holds the EXTEND; it
  // creates none of them: its copies carry no mode of that statement.
  for (const auto& [name, feature] : shell.iter_all())
    if (feature && feature->properties.is_dict() &&
        feature->properties.as_dict().find("mode_temporary") && !parsed->contains(name)) {
      auto copy = std::make_shared<datamodel::Feature>(*feature);
      copy->properties = feature->properties.deepcopy();
      copy->properties.as_dict().erase(Value("mode_temporary"));
      merged->set(name, copy);
    }
  merged->for_cross = true;
  LocalFeatures shell_view = shell;
  _extend_on_register_binder_deps(*merged, shell_view, true);
  _extend_on_register_binder_deps(*merged, *merged, false);
  return merged;
}

// --- Inner compilation ---------------------------------------------------------------------------

namespace {

std::vector<std::pair<std::string, std::string>> output_pairs(const Value& outputs) {
  std::vector<std::pair<std::string, std::string>> out;
  if (outputs.is_none())
    return out;
  if (!outputs.is_sequence())
    throw value::TypeError("the inner query's outputs must be a list");
  for (const Value& pair : outputs.items()) {
    if (!pair.is_sequence() || pair.items().size() != 2 || !pair.items()[0].is_str() ||
        !pair.items()[1].is_str())
      throw value::TypeError("an inner query output must be a pair of texts");
    out.emplace_back(pair.items()[0].as_str(), pair.items()[1].as_str());
  }
  return out;
}

} // namespace

namespace {

// A dialect's refusal met while compiling the inner query names a feature of that query and a
// place in its text: raised again at the EXTEND feature, which the user wrote. Any other error
// returns.
void raise_dialect_refusal_at_extend(const shared::UserException& e, std::string_view feature_final,
                                     LocalFeatures& lf) {
  if (!e.code.ends_with("-NOT-SUPPORTED-DIALECT"))
    return;
  std::vector<datamodel::Location> at =
      datamodel::feature_name_to_location(std::string(feature_final), lf);
  // A stage's catalogue may have lost where the request wrote the feature; its base knows.
  if (const LocalFeaturesPtr base = shared::get_local_features_base(); at.empty() && base)
    at = datamodel::feature_name_to_location(std::string(feature_final), *base);
  const auto location = shared::make_locations(std::move(at));
  if (!location)
    return;
  // A lookup the rewrite made for the EXTEND names the feature the user wrote.
  std::string written(feature_final);
  if (const FeaturePtr f = lf.get(feature_final); f && f->meta.is_dict())
    if (const Value* as = f->meta.as_dict().find("written_as"); as && as->is_str())
      written = as->as_str();
  std::string message = e.message;
  if (const std::size_t cut = message.rfind(" when defining "); cut != std::string::npos)
    message = message.substr(0, cut) + " when defining " + feature_label(written, &lf) + ".";
  Value extensions = Value::dict();
  if (e.extensions.is_dict())
    for (auto items = e.extensions.as_dict().entries(); const auto& [key, v] : items)
      extensions.as_dict().set(key, v);
  extensions.as_dict().set(Value("feature_name"), Value(written));
  throw shared::UserException(e.code, message, location, extensions);
}

// Every place a feature's meta records (of the feature, its parameters, their items), as line and
// column.
void recorded_places(const Value& meta, std::set<std::pair<std::int64_t, std::int64_t>>& out) {
  if (meta.is_dict()) {
    for (auto entries = meta.as_dict().entries(); const auto& [key, v] : entries)
      recorded_places(v, out);
    return;
  }
  if (!meta.is_sequence())
    return;
  const auto& items = meta.items();
  if (items.size() == 4 && std::all_of(items.begin(), items.end(),
                                       [](const Value& v) { return v.is_none() || v.is_int(); })) {
    for (std::size_t i : {0u, 2u})
      if (items[i].is_int() && items[i + 1].is_int())
        out.emplace(items[i].as_int(), items[i + 1].as_int());
    return;
  }
  for (const auto& item : items)
    recorded_places(item, out);
}

// The first place at or after `from` where `source` writes the name `name` as a whole name (a
// word in any letter case, or double-quoted as written), read as the request's lexer reads it:
// literals and comments hold no name.
std::optional<std::size_t> written_name_at(std::string_view source, std::size_t from,
                                           std::string_view name) {
  if (name.empty() || quelm::find_invalid_utf8(source))
    return std::nullopt;
  // The lexer reads keywords in upper case; ASCII letters alone, so that every token keeps its
  // place.
  const auto ascii_upper = [](std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return out;
  };
  std::vector<quelm::LexedToken> tokens;
  try {
    tokens = quelm::lex_all(ascii_upper(source));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Tokens count code points; the answer is a byte offset.
  std::vector<std::size_t> byte_at;
  for (std::size_t i = 0; i < source.size(); ++i)
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80)
      byte_at.push_back(i);
  byte_at.push_back(source.size());
  const std::string upper_name = ascii_upper(name);
  const auto word = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
             static_cast<unsigned char>(ch) >= 0x80;
    });
  };
  for (const quelm::LexedToken& t : tokens) {
    if (t.channel != 0 || t.type == antlr4::Token::EOF || t.start >= byte_at.size())
      continue;
    const std::size_t at = byte_at[t.start];
    if (at < from)
      continue;
    if (t.type == QuelmLexer::QUOTED_IDENTIFIER) {
      // The name as written between the quotes, a doubled quote read as one.
      const std::size_t end = t.stop + 1 < byte_at.size() ? byte_at[t.stop + 1] : source.size();
      std::string named;
      for (std::size_t i = at + 1; i + 1 < end; ++i) {
        named.push_back(source[i]);
        if (source[i] == '"' && source[i + 1] == '"')
          ++i;
      }
      if (named == name)
        return at;
    } else if (word(t.text) && t.text == upper_name) {
      return at;
    }
  }
  return std::nullopt;
}

// The name a failure of the inner query finds undefined, itself or as the cause it wraps.
std::optional<std::string> missing_name_of(const shared::UserException& e) {
  if (e.code == "REGISTRY-FEATURE-MISSING")
    return orchestrator::_extract_missing_feature_name_from_registry_error(e.message);
  const Value* cause = e.extensions.is_dict() ? e.extensions.as_dict().find("cause_code") : nullptr;
  const Value* message =
      e.extensions.is_dict() ? e.extensions.as_dict().find("cause_message") : nullptr;
  if (e.code == "INTERNAL-NESTED-QUERY-FAILED" && cause && cause->is_str() &&
      cause->as_str() == "REGISTRY-FEATURE-MISSING" && message && message->is_str())
    return orchestrator::_extract_missing_feature_name_from_registry_error(message->as_str());
  return std::nullopt;
}

// Where the request holds the text at `inner`, a place in the inner query `text`, when it lies in a
// copy of a WITH or ON text; none elsewhere. The features of `shell` are the request's own: a place
// of theirs (a feature the texts read, wrong where it is defined) is one in the request already.
shared::Locations written_place(const shared::Locations& inner, const std::string& text,
                                const TextPieces& pieces, const ExtendOnInnerContext& c,
                                const LocalFeatures& shell, std::string_view feature_final,
                                LocalFeatures& lf, const std::optional<std::string>& missing) {
  if (!inner || inner->empty() || !inner->front().line || !inner->front().column ||
      *inner->front().column < 0)
    return nullptr;
  std::optional<std::size_t> offset = 0;
  for (std::int64_t line = 1; offset && line < *inner->front().line; ++line) {
    const std::size_t end = text.find('\n', *offset);
    offset = end == std::string::npos ? std::nullopt : std::optional<std::size_t>(end + 1);
  }
  if (offset)
    *offset += static_cast<std::size_t>(*inner->front().column);
  const bool in_text = offset && *offset < text.size();
  // Both texts count their own lines: a place on a copy of the user's text is that text's, even
  // where a feature of the request happens to be recorded at the same line and column.
  if (!in_text || !pieces.copy_of(*offset)) {
    std::set<std::pair<std::int64_t, std::int64_t>> outer;
    for (const auto& [name, feature] : shell.iter_all())
      if (feature)
        recorded_places(feature->meta, outer);
    if (outer.contains({*inner->front().line, *inner->front().column}))
      return inner;
  }
  const auto origin = in_text ? pieces.origin_of(*offset) : std::nullopt;
  if (!origin)
    return nullptr;
  const std::size_t index = origin->first;
  std::size_t at = origin->second;
  const bool on = index == TextPieces::kOnCondition;
  if (!on && index >= c.on_field_texts.size())
    return nullptr;
  const std::string& source = on ? c.on_condition_text : c.on_field_texts[index];
  if (at > source.size())
    return nullptr;
  // The inner query places a missing name at the call that reads it (an aggregate's argument has
  // no place of its own there): the user's text writes the name at or after that call.
  if (missing)
    if (const auto written_at = written_name_at(source, at, *missing))
      at = *written_at;
  // A lookup the rewrite made for the EXTEND names the feature the user wrote, whose catalogue
  // entry may be the stage's or only its base's.
  std::string written(feature_final);
  if (const FeaturePtr f = lf.get(feature_final); f && f->meta.is_dict())
    if (const Value* as = f->meta.as_dict().find("written_as"); as && as->is_str())
      written = as->as_str();
  const LocalFeaturesPtr base = shared::get_local_features_base();
  for (const std::string& name : {written, std::string(feature_final)})
    for (LocalFeatures* catalogue : {&lf, base.get()}) {
      if (!catalogue)
        continue;
      const std::vector<datamodel::Location> start =
          on ? datamodel::param_name_to_location(name, "on_condition", *catalogue)
             : datamodel::param_item_location(name, "on_fields", index, *catalogue);
      // A text whose own place is not kept gives the feature's, which is no place in the text.
      if (start.empty() || !start.front().line || !start.front().column ||
          start == datamodel::feature_name_to_location(name, *catalogue))
        continue;
      datamodel::Location place = start.front();
      const std::string_view before(source.data(), at);
      if (const auto lines = std::count(before.begin(), before.end(), '\n'); lines == 0) {
        place.column = *place.column + static_cast<std::int64_t>(at);
      } else {
        place.line = *place.line + lines;
        place.column = static_cast<std::int64_t>(at - (before.rfind('\n') + 1));
      }
      return shared::make_locations(std::vector<datamodel::Location>{place});
    }
  return nullptr;
}

// The inner query is compiled on its own, so an EXTEND ... ON that its texts reach (through a
// feature computed from one) would need an inner compilation of its own inside this one. The
// request gets told which feature is the cause, where it is written, and the form that does work:
// the other EXTEND's result as the base, its fields read as BASE[...].
void refuse_extend_on_read_inside(std::string_view feature_final, LocalFeatures& lf,
                                  const ExtendOnInnerContext& c) {
  if (!c.catalog_local_features)
    return;
  LocalFeatures& slice = *c.catalog_local_features;
  for (const auto& root : _extend_on_inner_aggregate_feature_roots(c)) {
    const std::optional<std::string> held = held_name(root, slice);
    if (!held)
      continue;
    std::vector<FeatureName> reached = {*held};
    for (auto& up : get_upstream_dependencies({*held}, slice))
      reached.push_back(std::move(up));
    for (const auto& name : reached) {
      const FeaturePtr f = slice.contains(name) ? slice.get(name) : nullptr;
      if (!f || f->function != "EXTEND" || name == feature_final ||
          !extend_on_is_active(name, slice))
        continue;
      std::vector<datamodel::Location> place;
      const LocalFeaturesPtr base = shared::get_local_features_base();
      for (LocalFeatures* catalogue : {&lf, base.get()})
        if (catalogue && place.empty())
          place = datamodel::feature_name_to_location(name, *catalogue);
      const std::string inner = feature_label(name, &lf);
      const std::string read = *held == name
                                   ? inner + " itself"
                                   : feature_label(*held, &lf) + ", computed from " + inner;
      throw shared::UserException(
          "EXTEND-ON-RECURSIVE-COMPILE",
          "EXTEND() ON WITH and ON texts cannot read the result of another EXTEND() ON when "
          "defining " +
              feature_label(feature_final, &lf) + "; they read " + read +
              ". Extend that result instead (EXTEND(" + name +
              " WITH ... ON ...)) and read its fields as BASE[...].",
          place.empty() ? nullptr : shared::make_locations(std::move(place)));
    }
  }
}

} // namespace

ExtendOnCompileResult _extend_on_compile_inner_query(
    std::string_view feature_final, LocalFeatures& lf, LanguageEnum language,
    const ExtendOnInnerContext& c, const std::string& unnested_cte_sql_ref,
    const std::string& reference_suffix, const std::optional<std::vector<std::string>>& options,
    const std::string& prev_cte_sql_ref) {
  const std::int64_t depth = shared::cv_extend_on_compile_depth.get();
  if (depth >= 1)
    throw shared::ApplicationException(
        "EXTEND-ON-RECURSIVE-COMPILE",
        "EXTEND() ON inner compilation must not recurse when defining " +
            feature_label(feature_final, &lf) + ".");
  refuse_extend_on_read_inside(feature_final, lf, c);
  shared::ContextToken token = shared::cv_extend_on_compile_depth.set(depth + 1);
  struct Restore {
    shared::ContextToken& token;
    ~Restore() {
      try {
        shared::cv_extend_on_compile_depth.reset(token);
      } catch (...) { // a destructor cannot report; the depth belongs to this request alone
      }
    }
  } restore{token};

  const LocalFeaturesPtr shell = _extend_on_build_inner_shell_local_features(c);
  std::string text;
  std::vector<std::string> select;
  TextPieces pieces;
  if (c.base_kind == "row") {
    text = inner_select_quelm_row(c, prev_cte_sql_ref, language, pieces);
    select = inner_key_names(c);
  } else {
    text = inner_select_quelm(c, unnested_cte_sql_ref, language, pieces);
    select = {c.unnested_data_id};
  }
  const std::vector<std::string>& aggregates = inner_aggregate_names(c);
  select.insert(select.end(), aggregates.begin(), aggregates.end());
  select = once_each(select);
  const std::string reference = "extend_on_" + reference_suffix + "_" + std::string(feature_final);
  const std::vector<std::string> opts = options.value_or(std::vector<std::string>{});
  const bool inference_only = std::find(opts.begin(), opts.end(), "inference_only") != opts.end();

  Value hook = Value::function("extend_on_merge_hook", [shell](const value::CallArgs& args) {
    if (args.args.empty())
      throw value::TypeError("the merge hook takes the parsed catalogue");
    auto parsed = args.args[0].object_as<LocalFeatures>();
    if (!parsed)
      throw value::TypeError("the merge hook takes a LocalFeatures");
    return Value(_extend_on_merge_parsed_shell(*shell, parsed));
  });
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = language;
  request.emitter = lf.get_emitter();
  request.debug = "off";
  request.reference = reference;
  request.options = std::vector<std::string>{"inference_only"};
  request.transform_funcs = Value::dict({{"local_features_parsing", hook}});
  // A failed request leaves its reference on the output-data stack; the caller's compilation
  // goes on under its own.
  const shared::OutputDataStack stack = shared::cv_output_data_stack.get();
  Value response;
  try {
    response = orchestrator::safe_query_tv_helper(request);
  } catch (const shared::UserException& e) {
    shared::cv_output_data_stack.assign(stack);
    // The inner query is text of our own: a place in it is no place in the request. One inside a
    // copy of a WITH or ON text stands where the user wrote that text; any other stands at the
    // EXTEND feature. A name the WITH or ON text reads that nothing defines is the user's missing
    // feature.
    raise_dialect_refusal_at_extend(e, feature_final, lf);
    const shared::Locations written =
        written_place(e.location, text, pieces, c, *shell, feature_final, lf, missing_name_of(e));
    if (e.code != "INTERNAL-NESTED-QUERY-FAILED" && written)
      throw shared::UserException(e.code, e.message, written, e.extensions);
    const auto location = written ? written
                                  : shared::make_locations(datamodel::feature_name_to_location(
                                        std::string(feature_final), lf));
    if (e.code != "INTERNAL-NESTED-QUERY-FAILED" || !location)
      throw;
    const Value* cause =
        e.extensions.is_dict() ? e.extensions.as_dict().find("cause_code") : nullptr;
    const Value* cause_message =
        e.extensions.is_dict() ? e.extensions.as_dict().find("cause_message") : nullptr;
    Value extensions = Value::dict();
    if (e.extensions.is_dict())
      for (auto items = e.extensions.as_dict().entries(); const auto& [key, v] : items)
        extensions.as_dict().set(key, v);
    extensions.as_dict().set(Value("feature_name"), Value(std::string(feature_final)));
    // The user's error inside the WITH or ON texts is told by its own code, at the EXTEND.
    if (cause && cause->is_str() && cause_message && cause_message->is_str()) {
      std::string message = cause_message->as_str();
      while (!message.empty() && (message.back() == '.' || message.back() == ' '))
        message.pop_back();
      const bool missing = cause->as_str() == "REGISTRY-FEATURE-MISSING";
      // The inner query's own names (its flag, its aggregates, its keys) are none the user can
      // write: the names offered are the request's, but for the EXTEND feature itself.
      constexpr std::string_view kAvailable = "; available local features: ";
      if (const std::size_t at = message.find(kAvailable); missing && at != std::string::npos) {
        std::vector<FeatureName> names = lf.available_features_named();
        std::erase(names, FeatureName(feature_final));
        std::string offered;
        for (const std::string& name : readable_feature_names(names, &lf))
          offered += (offered.empty() ? "" : ", ") + name;
        message = message.substr(0, at + kAvailable.size()) +
                  (offered.empty() ? std::string("(none)") : offered);
      }
      throw shared::UserException(cause->as_str(),
                                  message + (missing ? " (read inside" : " (inside") +
                                      " EXTEND() WITH or ON when defining " +
                                      feature_label(feature_final, &lf) + ").",
                                  location, extensions);
    }
    throw shared::UserException(e.code, e.message, location, extensions);
  } catch (...) {
    shared::cv_output_data_stack.assign(stack);
    throw;
  }
  if (!response.is_dict())
    throw value::TypeError("the nested response must be a dict");

  ExtendOnCompileResult out;
  if (inference_only) {
    const Value details = orchestrator::get_details_from_response(response);
    if (const Value* outputs =
            details.is_dict() ? details.as_dict().find("query_outputs") : nullptr)
      out.query_outputs = output_pairs(*outputs);
    if (const Value* tree = details.is_dict() ? details.as_dict().find("query_tree") : nullptr)
      out.query_tree = *tree;
    return out;
  }
  const LocalFeaturesPtr canonical = _extend_on_get_canonical_base(reference);
  const LocalFeaturesPtr standalone = _extend_on_finalize_standalone_inner_features(*canonical, c);
  standalone->set_compilation_target(language, lf.get_emitter());
  // The row of an earlier EXTEND already has its declared type: a chain's next step binds it
  // without a cast that would write the whole row type again at every step.
  if ((c.base_kind == "row" || c.element_whole) && !c.base_chain_row &&
      reads_extend_lookup(c.base_name, lf) && standalone->contains(c.base_mapper_name))
    if (const FeaturePtr base = standalone->get(c.base_mapper_name)) {
      const FeaturePtr typed = base->model_copy();
      typed->meta.setitem(Value("typed_value"), Value(true));
      standalone->set(c.base_mapper_name, typed);
    }
  datamodel::QueryAttributesFields fields;
  fields.select = Expression::IdentifierList(select);
  FetchSqlQueryOutput fetched;
  try {
    fetched =
        fetch_sql_query({.query_attributes = std::make_shared<datamodel::QueryAttributes>(fields),
                         .local_features_specific = standalone,
                         .language = language,
                         .reference = reference});
  } catch (const shared::UserException& e) {
    raise_dialect_refusal_at_extend(e, feature_final, lf);
    if (const shared::Locations written = written_place(e.location, text, pieces, c, *shell,
                                                        feature_final, lf, missing_name_of(e));
        written && written != e.location)
      throw shared::UserException(e.code, e.message, written, e.extensions);
    throw;
  }
  out.query_sql = fetched.query;
  out.query_outputs.assign(fetched.outputs.begin(), fetched.outputs.end());
  out.query_tree = fetched.query_tree;
  return out;
}

std::vector<datamodel::RowField> _extend_on_added_fields_from_outputs(
    const std::vector<std::pair<std::string, std::string>>& outputs,
    const std::vector<std::string>& grain_names, const std::vector<std::string>& as_field_names) {
  std::unordered_set<std::string> grain;
  for (const auto& g : grain_names)
    grain.insert(value::str_upper(g));
  std::vector<std::pair<std::string, std::string>> aggregates;
  for (const auto& pair : outputs)
    if (!grain.contains(value::str_upper(pair.first)))
      aggregates.push_back(pair);
  if (aggregates.size() != as_field_names.size())
    throw shared::ApplicationException(
        "EXTEND-ON-INNER-OUTPUT-ARITY",
        "EXTEND() ON inner query returned " + std::to_string(aggregates.size()) +
            " aggregate column(s) but " + std::to_string(as_field_names.size()) +
            " AS field name(s) were declared.");
  std::vector<datamodel::RowField> out;
  for (std::size_t i = 0; i < aggregates.size(); ++i)
    out.emplace_back(
        datamodel::create_field_name(as_field_names[i], static_cast<std::int64_t>(i + 1)),
        datamodel::deserialize_type(aggregates[i].second));
  return out;
}

// --- Output type ---------------------------------------------------------------------------------

TypePtr query_extend_on_return_output_type(std::string_view feature_name, LocalFeatures& lf,
                                           std::string_view caller) {
  const std::string label = feature_label(feature_name, &lf);
  const std::string base = base_name_of(feature_name, lf);
  const TypePtr base_type = registry::get_feature_type(base, lf);
  if (!base_type || (!base_type->is_row() && !base_type->is_array_of_rows()))
    _raise_extend_base_must_be_row_or_array(label, base_type);
  if (!lf.get_language())
    throw shared::ApplicationException("LANGUAGE-NOT-SET", "Language should not be None");
  const LanguageEnum language = *lf.get_language();
  const std::vector<datamodel::RowField> base_fields =
      extract_base_fields_from_base_row_feature(base, lf);
  const std::vector<std::string> as_names = as_field_names_of(feature_name, lf);
  const shared::OutputOptions debug{.stage = shared::DebugStage::INFERENCE,
                                    .level = shared::DebugLevel::DEBUG};
  std::vector<std::string> base_field_names;
  for (const auto& field : base_fields)
    base_field_names.push_back(field.name);
  // A row cannot hold one name twice: the engines refuse such a struct when the query runs.
  std::set<std::string> taken;
  for (const auto& name : base_field_names)
    taken.insert(value::str_upper(name));
  for (const auto& name : as_names)
    if (!name.empty() && !taken.insert(value::str_upper(name)).second)
      throw shared::UserException(
          "EXTEND-DUPLICATE-FIELD",
          "EXTEND() cannot add field '" + name +
              "' because that name already exists on the base row when defining " + label + ".",
          shared::make_locations(datamodel::feature_name_to_location(feature_name, lf)),
          Value::dict({{"feature_name", Value(std::string(feature_name))}}));
  const std::string id(feature_name);
  if (f::collecting_records())
    shared::add_output_data(
        "extend_on_inference_" + id,
        Value::dict({{"caller", Value(std::string(caller))},
                     {"feature", Value(id)},
                     {"base", Value(base)},
                     {"base_field_names", text_list(base_field_names)},
                     {"as_field_names", text_list(as_names)},
                     {"on_active", Value(true)},
                     {"base_kind", Value(base_type->is_row() ? "row" : "array_of_rows")}}),
        debug);

  const ExtendOnInnerContext c = _extend_on_inner_context(feature_name, lf);
  if (!param_or_empty(id, "catalog", lf)->is_not_empty()) {
    std::vector<ExprPtr> held;
    for (const FeaturePtr& feature : c.catalog_local_features->values())
      held.push_back(std::make_shared<datamodel::LiteralExpr>(
          feature, std::make_shared<datamodel::ScalarType>("FEATURE")));
    registry::get_feature(id, lf)->params.set(
        "catalog", std::make_shared<datamodel::ArrayExpr>(std::move(held)));
  }
  const ExtendOnCompileResult compiled =
      _extend_on_compile_inner_query(id, lf, language, c, "UNNESTED_DATA_CTE", "inference",
                                     std::vector<std::string>{"inference_only"}, "prev");
  const std::vector<std::string> grain =
      c.base_kind == "row" ? inner_key_names(c) : std::vector<std::string>{c.unnested_data_id};
  std::vector<datamodel::RowField> fields = base_fields;
  for (auto& field :
       _extend_on_added_fields_from_outputs(compiled.query_outputs, grain, c.as_field_names))
    fields.push_back(std::move(field));
  std::vector<std::string> output_field_names;
  for (const auto& field : fields)
    output_field_names.push_back(field.name);
  auto row = std::make_shared<datamodel::RowType>(datamodel::RowFields(std::move(fields)));
  TypePtr type =
      c.base_kind == "row" ? TypePtr(row) : std::make_shared<datamodel::ArrayType>(std::move(row));
  if (f::collecting_records()) {
    Value::List outputs;
    for (const auto& [n, t] : compiled.query_outputs)
      outputs.push_back(Value::tuple({Value(n), Value(t)}));
    shared::add_output_data(
        "extend_on_inference_result_" + id,
        Value::dict({{"caller", Value(std::string(caller))},
                     {"feature", Value(id)},
                     {"query_outputs", Value::list(std::move(outputs))},
                     {"output_field_names", text_list(output_field_names)},
                     {"output_type", Value(type->serialize(LanguageEnum::QUELM))}}),
        debug);
  }
  registry::get_feature(id, lf)->feature_type = type;
  return type;
}

// --- Stages --------------------------------------------------------------------------------------

namespace {

// The names of the aggregate columns of the inner query, in AS order.
std::vector<std::string> aggregate_columns(const ExtendOnInnerContext& c,
                                           const ExtendOnCompileResult& r) {
  const std::vector<std::string> grain =
      c.base_kind == "row" ? inner_key_names(c) : std::vector<std::string>{c.unnested_data_id};
  std::unordered_set<std::string> upper;
  for (const auto& g : grain)
    upper.insert(value::str_upper(g));
  std::vector<std::string> out;
  for (const auto& [name, _] : r.query_outputs)
    if (!upper.contains(value::str_upper(name)))
      out.push_back(name);
  if (out.size() != c.as_field_names.size())
    throw shared::ApplicationException(
        "EXTEND-ON-INNER-OUTPUT-ARITY",
        "EXTEND() ON inner query returned " + std::to_string(out.size()) +
            " aggregate column(s) but " + std::to_string(c.as_field_names.size()) +
            " AS field name(s) were declared.");
  return out;
}

std::vector<std::string> output_field_names(const TypePtr& type) {
  std::vector<std::string> out;
  const datamodel::RowFields* fields = nullptr;
  if (type && type->is_row())
    fields = &type->get_row_inner_type();
  else if (type && type->is_array_of_rows())
    fields = &type->get_array_inner_type()->get_row_inner_type();
  if (fields)
    for (const auto& field : *fields)
      out.push_back(field.name);
  return out;
}

} // namespace

namespace {

// The chain row a step writes (extend.h, "Chains"): its base's values, read from the chain row
// `base` or each through `field_value` of its name, then the aggregate `columns` of `agg`.
std::string chain_row(const Sql& sql, const ExtendOnInnerContext& c, const std::string& base,
                      const std::function<std::string(const std::string&)>& field_value,
                      const std::vector<std::string>& columns, const std::string& agg) {
  extend_detail::ChainTrees trees;
  if (c.base_chain_row)
    trees = extend_detail::ChainTrees::read(sql, base, c.base_fields.size());
  else
    for (const auto& field : c.base_fields)
      trees.push(sql, field_value(field.name));
  for (const auto& column : columns)
    trees.push(sql, agg + sql.wi(column));
  return trees.write(sql);
}

} // namespace

ExtendBodies extend_on_stage_bodies(const ExtendOnSqlgArgs& a, LocalFeatures& lf,
                                    LanguageEnum language, const ExtendPlaceholder& ph,
                                    std::int64_t layer) {
  const Sql sql(language);
  const ExtendOnInnerContext& c = *a.inner_context;
  const ExtendOnCompileResult& r = *a.compile_result;
  const TypePtr type = registry::get_feature_type(a.feature_final, lf);
  const std::string type_sql = type->serialize(language);
  const std::vector<std::string> field_names = output_field_names(type);
  const std::vector<std::string> columns = aggregate_columns(c, r);
  const std::string feat = sql.wi(a.feature_final);
  const std::string previous = ph(layer - 1, std::nullopt);
  const std::vector<std::string> previous_deps =
      layer > 0 ? std::vector<std::string>{previous} : std::vector<std::string>{};
  const std::string agg = ph(layer, "inner_agg");
  const std::string framed = "/* QUELM START (" + sql_comment_text(a.feature_final) + ") */ " +
                             r.query_sql + " /* QUELM END (" + sql_comment_text(a.feature_final) +
                             ") */";
  ExtendBodies out;

  if (c.base_kind == "row") {
    out.sub_ctes.push_back({"inner_agg", indent(framed, 4), previous_deps, true});
    const std::string base = "prev." + sql.wi(c.base_name);
    const std::size_t base_count = c.base_fields.size();
    std::vector<std::string> values;
    for (std::size_t i = 0; i < base_count; ++i)
      values.push_back(c.base_chain_row ? extend_detail::chain_value(sql, base, base_count, i)
                                        : sql.field(base, c.base_fields[i].name));
    for (const auto& column : columns)
      values.push_back("agg." + sql.wi(column));
    std::string select;
    for (const auto& name : a.features_non_affected)
      select += "\n\tprev." + sql.wi(name) + " AS " + sql.wi(name) + ", ";
    // A NULL base row has no fields to extend: it stays NULL. DuckDB and BigQuery add the
    // aggregates, cast, to the row of an earlier EXTEND, which has its declared type, instead of
    // writing the row again and casting it whole; on Trino and DataFusion a row only the chain's
    // next step reads is a chain row (extend.h, "Chains"), typed where it is read otherwise.
    std::string row;
    if (c.writes_chain_row) {
      row = chain_row(
          sql, c, base, [&](const std::string& name) { return sql.field(base, name); }, columns,
          "agg.");
    } else if ((language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY) &&
               field_names.size() == c.base_fields.size() + columns.size() &&
               reads_extend_lookup(c.base_name, lf)) {
      const datamodel::RowFields& fields = type->get_row_inner_type();
      std::vector<std::pair<std::string, std::string>> added;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t at = c.base_fields.size() + i;
        added.emplace_back(field_names[at], "CAST(agg." + sql.wi(columns[i]) + " AS " +
                                                fields[at].field_type->serialize(language) + ")");
      }
      row = sql.inserted(base, added);
    } else {
      row = "CAST(" + sql.row(values, field_names) + " AS " + type_sql + ")";
    }
    select += "\n" + sql.unless_null(base, row) + " AS " + feat;
    std::vector<std::string> on;
    for (std::size_t i = 0; i < c.outer_key_features.size(); ++i) {
      const std::string& k = c.outer_key_features[i];
      const std::string& inner = inner_key_names(c)[i];
      on.push_back((extend_on_key_as_text(c, inner) ? bigquery_key_text("prev." + sql.wi(k))
                                                    : "prev." + sql.wi(k)) +
                   " IS NOT DISTINCT FROM agg." + sql.wi(inner));
    }
    out.main_body = "SELECT" + select + "\nFROM " + previous + " AS prev\nLEFT JOIN " + agg +
                    " AS agg\n    ON " + (on.empty() ? std::string("TRUE") : joined(on, " AND "));
    out.main_depends_on = previous_deps;
    out.main_depends_on.push_back(agg);
    return out;
  }

  const std::string unnested = ph(layer, "unnested_data");
  const bool base_already_reported =
      std::find(a.features_non_affected.begin(), a.features_non_affected.end(), c.base_name) !=
      a.features_non_affected.end();
  // The outer keys the inner query binds are read from the element rows, carried or not.
  std::vector<std::string> keys_read;
  for (const auto& k : c.outer_key_features)
    if (std::find(a.features_non_affected.begin(), a.features_non_affected.end(), k) ==
        a.features_non_affected.end())
      keys_read.push_back(k);
  std::vector<std::string> numbered = {"ROW_NUMBER() OVER () AS " + c.unique_id_col};
  std::vector<std::string> element_select = {c.unique_id_col,
                                             "ordinality_num AS " + c.ordinality_col,
                                             "ROW_NUMBER() OVER () AS " + c.composite_key_col};
  for (const std::vector<std::string>* list :
       std::initializer_list<const std::vector<std::string>*>{&a.features_non_affected, &keys_read})
    for (const auto& name : *list) {
      numbered.push_back(sql.wi(name));
      element_select.push_back(sql.wi(name));
    }
  if (!base_already_reported)
    numbered.push_back(sql.wi(c.base_name));
  // Whether the element is a NULL row, which stays a NULL element: its fields read NULL alike.
  const std::string null_element = "BASE_NULL_" + c.suffix;
  element_select.push_back(sql.element(sql.wi(c.base_name), "ordinality_num") + " IS NULL AS " +
                           null_element);
  if (c.element_whole || c.base_chain_row)
    element_select.push_back(sql.element(sql.wi(c.base_name), "ordinality_num") + " AS " +
                             sql.wi(base_element_col(c)));
  else
    for (const auto& field : c.base_fields)
      if (!field.name.empty())
        element_select.push_back(
            sql.field(sql.element(sql.wi(c.base_name), "ordinality_num"), field.name) + " AS " +
            sql.wi(field.name));
  const std::string data_body = "WITH base2 AS (\nSELECT\n\t" + joined(numbered, ",\n\t") +
                                "\nFROM " + previous + "\n)\nSELECT\n\t" +
                                joined(element_select, ",\n\t") + "\nFROM base2\n" +
                                sql.positions(sql.wi(c.base_name), 0);
  out.sub_ctes.push_back({"unnested_data", data_body, previous_deps, false});
  out.sub_ctes.push_back({"inner_agg", indent(framed, 4), {unnested}, true});

  const std::string element = "unnested_data." + sql.wi(base_element_col(c));
  const std::size_t base_count = c.base_fields.size();
  std::vector<std::string> values;
  for (std::size_t i = 0; i < base_count; ++i)
    values.push_back(c.base_chain_row ? extend_detail::chain_value(sql, element, base_count, i)
                                      : "unnested_data." + sql.wi(c.base_fields[i].name));
  for (const auto& column : columns)
    values.push_back("inner_agg." + sql.wi(column));
  std::string select = "unnested_data." + c.unique_id_col + ",";
  for (const auto& name : a.features_non_affected)
    select += "\n\tANY_VALUE(unnested_data." + sql.wi(name) + ") AS " + sql.wi(name) + ", ";
  if (c.writes_chain_row) {
    // Only the chain's next step reads the array, and it reads a NULL array as an empty one: the
    // elements gather as chain rows, uncast (extend.h, "Chains").
    const std::string row = chain_row(
        sql, c, element, [&](const std::string& name) { return "unnested_data." + sql.wi(name); },
        columns, "inner_agg.");
    select +=
        "\n" +
        sql.gathered("CASE WHEN unnested_data." + null_element + " THEN NULL ELSE " + row + " END",
                     "unnested_data." + c.ordinality_col, true) +
        " AS " + feat;
  } else if (c.element_whole && field_names.size() == c.base_fields.size() + columns.size()) {
    // Each element, typed, takes the aggregates in place: the rows gather into an array of the
    // feature's type, which is not written.
    const datamodel::RowFields& fields = type->get_array_inner_type()->get_row_inner_type();
    std::vector<std::pair<std::string, std::string>> added;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::size_t at = c.base_fields.size() + i;
      added.emplace_back(field_names[at], "CAST(inner_agg." + sql.wi(columns[i]) + " AS " +
                                              fields[at].field_type->serialize(language) + ")");
    }
    select += "\nCOALESCE(" +
              sql.gathered("CASE WHEN unnested_data." + null_element + " THEN NULL ELSE " +
                               sql.inserted("unnested_data." + sql.wi(base_element_col(c)), added) +
                               " END",
                           "unnested_data." + c.ordinality_col, true) +
              ", []) AS " + feat;
  } else {
    select += "\nCOALESCE(CAST(" +
              sql.gathered("CASE WHEN unnested_data." + null_element + " THEN NULL ELSE " +
                               sql.row(values, field_names) + " END",
                           "unnested_data." + c.ordinality_col, true) +
              " AS " + type_sql + "), " + sql.empty_array(type_sql) + ") AS " + feat;
  }
  out.main_body = "SELECT " + select + "\nFROM " + unnested + " AS unnested_data\nLEFT JOIN " +
                  agg + " AS inner_agg\n    ON unnested_data." + c.composite_key_col +
                  " = inner_agg." + sql.wi(c.unnested_data_id) + "\nGROUP BY unnested_data." +
                  c.unique_id_col;
  out.main_depends_on = {unnested, agg};
  return out;
}

namespace {

std::string finish_stage(const FeatureName& feature_final, const LocalFeaturesPtr& lf,
                         const value::Value& jinja_params,
                         const std::vector<FeatureName>& features_non_affected,
                         LanguageEnum language, bool array) {
  ExtendOnInnerContext c = _extend_on_inner_context(feature_final, *lf);
  const std::string label = feature_label(feature_final, lf.get());
  if (array ? !(c.base_type && c.base_type->is_array_of_rows())
            : !(c.base_type && c.base_type->is_row()))
    _raise_extend_base_must_be_row_or_array(label, c.base_type);
  {
    c.writes_chain_row = extend_writes_chain_row(feature_final, *lf, language);
    const datamodel::TypePtr row = array ? c.base_type->get_array_inner_type() : c.base_type;
    // The step before wrote a chain row only for a step whose texts read its fields alone.
    if (extend_base_is_chain_row(c.base_name, *lf, language))
      if (const auto read = extend_on_base_fields_read(feature_final, *lf);
          read && c.base_fields.size() == row->get_row_inner_type().size()) {
        c.base_chain_row = true;
        c.base_fields_read = *read;
        c.base_field_sql_defs = base_field_defs(c.base_fields, read);
      }
  }
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const bool sqlg = f::has_sqlg_plan(jinja_params);
  const Value layout = f::entry_or(jinja_params, "cte_layout");
  if (!sqlg && layout.is_none())
    throw shared::ApplicationException("CTE-LAYOUT-NOT-SET",
                                       "CTE layout is required for EXTEND ON emission.");
  // A nested compilation's template text names the CTEs of its layer by their inline names, which
  // its WITH list defines; elsewhere the layout's tokens, resolved when the query is assembled.
  const bool inline_names = !sqlg && !f::flag_entry(jinja_params, "is_root_cte_layout");
  auto reference = [&](std::int64_t l, const std::optional<std::string>& sub) {
    return inline_names ? f::legacy_name(prefix, l, sub) : f::placeholder(layout, prefix, l, sub);
  };
  const std::string prev_ref = array ? std::string() : reference(layer - 1, std::nullopt);
  const std::string unnested_ref = array ? reference(layer, "unnested_data") : std::string();
  ExtendOnSqlgArgs args{.jinja_params = jinja_params,
                        .feature_final = feature_final,
                        .inner_context = &c,
                        .compile_result = nullptr,
                        .features_non_affected = features_non_affected};
  const SqlgStageServices services = current_sqlg_stage_services();
  const auto& emitter =
      array ? services.emit_extend_on_array_of_rows_sqlglot : services.emit_extend_on_row_sqlglot;
  // Nothing is compiled for a road that cannot be finished.
  if (sqlg && !emitter)
    raise_sqlg_stage_not_available(array ? "emit_extend_on_array_of_rows_sqlglot"
                                         : "emit_extend_on_row_sqlglot");
  // The inner query names the stage's CTEs by stand-ins its own compilation cannot take for a
  // token of its own; the references replace them in its text, and the syntax tree's emitter
  // renames them in its tree.
  const std::string prev_stand_in = "EXTEND_ON_PREVIOUS_" + c.suffix;
  const std::string unnested_stand_in = "EXTEND_ON_UNNESTED_" + c.suffix;
  ExtendOnCompileResult compiled = _extend_on_compile_inner_query(
      feature_final, *lf, language, c, array ? unnested_stand_in : std::string(), "emission",
      std::nullopt, array ? std::string() : prev_stand_in);
  compiled.stage_references = {{prev_stand_in, prev_ref}, {unnested_stand_in, unnested_ref}};
  for (const auto& [stand_in, ref] : compiled.stage_references)
    for (std::size_t at = ref.empty() ? std::string::npos : compiled.query_sql.find(stand_in);
         at != std::string::npos; at = compiled.query_sql.find(stand_in, at + ref.size()))
      compiled.query_sql.replace(at, stand_in.size(), ref);
  args.compile_result = &compiled;
  if (sqlg)
    return emitter(args);
  const ExtendPlaceholder ph = [&](std::int64_t l, const std::optional<std::string>& sub) {
    return f::placeholder(layout, prefix, l, sub);
  };
  ExtendBodies bodies = extend_on_stage_bodies(args, *lf, language, ph, layer);
  return _extend_finish_stage(jinja_params, feature_final, std::move(bodies),
                              array ? K::EXTEND_ARRAY_OF_ROWS : K::EXTEND_ROW);
}

} // namespace

std::string query_extend_on_row(const FeatureName& feature_final, const LocalFeaturesPtr& lf,
                                const value::Value& jinja_params,
                                const std::vector<FeatureName>& features_non_affected,
                                LanguageEnum language) {
  return finish_stage(feature_final, lf, jinja_params, features_non_affected, language, false);
}

std::string query_extend_on_array_of_rows(const FeatureName& feature_final,
                                          const LocalFeaturesPtr& lf,
                                          const value::Value& jinja_params,
                                          const std::vector<FeatureName>& features_non_affected,
                                          LanguageEnum language) {
  return finish_stage(feature_final, lf, jinja_params, features_non_affected, language, true);
}

std::string query_extend_on_placeholder(const FeatureName& feature_final,
                                        const LocalFeaturesPtr& lf,
                                        const value::Value& jinja_params,
                                        const std::vector<FeatureName>& features_non_affected,
                                        LanguageEnum language) {
  const TypePtr base_type = registry::get_feature_type(base_name_of(feature_final, *lf), *lf);
  return base_type && base_type->is_row()
             ? query_extend_on_row(feature_final, lf, jinja_params, features_non_affected, language)
             : query_extend_on_array_of_rows(feature_final, lf, jinja_params, features_non_affected,
                                             language);
}

void install_extend_on_inference_hooks() {
  InferenceStageHooks hooks = inference_stage_hooks();
  hooks.validate_extend_on = [](std::string_view name, LocalFeatures& lf) {
    validate_extend_on(name, lf);
  };
  hooks.validate_extend_on_entity_families = [](std::string_view name, LocalFeatures& lf) {
    validate_extend_on_entity_families(name, lf);
  };
  hooks.query_extend_on_return_output_type = [](std::string_view name, LocalFeatures& lf,
                                                std::string_view caller) {
    return query_extend_on_return_output_type(name, lf, caller);
  };
  set_inference_stage_hooks(std::move(hooks));
}

} // namespace tarnvale::translator
