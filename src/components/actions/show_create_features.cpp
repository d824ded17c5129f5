#include "components/actions/show_create_features.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "components/actions/show_entities.h"
#include "components/actions/utils.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/parser/utils.h"
#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/format/format_query.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/transform_u.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::actions {

using shared::LanguageEnum;
using value::Value;

namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos)
    return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\n\r\f\v") - b + 1));
}

} // namespace

std::string _strip_query_sql_wrapper(const std::string& query_sql) {
  std::string text = trim(query_sql);
  if (text.starts_with("/* START_OF_QUERY")) {
    const auto end = text.find("*/");
    if (end != std::string::npos) {
      text = text.substr(end + 2);
      text.erase(0, text.find_first_not_of('\n') == std::string::npos
                        ? text.size()
                        : text.find_first_not_of('\n'));
    }
  }
  const std::string trimmed = trim(text);
  if (trimmed.ends_with("*/")) {
    const auto start = trimmed.rfind("/* END_OF_QUERY");
    if (start != std::string::npos)
      text = trim(trimmed.substr(0, start));
  }
  return trim(text);
}

namespace {

bool plain_name_characters(std::string_view name) {
  bool segment_start = true;
  for (const char c : name) {
    if (c == '.') {
      if (segment_start)
        return false;
      segment_start = true;
      continue;
    }
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && !segment_start))
      return false;
    segment_start = false;
  }
  return !name.empty() && !segment_start;
}

// True when `name` written bare defines a feature of that very name: plain letters and digits in
// every segment, and no segment the grammar reads as one of its words.
bool reads_back_unquoted(const std::string& name) {
  if (!plain_name_characters(name))
    return false;
  try {
    auto parsed = parser::parse_actions("SELECT " + name + " := 1;", {});
    if (parsed.is_failure())
      return false;
    parser::AntlrActions actions = parsed.unwrap();
    const auto details =
        translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
    return details.local_features && details.local_features->contains(value::str_upper(name));
  } catch (const shared::UserException&) {
    return false;
  }
}

// A character of a feature name as a stored formula writes one bare: bytes of a UTF-8 letter
// included, so that a name is never split inside one.
bool bare_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80 ||
         std::string_view("_./:@#").find(c) != std::string_view::npos;
}

// Where the quoted text or comment that starts at `i` of a stored formula ends (its whole text
// is copied as stored); nullopt where none starts there.
std::optional<std::size_t> end_of_quoted_or_comment(const std::string& formula, std::size_t i) {
  const char c = formula[i];
  if (c == '\'' || c == '"' || c == '`') {
    const std::size_t close = formula.find(c, i + 1);
    return close == std::string::npos ? formula.size() : close + 1;
  }
  if (formula.compare(i, 2, "--") == 0)
    return std::min(formula.find('\n', i), formula.size());
  if (formula.compare(i, 2, "/*") == 0) {
    const std::size_t close = formula.find("*/", i + 2);
    return close == std::string::npos ? formula.size() : close + 2;
  }
  return std::nullopt;
}

} // namespace

// Registries written before stored formulas quoted the names that need it hold such a name bare
// (`TV.A/B.X + 3`), which reads back as another expression. A whole bare name token that is
// exactly the name of a registry feature the definition reads, and that needs quotes, can stand
// for nothing else: it is written quoted. Text in quotes and comments stays as stored, and a
// token that only holds such a name (`TV.A/B.X/2`) is left as it is.
std::string quote_bare_stored_names(const std::string& formula, const datamodel::Feature& feature,
                                    datamodel::LocalFeatures& features) {
  if (!feature.dependencies)
    return formula;
  std::map<std::string, std::string> quoted;
  for (const std::string& read : feature.dependencies->keys())
    if (!read.starts_with("UNNAMED") && formula.find(read) != std::string::npos &&
        registry::is_feature(read, features))
      if (std::string written = _quelm_feature_name(read); written != read)
        quoted.emplace(read, std::move(written));
  if (quoted.empty())
    return formula;
  std::string out;
  for (std::size_t i = 0; i < formula.size();) {
    const char c = formula[i];
    if (const auto end = end_of_quoted_or_comment(formula, i)) {
      out.append(formula, i, *end - i);
      i = *end;
    } else if (bare_name_char(c) && c != '.' && c != '/' && c != ':' && c != '@' && c != '#') {
      std::size_t end = i;
      while (end < formula.size() && bare_name_char(formula[end]) &&
             formula.compare(end, 2, "/*") != 0)
        ++end;
      const std::string token = formula.substr(i, end - i);
      const auto known = quoted.find(token);
      out += known == quoted.end() ? token : known->second;
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

namespace {

// A stored formula is the text its definition was written as: CONCAT stays `||`, a chained call
// stays chained. One the registry could not compute is made again from the definition.
std::string formula_of(const std::string& name, datamodel::LocalFeatures& features) {
  const datamodel::FeaturePtr feature = features.get(name);
  if (feature && feature->formula && !feature->formula->empty() &&
      !feature->formula->starts_with("ERROR_COMPUTING_FORMULA"))
    return quote_bare_stored_names(*feature->formula, *feature, features);
  auto made = translator::create_formula({name}, features);
  const std::string* formula = made.find(name);
  if (!formula || formula->starts_with("ERROR_COMPUTING_FORMULA"))
    throw shared::UserException(
        "SHOW-CREATE-NO-FORMULA",
        "SHOW CREATE FEATURES cannot write the definition of " + name +
            (formula ? ": " + formula->substr(formula->find(':') + 1) : std::string(".")));
  return parser::remove_enclosing_parentheses(parser::collapse_redundant_parens(*formula));
}

// The stored formula drops the parentheses around the whole definition, which the parser keeps
// as features of their own: `x := (a + 1)` is a PARENTHESIZED feature over an unnamed sum. Its
// definition is written with as many pairs as it was stored with, so that it reads back as the
// same feature.
std::string definition_of(const std::string& name, datamodel::LocalFeatures& features) {
  std::string formula = formula_of(name, features);
  // A definition written with a comment at its end keeps it: the separator, the COMMENT clause or
  // the closing parenthesis written after it go on the next line.
  if (parser::ends_in_line_comment(formula))
    formula += "\n    ";
  std::size_t pairs = 0;
  for (std::optional<std::string> at = name;
       at && registry::is_feature(*at, features) &&
       registry::get_feature_function(*at, features) == "PARENTHESIZED";) {
    ++pairs;
    const datamodel::ExprPtr inner = registry::get_feature_param(*at, "expr", features);
    at = inner && inner->is_identifier() ? inner->get_value_identifier() : std::nullopt;
    if (at && !at->starts_with("UNNAMED"))
      break;
  }
  for (std::size_t i = 0; i < pairs; ++i)
    formula = "(" + formula + ")";
  return formula;
}

// `formula` with every use of the name `from` written as `to`; text in quotes and comments
// stays as written.
std::string replace_name(const std::string& formula, const std::string& from,
                         const std::string& to) {
  auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  };
  // The length of a method call's dot on the name at `at` ("x.UNWRAP_ONE()"), with the blank
  // the printer puts before it after a digit ("x1 .UNWRAP_ONE()"); 0 for anything else, a longer
  // name included.
  auto method_dot_at = [&](std::size_t at) -> std::size_t {
    const std::size_t dot = at < formula.size() && formula[at] == ' ' ? at + 1 : at;
    if (dot >= formula.size() || formula[dot] != '.')
      return 0;
    std::size_t end = dot + 1;
    while (end < formula.size() &&
           (std::isalnum(static_cast<unsigned char>(formula[end])) || formula[end] == '_'))
      ++end;
    return end > dot + 1 && end < formula.size() && formula[end] == '(' ? dot + 1 - at : 0;
  };
  const bool to_ends_in_digit =
      !to.empty() && std::isdigit(static_cast<unsigned char>(to.back())) != 0;
  std::string out;
  for (std::size_t i = 0; i < formula.size();) {
    const char c = formula[i];
    const std::size_t after = i + from.size();
    if (const auto end = end_of_quoted_or_comment(formula, i)) {
      out.append(formula, i, *end - i);
      i = *end;
    } else if (formula.compare(i, from.size(), from) == 0 &&
               (i == 0 || !name_char(formula[i - 1])) && method_dot_at(after) > 0) {
      // Written as the printer writes a call on the new name: the blank goes with the digit.
      out += to + (to_ends_in_digit ? " ." : ".");
      i = after + method_dot_at(after);
    } else if (formula.compare(i, from.size(), from) == 0 &&
               (i == 0 || !name_char(formula[i - 1])) &&
               (after >= formula.size() || !name_char(formula[after]))) {
      out += to;
      i += from.size();
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string comment_clause(const std::optional<std::string>& description) {
  if (!description)
    return "";
  std::string quoted = " COMMENT '";
  for (const char c : *description) {
    quoted.push_back(c);
    if (c == '\'')
      quoted.push_back('\'');
  }
  return quoted + "'";
}

} // namespace

std::string _quelm_feature_name(const std::string& name) {
  if (reads_back_unquoted(name))
    return name;
  std::string quoted = "\"";
  for (const char c : name) {
    quoted.push_back(c);
    if (c == '"')
      quoted.push_back('"');
  }
  return quoted + "\"";
}

namespace {

// What a definition reads: its dependencies, what the text of its ON condition names, and what
// a TRANSFORM's IMPORT and query name (a FEATURE 'name' import is a literal, and the query a
// text of its own, which no dependency follows).
std::vector<std::string> reads_of(const std::string& name, const datamodel::FeaturePtr& feature,
                                  datamodel::LocalFeatures& catalogue) {
  std::vector<std::string> out =
      translator::compute_direct_dependencies(name, catalogue, nullptr, false);
  if (feature) {
    for (auto& read : translator::on_condition_reads(*feature, catalogue))
      out.push_back(std::move(read));
    for (auto& read : translator::transform_import_reads(*feature, catalogue))
      out.push_back(std::move(read));
    for (auto& read : translator::transform_query_reads(*feature, catalogue))
      out.push_back(std::move(read));
  }
  return out;
}

} // namespace

std::vector<std::string> _quelm_recreate_texts(const std::vector<std::string>& features) {
  auto copy = shared::get_local_features_base()->clone();
  copy->set_compilation_target(LanguageEnum::QUELM, shared::SqlEmitter::JINJA);
  copy->set_final_nodes(features);
  copy->load_features(features);
  // A name the registry does not hold is refused as a missing feature, before anything is
  // computed over it.
  for (const auto& name : features)
    if (!copy->contains(name))
      registry::get_feature(name, *copy);
  copy->load_unnamed_features();
  // The registry features they read, at every depth and through the unnamed terms between them,
  // so that the text defines all of them: also those that only the text of an ON condition names,
  // which no dependency of the outer query leads to.
  std::set<std::string> asked(features.begin(), features.end());
  for (std::vector<std::string> missing = {features.begin(), features.end()}; !missing.empty();) {
    missing.clear();
    for (const auto& [name, feature] : copy->features)
      for (const auto& dep : reads_of(name, feature, *copy))
        if (!copy->contains(dep) && !dep.starts_with("UNNAMED") && asked.insert(dep).second)
          missing.push_back(dep);
    if (!missing.empty()) {
      copy->load_features(missing);
      copy->load_unnamed_features();
    }
  }
  copy->refresh();
  copy->prime_transform_output_types();
  // The registry keeps no layout for the terms it stores without a formula (WITH items, inline
  // terms): an array among them is written as FORMAT writes one, so that the text replays
  // without a warning about the bracket form. The registry may share what it loaded: each such
  // term is replaced by a copy of its own.
  std::vector<std::pair<std::string, datamodel::FeaturePtr>> laid_out;
  for (const auto& [name, feature] : copy->features)
    if (feature && feature->function == "ARRAY_CONSTRUCTOR" &&
        !(feature->stylistic_details.is_dict() &&
          feature->stylistic_details.as_dict().find("constructor_brackets"))) {
      datamodel::FeaturePtr own = feature->clone();
      own->stylistic_details = Value::dict({{Value("constructor_keyword"), Value("ARRAY")},
                                            {Value("constructor_brackets"), Value("PARENS")}});
      laid_out.emplace_back(name, std::move(own));
    }
  for (auto& [name, own] : laid_out)
    copy->features.set(name, std::move(own));
  const Value layering = copy->compute_features_per_layer(Value(), false);
  std::vector<std::string> layered;
  std::map<std::int64_t, Value> layers;
  const Value per_layer = layering.getattr("features_per_layer_min");
  for (const auto& [layer, names] : per_layer.as_dict().entries())
    layers.emplace(layer.as_int(), names);
  for (const auto& [layer, names] : layers)
    for (const Value& n : names.iterate())
      layered.push_back(n.str());
  const std::set<std::string> layered_set(layered.begin(), layered.end());
  std::vector<std::string> to_write;
  for (const auto& [name, feature] : copy->iter_full_closure())
    if (!layered_set.contains(name))
      to_write.push_back(name);
  to_write.insert(to_write.end(), layered.begin(), layered.end());
  // A stored entity that an input written here is keyed by is defined first, so that the text
  // creates it with the input: it is no dependency of the input, whose type only names it.
  std::vector<std::string> entities;
  for (const std::string& name : to_write) {
    const datamodel::FeaturePtr feature = copy->get(name);
    const std::optional<std::string> entity =
        feature && feature->feature_type ? feature->feature_type->get_entity() : std::nullopt;
    if (entity && std::find(to_write.begin(), to_write.end(), *entity) == to_write.end() &&
        std::find(entities.begin(), entities.end(), *entity) == entities.end() &&
        (copy->contains(*entity) || registry::is_feature(*entity, *copy)))
      entities.push_back(*entity);
  }
  if (!entities.empty()) {
    copy->load_features(entities);
    to_write.insert(to_write.begin(), entities.begin(), entities.end());
  }
  // A WITH item of a stored creation is kept under "UNNAMED_", its own name and the digest of
  // its definition (registries written before the digest keep "UNNAMED_" and the name alone),
  // and the stored definitions name it so: it is written back as a WITH item of its own name,
  // which stores it under the same name again. Two items of one name from different creations
  // are told apart by a number after the name. Other generated names are terms the definitions
  // hold inline.
  std::vector<std::pair<std::string, std::string>> helpers; // stored name, written name
  std::vector<std::string> helper_names;
  for (const std::string& name : to_write)
    if (name.starts_with("UNNAMED_") && !name.starts_with("UNNAMED_FEATURE_") &&
        !name.starts_with("UNNAMED_FIELD_") && !name.starts_with("UNNAMED_UNNAMED_") &&
        name.size() > 8 && name.find('.') == std::string::npos && copy->get(name))
      helper_names.push_back(name);
  std::erase_if(to_write, [](const std::string& n) { return n.starts_with("UNNAMED"); });
  {
    std::set<std::string> taken(to_write.begin(), to_write.end());
    for (const std::string& name : helper_names) {
      std::string own = name.substr(8);
      constexpr std::size_t kDigest = 16;
      if (own.size() > kDigest + 1 && own[own.size() - kDigest - 1] == '_' &&
          std::all_of(own.end() - kDigest, own.end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
        own.resize(own.size() - kDigest - 1);
      std::string candidate = own;
      for (int n = 2; taken.contains(candidate) || copy->get(candidate); ++n)
        candidate = own + "_" + std::to_string(n);
      taken.insert(candidate);
      helpers.emplace_back(name, candidate);
    }
  }
  auto written = [&](std::string formula) {
    for (const auto& [stored, name] : helpers)
      formula = replace_name(formula, stored, name);
    return formula;
  };
  // A request stores at most one VARIANT, MACRO or PREPARED_STATEMENT: the definitions are
  // written as one CREATE per such feature, in the order they build on each other, so that each
  // text runs as a request of its own after the ones before it.
  const std::set<std::string> written_set(to_write.begin(), to_write.end());
  std::map<std::string, std::size_t> batch_of;
  std::vector<bool> batch_holds_own;
  std::set<std::string> placing;
  std::function<std::size_t(const std::string&)> place = [&](const std::string& name) {
    if (const auto found = batch_of.find(name); found != batch_of.end())
      return found->second;
    if (!placing.insert(name).second)
      return std::size_t{0};
    const datamodel::FeaturePtr feature = copy->get(name);
    // After every written feature its definition reads, directly or through terms held inline.
    // A TRANSFORM's query reads the registry alone, never the features of its own request: what
    // it reads is created by an earlier CREATE, which the query then finds stored.
    std::size_t batch = 0;
    std::set<std::string> seen, seen_by_query;
    std::vector<std::pair<std::string, bool>> pending; // a read, and whether a query reads it
    const auto push_reads = [&](const std::string& reader, const datamodel::FeaturePtr& term) {
      for (auto& read : reads_of(reader, term, *copy))
        pending.emplace_back(std::move(read), false);
      if (!term)
        return;
      // An imported feature is read from the TRANSFORM's own request, as imported.
      const std::vector<std::string> imports = translator::transform_import_reads(*term, *copy);
      for (auto& read : translator::transform_query_reads(*term, *copy))
        if (std::find(imports.begin(), imports.end(), read) == imports.end())
          pending.emplace_back(std::move(read), true);
    };
    push_reads(name, feature);
    while (!pending.empty()) {
      const auto [read, by_query] = std::move(pending.back());
      pending.pop_back();
      if (read == name || !(by_query ? seen_by_query : seen).insert(read).second)
        continue;
      if (written_set.contains(read))
        batch = std::max(batch, place(read) + (by_query ? 1 : 0));
      else if (const datamodel::FeaturePtr inline_term = copy->get(read))
        push_reads(read, inline_term);
    }
    const bool own = feature && feature->function &&
                     (*feature->function == "VARIANT" || *feature->function == "MACRO" ||
                      *feature->function == "PREPARED_STATEMENT");
    if (own)
      while (batch < batch_holds_own.size() && batch_holds_own[batch])
        ++batch;
    if (batch >= batch_holds_own.size())
      batch_holds_own.resize(batch + 1, false);
    if (own)
      batch_holds_own[batch] = true;
    batch_of[name] = batch;
    return batch;
  };
  std::vector<std::vector<std::string>> batches;
  for (const std::string& name : to_write) {
    const std::size_t batch = place(name);
    if (batch >= batches.size())
      batches.resize(batch + 1);
  }
  for (const std::string& name : to_write)
    batches[batch_of[name]].push_back(name);
  std::erase_if(batches, [](const std::vector<std::string>& b) { return b.empty(); });
  if (batches.empty())
    batches.emplace_back();
  // A WITH item is stored with each feature that reads it, not on its own: every CREATE writes
  // the WITH items its definitions read, directly or through other WITH items and inline terms,
  // so that it runs alone after the CREATEs whose features it reads, in any order otherwise.
  std::map<std::string, std::size_t> helper_at;
  for (std::size_t at = 0; at < helpers.size(); ++at)
    helper_at.emplace(helpers[at].first, at);
  auto helpers_of = [&](const std::vector<std::string>& batch) {
    std::vector<std::string> pending;
    for (const std::string& name : batch)
      for (auto& read : reads_of(name, copy->get(name), *copy))
        pending.push_back(std::move(read));
    std::set<std::string> reached;
    while (!pending.empty()) {
      const std::string read = std::move(pending.back());
      pending.pop_back();
      if (written_set.contains(read) || !reached.insert(read).second)
        continue;
      if (const datamodel::FeaturePtr term = copy->get(read))
        for (auto& next : reads_of(read, term, *copy))
          pending.push_back(std::move(next));
    }
    // Each WITH item after the items it reads, otherwise in the order of their stored names: a
    // reader of an item is written after it, as the request that stored them wrote them.
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> emitted, visiting;
    std::function<void(std::size_t)> emit = [&](std::size_t at) {
      const std::string& stored = helpers[at].first;
      if (emitted.contains(stored) || !visiting.insert(stored).second)
        return;
      std::set<std::size_t> read_helpers;
      std::set<std::string> seen;
      for (std::vector<std::string> pending = reads_of(stored, copy->get(stored), *copy);
           !pending.empty();) {
        const std::string read = std::move(pending.back());
        pending.pop_back();
        if (read == stored || !seen.insert(read).second || written_set.contains(read))
          continue;
        if (const auto found = helper_at.find(read); found != helper_at.end())
          read_helpers.insert(found->second);
        else if (const datamodel::FeaturePtr term = copy->get(read))
          for (auto& next : reads_of(read, term, *copy))
            pending.push_back(std::move(next));
      }
      for (const std::size_t read : read_helpers)
        emit(read);
      emitted.insert(stored);
      out.push_back(helpers[at]);
    };
    for (std::size_t at = 0; at < helpers.size(); ++at)
      if (reached.contains(helpers[at].first))
        emit(at);
    return out;
  };
  std::vector<std::string> texts;
  for (const std::vector<std::string>& batch : batches) {
    std::string text = "CREATE FEATURES AS";
    if (const auto with = helpers_of(batch); !with.empty()) {
      text += " WITH";
      for (std::size_t i = 0; i < with.size(); ++i)
        text += "\n    " + _quelm_feature_name(with[i].second) +
                " := " + written(definition_of(with[i].first, *copy)) +
                (i + 1 < with.size() ? "," : "");
      text += "\n";
    } else {
      text += " ";
    }
    text += "SELECT";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const std::string& name = batch[i];
      const datamodel::FeaturePtr feature = copy->get(name);
      text += "\n    " + _quelm_feature_name(name) + " := " + written(definition_of(name, *copy)) +
              comment_clause(feature ? feature->description : std::nullopt) +
              (i + 1 < batch.size() ? "," : "");
    }
    texts.push_back(text + "\n;");
  }
  return texts;
}

std::string _dialect_sql_for_features(const std::vector<std::string>& features,
                                      LanguageEnum language) {
  const auto backend = shared::language_to_backend(language);
  if (!backend) {
    const std::string name(shared::member_name(language));
    throw shared::UserException("SHOW-CREATE-LANGUAGE-UNSUPPORTED",
                                "SHOW CREATE FEATURES (LANGUAGE " + name +
                                    ") only accepts QUELM or a SQL dialect (DUCKDB, TRINO, "
                                    "BIGQUERY, DATAFUSION); got " +
                                    name + ".");
  }
  const std::string no_sql = "SHOW CREATE FEATURES (LANGUAGE " +
                             std::string(shared::member_name(language)) +
                             ") could not produce SQL for the requested features.";
  // A feature that reads an INPUT has no SQL of its own: the value comes with each request's
  // binding, which SHOW CREATE FEATURES has none of.
  for (const std::string& name : features) {
    datamodel::LocalFeatures none;
    const datamodel::FeaturePtr feature =
        registry::is_feature(name, none) ? registry::get_feature(name, none) : nullptr;
    if (!feature)
      continue;
    // The inputs a variant replaces are not read, unless a replacement reads them.
    std::set<std::string> replaced;
    if (const datamodel::ExprPtr origins =
            feature->function == "VARIANT" ? feature->param("origin") : nullptr)
      if (auto items = origins->get_inner_exprs(&none))
        for (const datamodel::ExprPtr& item : *items)
          if (auto n = item ? item->get_value_feature_name() : std::nullopt)
            replaced.insert(*n);
    if (!replaced.empty()) {
      std::vector<std::string> pending;
      if (const datamodel::ExprPtr replacements = feature->param("replacement"))
        pending = datamodel::expr_to_feature_names(replacements);
      for (std::set<std::string> seen; !pending.empty();) {
        const std::string n = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(n).second)
          continue;
        replaced.erase(n);
        const datamodel::FeaturePtr* unnamed =
            feature->unnamed_dependencies ? feature->unnamed_dependencies->find(n) : nullptr;
        if (unnamed && *unnamed)
          for (const auto& [param, e] : (*unnamed)->params)
            for (auto& m : datamodel::expr_to_feature_names(e))
              pending.push_back(std::move(m));
      }
    }
    // A WITH item of a stored creation is stored under a generated name: an INPUT among them is
    // read as any other.
    auto is_input = [&](const std::string& dep) {
      if (!dep.starts_with("UNNAMED"))
        return registry::get_feature_function(dep, none) == "INPUT";
      const datamodel::FeaturePtr* held =
          feature->unnamed_dependencies ? feature->unnamed_dependencies->find(dep) : nullptr;
      return held && *held && (*held)->function == "INPUT";
    };
    bool reads_input = feature->function == "INPUT";
    if (feature->dependencies)
      for (const auto& [dep, depth] : *feature->dependencies)
        reads_input = reads_input || (!replaced.contains(dep) && is_input(dep));
    if (reads_input)
      throw shared::UserException("SHOW-CREATE-LANGUAGE-NO-SQL", no_sql);
  }
  std::string query = "SELECT ";
  for (std::size_t i = 0; i < features.size(); ++i)
    query += (i ? ", " : "") + _quelm_feature_name(features[i]);
  orchestrator::QueryRequest request{
      .query = query + ";",
      .language = language,
      .emitter = shared::resolve_backend_profile(*backend).compilation_emitter(),
      .debug = "off",
      .reference = "show_create_features"};
  const Value details =
      orchestrator::get_details_from_response(orchestrator::safe_query_tv_helper(request));
  const Value* sql = details.as_dict().find(Value("query_sql"));
  if (!sql || sql->is_none() || sql->str().empty())
    throw shared::UserException("SHOW-CREATE-LANGUAGE-NO-SQL", no_sql);
  return _strip_query_sql_wrapper(sql->str());
}

void show_create_features(const parser::AntlrActions& actions, const Value&, bool,
                          LanguageEnum language,
                          const translator::GetFeatureDetailsFromAntlrActionsOutput& details) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  Value requested;
  datamodel::LocalFeatures empty;
  datamodel::LocalFeatures& local = details.local_features ? *details.local_features : empty;
  for (const auto& action : actions.where_type(shared::QuelmActionType::SHOW_CREATE_FEATURES)) {
    for (auto& n :
         written_names_resolved(actions, action, "features", details.antlr_features, &local))
      if (seen.insert(n).second)
        names.push_back(std::move(n));
    requested = action.get("language");
  }
  if (names.empty())
    return;
  LanguageEnum target = LanguageEnum::QUELM;
  if (requested.is_str())
    for (const LanguageEnum member : shared::enum_members<LanguageEnum>())
      if (shared::member_value(member) == requested.as_str())
        target = member;
  std::vector<std::string> texts;
  try {
    texts = target == LanguageEnum::QUELM
                ? _quelm_recreate_texts(names)
                : std::vector<std::string>{_dialect_sql_for_features(names, target)};
  } catch (const shared::UserException& e) {
    for (const auto& action : actions.where_type(shared::QuelmActionType::SHOW_CREATE_FEATURES)) {
      if (auto located = missing_feature_at_written_name(e, action, "features"))
        throw *located;
      // The language asked for is what cannot be answered: the error stands at its option.
      if ((e.code == "SHOW-CREATE-LANGUAGE-UNSUPPORTED" ||
           e.code == "SHOW-CREATE-LANGUAGE-NO-SQL") &&
          (!e.location || e.location->empty()))
        if (auto at = datamodel::locations_from_dicts(action.get("language_location")); !at.empty())
          throw shared::UserException(e.code, e.message, shared::make_locations(std::move(at)),
                                      e.extensions);
    }
    throw;
  }
  const shared::OutputOptions client{.stage = shared::DebugStage::OUTPUT,
                                     .level = shared::DebugLevel::INFO,
                                     .for_client_response = true};
  std::string text;
  Value rows = Value::list();
  for (const std::string& t : texts) {
    text += (text.empty() ? "" : "\n\n") + t;
    rows.items().push_back(Value::dict({{Value("OUTPUT"), Value(t)}}));
  }
  shared::add_output_data("code_snippet", Value(text), client);
  shared::OutputOptions overwrite = client;
  overwrite.mode = shared::AddOutputMode::OVERWRITE;
  shared::add_output_data("query_sql",
                          Value(generate_query_sql_to_return_static_data(
                              rows, ColumnSpec{{"OUTPUT", "VARCHAR"}}, language)),
                          overwrite);
  shared::add_output_data(
      "query_outputs", Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})}), overwrite);
}

} // namespace tarnvale::actions
