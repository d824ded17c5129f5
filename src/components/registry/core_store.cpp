/*
 * Keeps features in two tables, a definition row and a computed row under the same id, and carries
 * out requests to find, persist, drop and alter them with an outcome per feature. Persisting first
 * ties unnamed features to the stored ones that use them, then writes feature by feature under the
 * write lock and reads the rows back. The changing operations start by clearing the feature cache,
 * which lookups fill, and leave the commit to their caller. Reader lookup, the position write and
 * the session check raise here and are left to subclasses. Loading the code also installs the
 * debug views that ask the store in scope.
 */
#include "components/registry/core_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "components/registry/registry_rows.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "templating/templating.h"
#include "value/unicode.h"

namespace tarnvale::registry {

using datamodel::Feature;
using datamodel::FeatureMap;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using datamodel::OrderedMap;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

// An outcome is a status, which the code below compares, and a message, which ends up in the
// causes shown to the user.
const FeatureOutcome OUTCOME_CREATED{STATUS_CREATED, "Feature created as not exists"};
const FeatureOutcome OUTCOME_REPLACED{STATUS_REPLACED, "Feature was replaced"};
const FeatureOutcome OUTCOME_SKIPPED_EXISTS{STATUS_SKIPPED, "Feature skipped as already exists"};
const FeatureOutcome OUTCOME_ERROR_EXISTS{STATUS_ERROR, "Feature raised error as already exists"};
const FeatureOutcome OUTCOME_ERROR_CONSTRAINT{STATUS_ERROR,
                                              "Database constraint violation occurred"};
const FeatureOutcome OUTCOME_ERROR_GLOBAL_FUNCTION{
    STATUS_ERROR,
    "Persist a UDF or a MACRO feature with the same name as global function is not allowed"};
const FeatureOutcome OUTCOME_DELETED{STATUS_DELETED, "Feature successfully deleted"};
const FeatureOutcome OUTCOME_SKIPPED_NOT_EXISTS{STATUS_SKIPPED, "Feature skipped as not exists"};
const FeatureOutcome OUTCOME_NOT_FOUND{STATUS_NOT_FOUND, "Feature not found"};
const FeatureOutcome OUTCOME_ERROR_DROP{STATUS_ERROR, "Failed to drop feature"};
const FeatureOutcome OUTCOME_ALTERED{STATUS_ALTERED, "Feature successfully altered"};
const FeatureOutcome OUTCOME_ERROR_ALTER{STATUS_ERROR, "Failed to alter feature"};

namespace {

// An operation reads under the write lock it takes (Session::begin_write). When it fails having
// written nothing in a transaction it opened itself, the transaction ends with it: the lock is
// not kept for a caller who has nothing of it to commit or roll back.
class ReadsUnderWriteLock {
public:
  // Must be made before begin_write: it notes whether a transaction is already open, and one
  // opened before it would be taken for the caller's and not ended here.
  explicit ReadsUnderWriteLock(Session& session)
      : session_(session), opened_here_(!session.in_transaction()),
        exceptions_(std::uncaught_exceptions()) {}
  ReadsUnderWriteLock(const ReadsUnderWriteLock&) = delete;
  ReadsUnderWriteLock& operator=(const ReadsUnderWriteLock&) = delete;
  ~ReadsUnderWriteLock() {
    // Rolls back only when all of this holds: the transaction began here, it is still open, an
    // exception started since construction, and nothing is written or pending. Counting
    // exceptions, rather than asking whether there is one, keeps the answer right when the
    // operation itself runs during another unwinding.
    if (!opened_here_ || std::uncaught_exceptions() <= exceptions_ || !session_.in_transaction() ||
        session_.has_written() || session_.has_pending())
      return;
    try {
      // An exception leaving a destructor during unwinding would end the program, so a failing
      // rollback is swallowed.
      session_.rollback();
    } catch (...) { // the failure being reported is the operation's own
    }
  }

private:
  Session& session_;
  const bool opened_here_;
  const int exceptions_;
};

// The functions whose features get_entity_input_features looks for; built at the first call and
// kept.
const std::vector<Value>& input_functions() {
  static const std::vector<Value> functions = {Value("INPUT"), Value("INPUT_TRANSFORM_L")};
  return functions;
}

const char* const UNNAMED_PREFIX = "UNNAMED";
const char* const UNNAMED_INTERMEDIARY_LABEL = "an unnamed intermediary feature";

// Wording follows the number of labels: one label x gives "Cannot persist unnamed feature. x must
// be a dependency of named features."
const char* const TEMPLATE_UNNAMED =
    "Cannot persist unnamed {{ 'feature' if labels|length == 1 else 'features' }}. "
    "{{ labels|join(', ') }} must be {{ 'a dependency' if labels|length == 1 else "
    "'dependencies' }} of named features.";
const char* const TEMPLATE_CREATE_ERRORS =
    "{{ n }} {{ 'feature' if n == 1 else 'features' }} failed to persist; see causes for details.";
const char* const TEMPLATE_DROP_DEPENDENCY =
    "Drop all dependent {{ 'feature' if names|length == 1 else 'features' }} {{ names|join(', ') "
    "}} before dropping this feature.";
const char* const TEMPLATE_DROP_ERRORS = "{{ n }} {{ 'feature' if n == 1 else 'features' }} could "
                                         "not be dropped (not found); see causes for details.";

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.registry.core_store");
  return l;
}

// Renders one of the fixed message templates; each is compiled once.
std::string render(const char* source, const templating::Kwargs& kwargs) {
  // The mutex covers the lookup and the compilation; rendering works on a copy of the template
  // outside it. The map is keyed by the address of the source, not its text, so callers must pass
  // the constants above and not a buffer that may be reused.
  static std::mutex mutex;
  static const templating::Environment environment;
  static std::unordered_map<const char*, templating::Template> compiled;
  templating::Template t;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = compiled.find(source);
    if (it == compiled.end())
      it = compiled.emplace(source, environment.from_string(source)).first;
    t = it->second;
  }
  return t.render(kwargs);
}

Value text_list(const std::vector<std::string>& items) {
  Value::List out;
  for (const auto& s : items)
    out.emplace_back(s);
  return Value::list(std::move(out));
}

const char* truth(bool b) {
  return b ? "True" : "False";
}

// Goes by the start of the name alone, so every name that begins with the prefix counts as unnamed
// throughout this code.
bool is_unnamed(const std::string& name) {
  return name.starts_with(UNNAMED_PREFIX);
}

// A feature without a property mapping and one that lacks the key both give none, so callers
// cannot tell the two apart.
Value property_of(const Feature& feature, const char* key) {
  if (!feature.properties.is_dict())
    return Value();
  const Value* v = feature.properties.as_dict().find(std::string_view(key));
  return v ? *v : Value();
}

// Features of any other mode, or without properties, are passed over by persisting: they get no
// row and no outcome.
bool is_stored_feature(const Feature& feature) {
  return !feature.properties.is_none() &&
         property_of(feature, "mode_temporary").equals(Value(MODE_PERSISTENT));
}

std::vector<std::string> dict_keys(const Value& dict) {
  std::vector<std::string> out;
  if (dict.is_dict())
    for (const Value& k : dict.as_dict().keys())
      out.push_back(k.str());
  return out;
}

std::vector<std::string> dependency_keys(const Feature& feature) {
  return feature.dependencies ? feature.dependencies->keys() : std::vector<std::string>{};
}

// Display labels of feature names for messages: a named feature is its own label, an unnamed one
// is shown by the formula of its definition when the catalogue knows one.
std::vector<std::string> readable_feature_names(const std::vector<std::string>& names,
                                                const LocalFeatures& local_features) {
  // One label per name, in the order given. Several unnamed features without a formula repeat the
  // same general label.
  std::vector<std::string> labels;
  for (const auto& name : names) {
    if (!is_unnamed(name)) {
      labels.push_back(name);
      continue;
    }
    FeaturePtr f = local_features.get(name);
    labels.push_back(f && f->formula && !f->formula->empty() ? *f->formula
                                                             : UNNAMED_INTERMEDIARY_LABEL);
  }
  return labels;
}

// The project's own errors carry their text in `message`, which is taken as it is; any other
// exception gives its what().
std::string error_text(const std::exception& e) {
  if (const auto* db = dynamic_cast<const DatabaseError*>(&e))
    return db->message;
  if (const auto* u = dynamic_cast<const UserException*>(&e))
    return u->message;
  if (const auto* a = dynamic_cast<const ApplicationException*>(&e))
    return a->message;
  return e.what();
}

// An error logged with the active error attached.
void log_exception(const std::string& event, shared::LogFields fields, const std::exception& e) {
  fields.emplace_back("exc_info", Value(e.what()));
  logger().error(event, std::move(fields));
}

// Missing details and a missing key both mean false; details of another kind are refused rather
// than read as false.
bool if_exists_of(const Value& details) {
  if (details.is_none())
    return false;
  if (!details.is_dict())
    throw value::TypeError("request entry must be a dict, not " + std::string(details.type_name()));
  return details.as_dict().get(Value("if_exists"), Value(false)).truthy();
}

Value causes_of(const FeatureResults& results, const char* status) {
  // The ordered map sorts the causes by feature name, so the same failures give the same report
  // whatever order they happened in.
  std::map<std::string, std::string> sorted;
  for (const auto& [name, outcome] : results)
    if (outcome.first == status)
      sorted.emplace(name, outcome.second);
  Value::List causes;
  for (const auto& [name, message] : sorted)
    causes.push_back(
        Value::dict({{Value("feature_name"), Value(name)}, {Value("message"), Value(message)}}));
  return Value::list(std::move(causes));
}

Value results_value(const FeatureResults& results) {
  Value out = Value::dict();
  for (const auto& [name, outcome] : results)
    out.as_dict().set(Value(name), Value::tuple({Value(outcome.first), Value(outcome.second)}));
  return out;
}

// A whole number from a place parameter: none is 0; a text is read as a decimal integer.
std::int64_t place_number(const Value& v) {
  if (v.is_none())
    return 0;
  if (v.is_int() || v.is_str())
    return value::to_int(v).as_int();
  throw value::TypeError("int() argument must be a string, a bytes-like object or a real number, "
                         "not '" +
                         std::string(v.type_name()) + "'");
}

// The place of whichever of `names` the request writes first, or none when it writes none of them.
std::vector<datamodel::Location> first_written_place(const std::vector<std::string>& names,
                                                     LocalFeatures& features) {
  // Places are compared as (line, column), so 2:9 comes before 3:1, and a missing number counts as
  // 0. The first location of each feature is compared, but the winner's whole list is returned. On
  // a tie the earlier name stays.
  std::vector<datamodel::Location> at;
  for (const std::string& name : names)
    if (const FeaturePtr f = features.get(name); f && f->meta.is_dict())
      if (auto written =
              datamodel::position_info_to_locations(f->meta.as_dict().get("position_info"));
          !written.empty() &&
          (at.empty() ||
           std::pair(written.front().line.value_or(0), written.front().column.value_or(0)) <
               std::pair(at.front().line.value_or(0), at.front().column.value_or(0))))
        at = std::move(written);
  return at;
}

} // namespace

// ---------------------------------------------------------------------------------------------

namespace {
RegistryStoreUnwrap& registry_store_unwrap() {
  // A static inside a function exists from its first use, so the hook can be installed from
  // another file's static initialisation in whatever order the files start.
  static RegistryStoreUnwrap unwrap;
  return unwrap;
}
} // namespace

void set_registry_store_unwrap(RegistryStoreUnwrap unwrap) {
  registry_store_unwrap() = std::move(unwrap);
}

std::shared_ptr<SQLAlchemyRegistryStore> registry_store_in_scope() {
  // The installed value may be the store itself or an object around it; the second kind is opened
  // by the hook, if one is set. Otherwise there is no store in scope and the result is null.
  Value installed = shared::get_registry_store();
  if (auto store = installed.object_as<SQLAlchemyRegistryStore>())
    return store;
  if (installed.is_object() && registry_store_unwrap())
    return registry_store_unwrap()(installed);
  return nullptr;
}

SQLAlchemyRegistryStore::SQLAlchemyRegistryStore(std::shared_ptr<Session> session)
    : _db(std::move(session)) {}

void SQLAlchemyRegistryStore::_clear_feature_cache() {
  _feature_cache.clear();
}

void SQLAlchemyRegistryStore::flush() {
  _db->flush();
}
void SQLAlchemyRegistryStore::commit() {
  _db->commit();
}
void SQLAlchemyRegistryStore::rollback() {
  _db->rollback();
}

// The reader check of drop_features rests on this lookup, so dropping with that check works just
// in a subclass that supplies it.
std::vector<std::string> SQLAlchemyRegistryStore::get_downstream_of(const std::string&,
                                                                    std::int64_t) {
  throw value::PyError("NotImplementedError", "Subclasses must implement get_downstream_of()");
}

// Asks name by name and keeps each reader once, in the order first met. The set takes its copy
// before the reader is moved into the result.
std::vector<std::string>
SQLAlchemyRegistryStore::get_downstream_of_any(const std::vector<std::string>& names,
                                               std::int64_t max_depth) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& name : names)
    for (auto& reader : get_downstream_of(name, max_depth))
      if (seen.insert(reader).second)
        out.push_back(std::move(reader));
  return out;
}

void SQLAlchemyRegistryStore::_update_position(const std::string&, std::optional<double>) {
  throw value::PyError("NotImplementedError", "Subclasses must implement _update_position()");
}

void SQLAlchemyRegistryStore::_check_session_integrity(const std::string&, std::int64_t) {
  throw value::PyError("NotImplementedError",
                       "Subclasses must implement _check_session_integrity()");
}

// ---------------------------------------------------------------------------------------------
// Lookup.

FeaturePtr SQLAlchemyRegistryStore::get_feature(const std::string& name) {
  // A miss is cached too, as a null pointer, so asking again for an unknown name costs no query.
  // For that reason every operation that changes rows clears the cache first.
  if (auto it = _feature_cache.find(name); it != _feature_cache.end())
    return it->second;
  const TableDef& F = sqlm_feature_table();
  const TableDef& FC = sqlm_feature_computed_table();
  try {
    try {
      RowPtr sqlm_feature = _db->one_or_none(Select::rows(F).where(F["name"] == Value(name)));
      RowPtr sqlm_feature_computed;
      if (sqlm_feature)
        sqlm_feature_computed =
            _db->one_or_none(Select::rows(FC).where(FC["id"] == sqlm_feature->get("id")));
      // Both rows are needed: a definition without its computed row is treated as no feature at
      // all.
      if (!sqlm_feature || !sqlm_feature_computed) {
        _feature_cache[name] = nullptr;
        return nullptr;
      }
      FeaturePtr feature = SQLMFeature_to_Feature(*sqlm_feature, *sqlm_feature_computed);
      // The formula stored with the definition is the one SHOW lists: a loaded feature
      // describes itself with the same text.
      if (const Value& formula = sqlm_feature_computed->get("formula"); formula.is_str())
        feature->formula = formula.as_str();
      _feature_cache[name] = feature;
      return feature;
    } catch (const MultipleResultsFound&) {
      // More than one row has this name: their ids are read in a second query and listed, so that
      // the message tells which rows clash.
      std::string ids;
      for (const auto& row :
           _db->execute(Select::columns({F["id"]}).where(F["name"] == Value(name)))) {
        const Value& id = row.at(0);
        ids += (ids.empty() ? "" : ", ") + (id.is_uuid() ? id.uuid_text() : id.str());
      }
      std::throw_with_nested(
          ApplicationException("MULTIPLE-FEATURES-FOUND",
                               "Multiple features found with name " + name + ". IDs: " + ids));
    }
  } catch (const ApplicationException&) {
    // Errors already in the application's form, such as the one just above, pass unchanged;
    // database errors become SQL-ERROR with the cause nested.
    throw;
  } catch (const DatabaseError& e) {
    std::throw_with_nested(ApplicationException("SQL-ERROR", "SQLAlchemyError: " + e.message));
  }
}

bool SQLAlchemyRegistryStore::is_feature(const std::string& name) {
  return get_feature(name) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Entity input map.

EntityInputFeatures SQLAlchemyRegistryStore::get_entity_input_features() {
  const TableDef& F = sqlm_feature_table();
  const TableDef& FC = sqlm_feature_computed_table();
  // The definition holds the function to filter by and the computed row the datatype, hence the
  // join on their common id.
  Select query = Select::columns({F["name"], FC["datatype"]})
                     .join(FC, FC["id"] == F["id"])
                     .where(F["function"].in(input_functions()));
  EntityInputFeatures entity_inputs;
  for (const auto& row : _db->execute(query)) {
    const Value& name = row.at(0);
    const Value& datatype = row.at(1);
    // A feature whose datatype is not stored cannot tell its entity and is left out.
    if (datatype.is_none())
      continue;
    // The entity is not read from a column but from the type rebuilt out of its stored text; types
    // without an entity, or with an empty one, are skipped.
    datamodel::TypePtr type = datamodel::deserialize_type(datatype.str());
    std::optional<std::string> entity = type->get_entity();
    if (!entity || entity->empty())
      continue;
    entity_inputs[*entity].push_back(name.str());
  }
  return entity_inputs;
}

// ---------------------------------------------------------------------------------------------
// Persisting.

FeatureResults SQLAlchemyRegistryStore::persist_features(LocalFeatures& features) {
  // Rows are about to change, and both cached features and cached misses could be out of date
  // afterwards.
  _clear_feature_cache();
  FeatureResults feature_results;

  // Stored named features with their dependency names.
  OrderedMap<std::vector<std::string>> named_features;
  for (const auto& [name, feature] : features.iter_full_closure()) {
    if (is_unnamed(name) || !feature || !is_stored_feature(*feature))
      continue;
    // The full dependency map is preferred; when it is empty, the direct dependencies stand in for
    // it.
    std::vector<std::string> deps = dict_keys(feature->dependencies_full);
    if (deps.empty())
      deps = dependency_keys(*feature);
    named_features.set(name, std::move(deps));
  }
  std::vector<FeatureName> unnamed_features;
  for (const auto& [name, feature] : features.iter_full_closure())
    if (is_unnamed(name))
      unnamed_features.push_back(name);
  const std::unordered_set<std::string> unnamed_set(unnamed_features.begin(),
                                                    unnamed_features.end());

  // Link every unnamed feature to the stored features that use it directly.
  OrderedMap<FeatureMap> unnamed_dependencies;
  OrderedMap<std::vector<std::string>> unnamed_dependencies_to_remove;
  for (const auto& [name, deps] : named_features) {
    FeatureMap current_unnamed_dependencies;
    for (const auto& dep : deps) {
      if (!features.contains(dep) || !unnamed_set.contains(dep))
        continue;
      FeaturePtr looked_up = features.at(dep);
      // The link carries a new feature made of name, function and parameters alone, not the
      // looked-up one with all it holds.
      datamodel::FeatureFields fields;
      fields.name = looked_up->name;
      fields.function = looked_up->function;
      fields.params = looked_up->params;
      current_unnamed_dependencies.set(looked_up->name, datamodel::create_feature_or_raise(fields));
      // Only the presence of an entry matters below: an unnamed feature that has one is linked,
      // and one without is refused.
      unnamed_dependencies_to_remove[dep].push_back(name);
    }
    unnamed_dependencies.set(name, std::move(current_unnamed_dependencies));
  }
  // An ordered set, so that the log and the error list the names in the same order on every run.
  std::set<std::string> not_linked;
  for (const auto& name : unnamed_features)
    if (!unnamed_dependencies_to_remove.contains(name))
      not_linked.insert(name);
  std::vector<std::string> not_linked_sorted(not_linked.begin(), not_linked.end());

  // What the linking saw, for the request's debug output.
  std::vector<std::string> unnamed_sorted = unnamed_features;
  std::sort(unnamed_sorted.begin(), unnamed_sorted.end());
  std::vector<std::string> named_sorted = named_features.keys();
  std::sort(named_sorted.begin(), named_sorted.end());
  Value named = Value::dict();
  for (const auto& name : named_sorted) {
    FeaturePtr f = features.at(name);
    named.as_dict().set(
        Value(name),
        Value::dict({{Value("function"), f->function ? Value(*f->function) : Value()},
                     {Value("dependencies"), text_list(dependency_keys(*f))},
                     {Value("dependencies_full"), text_list(dict_keys(f->dependencies_full))}}));
  }
  // Recorded before the refusal below, so that the debug output also shows the linking of a
  // request that fails because of it.
  shared::add_output_data("persist_deps_full_check",
                          Value::dict({{Value("unnamed_features"), text_list(unnamed_sorted)},
                                       {Value("not_linked"), text_list(not_linked_sorted)},
                                       {Value("named"), named}}),
                          {shared::DebugStage::REWRITES, shared::DebugLevel::DEBUG});

  // Checked before the write lock is taken: a request with a loose unnamed feature reaches no
  // table.
  if (!not_linked.empty()) {
    logger().error("Attempting to persist unnamed features",
                   {{"unnamed_features", text_list(not_linked_sorted)}});
    std::vector<std::string> unnamed_labels = readable_feature_names(not_linked_sorted, features);
    std::string message = render(TEMPLATE_UNNAMED, {{"labels", text_list(unnamed_labels)}});
    // Told at the first of them the request writes.
    std::vector<datamodel::Location> at = first_written_place(not_linked_sorted, features);
    throw UserException("CANNOT-PERSIST-UNNAMED-FEATURE", message,
                        at.empty() ? nullptr : shared::make_locations(std::move(at)));
  }

  persist_write_pass(features, unnamed_set, unnamed_dependencies, feature_results);
  return feature_results;
}

// Runs in three stages: write each stored feature and note its outcome, raise one error if any
// outcome is an error, then read the rows of the written features back. Results go into the
// caller's `feature_results`, which matter only when the pass returns normally.
void SQLAlchemyRegistryStore::persist_write_pass(LocalFeatures& features,
                                                 const std::unordered_set<std::string>& unnamed,
                                                 OrderedMap<FeatureMap>& unnamed_dependencies,
                                                 FeatureResults& feature_results) {
  const TableDef& F = sqlm_feature_table();
  const TableDef& FC = sqlm_feature_computed_table();
  auto count_of = [&](const TableDef& table, const std::string& id) {
    Value n = _db->scalar(Select::count(table).where(table["id"] == Value::uuid(id)));
    return n.is_none() ? 0 : n.as_int();
  };

  // A stored feature the batch reads was found before this pass took the write lock: another
  // writer may have dropped it since, its drop seeing no reader yet. Each is looked for again
  // under the lock, which then holds to the commit (a failure below ends the call).
  std::unordered_set<std::string> written;
  // Dependencies within the batch are not looked for in the table, since the feature read may be
  // written later in this same pass.
  for (const auto& [feature_name, feature] : features.iter_full_closure())
    if (!unnamed.contains(feature_name) && feature && is_stored_feature(*feature))
      written.insert(feature_name);
  // Remembers the dependencies already found, so that one read by many features of the batch is
  // queried once.
  std::unordered_set<std::string> found_stored;
  auto refuse_missing_reads = [&](const Feature& feature) {
    if (!feature.dependencies)
      return;
    for (const auto& [dependency, depth] : *feature.dependencies) {
      // Unnamed dependencies are passed over because they get no row in this pass; they travel
      // with the feature that uses them.
      if (is_unnamed(dependency) || written.contains(dependency) ||
          found_stored.contains(dependency))
        continue;
      Value n = _db->scalar(Select::count(F).where(F["name"] == Value(dependency)));
      if (!n.is_none() && n.as_int() > 0) {
        found_stored.insert(dependency);
        continue;
      }
      // Told at the place of the feature that reads, since the missing dependency is not what the
      // request writes.
      std::vector<datamodel::Location> at = first_written_place({feature.name}, features);
      throw UserException(
          "REGISTRY-FEATURE-MISSING",
          "Feature '" + dependency + "', which " + feature.name +
              " reads, was not found in the registry: it was dropped while this request was "
              "compiled. Nothing of the request is stored.",
          at.empty() ? nullptr : shared::make_locations(std::move(at)),
          Value::dict({{Value("feature_name"), Value(dependency)}}));
    }
  };

  // Stands before the loop because the first begin_write inside it may open the transaction.
  const ReadsUnderWriteLock lock(*_db);
  for (const auto& [feature_name, feature] : features.iter_full_closure()) {
    if (unnamed.contains(feature_name))
      continue;
    if (!feature || !is_stored_feature(*feature))
      continue;
    // The links are set before the feature's rows are built from it below; a feature without any
    // gets an empty map, which also replaces what it held before.
    feature->unnamed_dependencies = unnamed_dependencies.contains(feature_name)
                                        ? unnamed_dependencies.at(feature_name)
                                        : FeatureMap{};

    // The clash matters for UDF and MACRO features alone. The outcome is noted and the loop goes
    // on, so that one error can report all such features together.
    if ((feature->function == "UDF" || feature->function == "MACRO") &&
        datamodel::get_global_function_registry().get_function(feature_name, true, false)) {
      feature_results.set(feature_name, OUTCOME_ERROR_GLOBAL_FUNCTION);
      continue;
    }
    // Counts the parts of the dotted name: "a.b.c" has three and is accepted, "a.b" has two and is
    // refused with 1 as the number in the message, which counts the parts before the last.
    std::size_t parts = std::count(feature->name.begin(), feature->name.end(), '.') + 1;
    if (parts < 3) {
      feature_results.set(feature_name,
                          {STATUS_ERROR, fmt::format("Feature {} cannot be stored in this "
                                                     "namespace because {} is less than 2",
                                                     feature->name, parts - 1)});
      continue;
    }
    // Whether the feature exists is read under the write lock, so that no other writer changes
    // the answer before this one writes (a rollback of an earlier feature ended the last lock).
    try {
      _db->begin_write();
    } catch (const DatabaseError& e) {
      // The rollback ends the whole transaction, including features flushed earlier in this pass,
      // and the exception ends the pass.
      _db->rollback();
      logger().error("Database error while taking the write lock to persist a feature",
                     {{"feature_name", Value(feature_name)}, {"error", Value(e.message)}});
      std::throw_with_nested(ApplicationException("FEATURE-PERSIST-FAILED",
                                                  "Failed to persist feature '" + feature_name +
                                                      "' due to a database error: " + e.message));
    }
    refuse_missing_reads(*feature);
    std::int64_t expected_identity_map_count = 0;
    _check_session_integrity(feature_name, expected_identity_map_count);

    // Both rows are built before the existence check, because replacing compares the new datatype
    // with the stored one.
    RowPtr sqlm_feature = Feature_to_SQLMFeature(*feature);
    RowPtr sqlm_feature_computed = Feature_to_SQLMFeatureComputed(*feature, features);
    Value insert_mode = property_of(*feature, "mode_overwrite");

    // Existence goes by id in both tables, so the feature must have its id by now. A feature found
    // in one table only is damage this pass does not write over.
    bool feature_exists = count_of(F, *feature->id) > 0;
    bool feature_computed_exists = count_of(FC, *feature->id) > 0;
    if (feature_exists != feature_computed_exists)
      throw ApplicationException(
          "FEATURE-PERSIST-ROW-INCONSISTENT",
          fmt::format("Persisted feature row is inconsistent for '{}': SQLMFeature exists={}, "
                      "SQLMFeatureComputed exists={}. Repair the registry database or contact "
                      "support; this is not fixable from Quelm.",
                      feature_name, truth(feature_exists), truth(feature_computed_exists)));

    if (feature_exists) {
      // With IF NOT EXISTS an existing feature is a success that leaves its rows alone; in normal
      // mode it is an error, raised with the others after the loop.
      if (insert_mode.equals(Value(MODE_IF_NOT_EXISTS))) {
        feature_results.set(feature_name, OUTCOME_SKIPPED_EXISTS);
        continue;
      }
      if (insert_mode.equals(Value(MODE_NORMAL))) {
        feature_results.set(feature_name, OUTCOME_ERROR_EXISTS);
        continue;
      }
      if (insert_mode.equals(Value(MODE_OR_REPLACE))) {
        Value existing_datatype = _db->scalar(
            Select::columns({FC["datatype"]}).where(FC["id"] == Value::uuid(*feature->id)));
        const Value& new_datatype = sqlm_feature_computed->get("datatype");
        // The type of a stored feature must stay the same when it is replaced. A stored row
        // without a datatype has nothing to compare and takes the new one. Unlike the noted
        // outcomes, this ends the pass at once.
        if (!existing_datatype.is_none() && !existing_datatype.equals(new_datatype))
          throw UserException("REPLACE-FEATURE-TYPE-MISMATCH",
                              "Cannot replace feature " + feature_name +
                                  ": type would change from " + existing_datatype.str() + " to " +
                                  new_datatype.str() +
                                  ". Drop the feature first if you want to change its type.",
                              nullptr, Value::dict({{Value("feature_name"), Value(feature_name)}}));
        // The ids are already in the tables, so the rows are merged into the stored ones; adding
        // is for ids found in neither table.
        _db->merge(sqlm_feature);
        _db->merge(sqlm_feature_computed);
        feature_results.set(feature_name, OUTCOME_REPLACED);
      }
    } else {
      _db->add(sqlm_feature);
      _db->add(sqlm_feature_computed);
      feature_results.set(feature_name, OUTCOME_CREATED);
    }

    // Flushed feature by feature, so that a refusal by the database can be laid to the feature
    // that caused it and not to the batch.
    try {
      _db->flush();
    } catch (const IntegrityError& e) {
      // Also undoes the features flushed before this one in the transaction. Their outcomes still
      // read as created, but the error noted here makes the pass raise after the loop, so those
      // outcomes are not returned.
      _db->rollback();
      logger().error("IntegrityError while persisting feature",
                     {{"feature_name", Value(feature_name)}, {"error", Value(e.message)}});
      feature_results.set(feature_name, OUTCOME_ERROR_CONSTRAINT);
    } catch (const ProgrammingError& e) {
      // Unlike a constraint violation, this error and the unexpected ones below end the pass right
      // away, with the cause nested.
      _db->rollback();
      logger().error("ProgrammingError while persisting feature",
                     {{"feature_name", Value(feature_name)}, {"error", Value(e.message)}});
      std::throw_with_nested(ApplicationException("FEATURE-PERSIST-FAILED",
                                                  "Failed to persist feature '" + feature_name +
                                                      "' due to a database error: " + e.message));
    } catch (const std::exception& e) {
      _db->rollback();
      log_exception("Unexpected error while persisting feature",
                    {{"feature_name", Value(feature_name)}}, e);
      std::throw_with_nested(ApplicationException(
          "FEATURE-PERSIST-FAILED", "Failed to persist feature '" + feature_name +
                                        "' due to an unexpected error: " + error_text(e)));
    }
  }

  // One failed feature fails the whole request: the outcomes of the others are not returned, and
  // the error lists every failure under "causes".
  Value causes = causes_of(feature_results, STATUS_ERROR);
  if (causes.len() > 0) {
    std::string message =
        render(TEMPLATE_CREATE_ERRORS, {{"n", Value(static_cast<long long>(causes.len()))}});
    // Told at the first failed feature the request writes; the causes name each of them.
    std::vector<std::string> failed;
    // The names come in alphabetical order from the causes; the place to report is then chosen by
    // position in the request's text, not by that order.
    for (const Value& cause : causes.items())
      failed.push_back(cause.as_dict().get(Value("feature_name")).str());
    std::vector<datamodel::Location> at = first_written_place(failed, features);
    throw UserException("CREATE-FEATURES-ERRORS", message,
                        at.empty() ? nullptr : shared::make_locations(std::move(at)),
                        Value::dict({{Value("causes"), causes}}));
  }

  // Reads both rows of each created or replaced feature back by id. Skipped features are left out,
  // since nothing was written for them.
  std::vector<std::string> verification_failures;
  for (const auto& [feature_name, feature] : features.iter_full_closure()) {
    const FeatureOutcome* outcome = feature_results.find(feature_name);
    if (!outcome || (outcome->first != STATUS_CREATED && outcome->first != STATUS_REPLACED))
      continue;
    bool feature_exists = count_of(F, *feature->id) > 0;
    bool feature_computed_exists = count_of(FC, *feature->id) > 0;
    if (!feature_exists || !feature_computed_exists)
      verification_failures.push_back(fmt::format(
          "{}: reported as {} but feature_exists={}, feature_computed_exists={}", feature_name,
          outcome->first, truth(feature_exists), truth(feature_computed_exists)));
  }
  if (!verification_failures.empty()) {
    // Rolled back before raising, so that a batch of which some rows are missing cannot be
    // committed by the caller.
    _db->rollback();
    Value failures = text_list(verification_failures);
    logger().error(
        "Feature persistence verification failed - this may indicate a session integrity issue",
        {{"failures", failures},
         {"feature_results", results_value(feature_results)},
         {"identity_map_count", Value(static_cast<long long>(_db->identity_map_count()))}});
    throw ApplicationException("FEATURE-PERSIST-VERIFICATION-FAILED",
                               "Features were reported as persisted but verification failed: " +
                                   failures.repr());
  }
}

namespace {

// The computed row of the named feature; null when the feature or its computed row is missing.
RowPtr computed_row_of(Session& db, const std::string& name) {
  const TableDef& F = sqlm_feature_table();
  const TableDef& FC = sqlm_feature_computed_table();
  // Takes the first row of that name without asking whether there are more, unlike get_feature,
  // which reports duplicates.
  RowPtr feature = db.first(Select::rows(F).where(F["name"] == Value(name)).limit(1));
  if (!feature)
    return nullptr;
  return db.first(Select::rows(FC).where(FC["id"] == feature->get("id")).limit(1));
}

} // namespace

// Puts the given map in place of the stored one rather than merging them, so the caller passes all
// dependencies with their depths. A feature that is not stored is passed over without an error.
void SQLAlchemyRegistryStore::refresh_dependencies(
    const std::string& name, const datamodel::OrderedMap<std::int64_t>& dependencies) {
  _clear_feature_cache();
  const ReadsUnderWriteLock lock(*_db);
  _db->begin_write();
  RowPtr computed = computed_row_of(*_db, name);
  if (!computed)
    return;
  Value map = Value::dict();
  for (const auto& [dependency, depth] : dependencies)
    map.as_dict().set(Value(dependency), Value(static_cast<long long>(depth)));
  computed->set("dependencies", map);
  _db->flush();
}

// Sets one key of the computed row's properties and keeps the rest. A feature that is not stored
// is passed over without an error.
void SQLAlchemyRegistryStore::refresh_computed_property(const std::string& name,
                                                        const std::string& key,
                                                        const Value& value) {
  _clear_feature_cache();
  const ReadsUnderWriteLock lock(*_db);
  _db->begin_write();
  RowPtr computed = computed_row_of(*_db, name);
  if (!computed)
    return;
  // A new map, so that the row is seen changed and the stored one is not edited in place.
  Value properties = Value::dict();
  // When the row holds no mapping yet, the new one starts empty and ends with just this key.
  if (const Value& stored = computed->get("properties"); stored.is_dict()) {
    const auto entries = stored.as_dict().entries();
    for (const auto& [k, v] : entries)
      properties.as_dict().set(k, v);
  }
  // Set after the stored entries are copied, so that the new value wins over an old one under the
  // same key.
  properties.as_dict().set(Value(key), value);
  computed->set("properties", properties);
  _db->flush();
}

// ---------------------------------------------------------------------------------------------
// Dropping.

UserException drop_dependency_refusal(const std::vector<std::string>& readers) {
  // Returns the error instead of throwing it, so that the caller decides when to raise it.
  return UserException("DROP-FEATURE-DEPENDENCY",
                       render(TEMPLATE_DROP_DEPENDENCY, {{"names", text_list(readers)}}));
}

void SQLAlchemyRegistryStore::check_not_read(const std::vector<std::string>& names) {
  std::set<std::string> downstream_dependencies;
  for (auto& d : get_downstream_of_any(names))
    downstream_dependencies.insert(std::move(d));
  // Features dropped together do not block each other: if b reads a, dropping both passes, but a
  // further reader c of either still stops the drop.
  for (const auto& name : names)
    downstream_dependencies.erase(name);
  if (!downstream_dependencies.empty())
    throw drop_dependency_refusal(
        std::vector<std::string>(downstream_dependencies.begin(), downstream_dependencies.end()));
}

// Outcomes fall into two kinds: a missing feature without IF EXISTS makes the whole call raise
// after the loop, while a feature whose drop failed in the database is returned with an error
// outcome for the caller to read. Passing false for `check_readers` leaves the question of readers
// to the caller.
FeatureResults SQLAlchemyRegistryStore::drop_features(const FeatureRequests& features,
                                                      bool check_readers) {
  _clear_feature_cache();
  FeatureResults feature_results;
  const TableDef& F = sqlm_feature_table();
  const TableDef& FC = sqlm_feature_computed_table();

  // What exists and what depends on it is read under the write lock, so that no other writer
  // changes it before this one deletes.
  const ReadsUnderWriteLock lock(*_db);
  _db->begin_write();
  if (check_readers) {
    std::vector<std::string> names;
    for (const auto& [name, options] : features)
      names.push_back(name);
    // Done for all names before the first deletion, so that a refusal finds nothing written and
    // the guard above can end the transaction.
    check_not_read(names);
  }

  for (const auto& [name, options] : features) {
    try {
      _db->begin_write(); // again after a failed feature's rollback
      RowPtr feature = _db->first(Select::rows(F).where(F["name"] == Value(name)).limit(1));
      if (feature) {
        RowPtr computed =
            _db->first(Select::rows(FC).where(FC["id"] == feature->get("id")).limit(1));
        // A definition without a computed row can still be dropped.
        if (computed)
          _db->remove(computed);
        _db->remove(feature);
        feature_results.set(name, OUTCOME_DELETED);
        // Sends the deletion now, so that an error of the database falls into this feature's
        // handler and not into a later one's.
        _db->flush();
      } else if (if_exists_of(options)) {
        feature_results.set(name, OUTCOME_SKIPPED_NOT_EXISTS);
        continue;
      } else {
        feature_results.set(name, OUTCOME_NOT_FOUND);
        _db->flush();
      }
    } catch (const std::exception& e) {
      _db->rollback();
      log_exception("Error while dropping feature", {{"feature_name", Value(name)}}, e);
      feature_results.set(name, OUTCOME_ERROR_DROP);
    }
  }

  // Only the features that were not found are collected here; error outcomes are not part of this
  // report.
  Value causes = causes_of(feature_results, STATUS_NOT_FOUND);
  if (causes.len() > 0)
    throw UserException(
        "DROP-FEATURE-ERRORS",
        render(TEMPLATE_DROP_ERRORS, {{"n", Value(static_cast<long long>(causes.len()))}}), nullptr,
        Value::dict({{Value("causes"), causes}}));
  return feature_results;
}

// ---------------------------------------------------------------------------------------------
// Altering.

namespace {

// The properties an alteration sets, each lower-cased with its value as stored; the first that
// cannot be set fails the whole alteration.
std::vector<std::pair<std::string, std::string>>
checked_alterations(const std::string& feature_name, const Value& alterations) {
  // Collects the changes instead of applying them, so the caller can check all of them before it
  // touches a row.
  std::vector<std::pair<std::string, std::string>> out;
  const auto entries = alterations.as_dict().entries();
  for (const auto& [key, v] : entries) {
    std::string property_name = key.as_str();
    for (auto& c : property_name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string property_value = v.as_str();
    // The value is a text literal as written, with or without its enclosing quotes: a doubled
    // quote inside stands for one quote of the text.
    if (property_value.size() >= 2 && property_value.front() == '\'' &&
        property_value.back() == '\'')
      property_value = property_value.substr(1, property_value.size() - 2);
    // Runs after the enclosing quotes are gone: 'it''s' is first cut to it''s and then becomes
    // it's.
    std::string text;
    for (std::size_t i = 0; i < property_value.size(); ++i) {
      text += property_value[i];
      // The first quote of a pair has just been copied and this steps over the second, so four
      // quotes in a row give two; a lone quote stays.
      if (property_value[i] == '\'' && i + 1 < property_value.size() &&
          property_value[i + 1] == '\'')
        ++i;
    }
    property_value = std::move(text);
    if (property_name == "status") {
      // A stored status is read back as a member of the status list: any other text would
      // leave the feature unreadable. A member is taken in any case and stored by its name.
      const std::string upper = value::str_upper(property_value);
      if (!shared::try_from_value<shared::FeatureStatusEnum>(upper)) {
        std::string members;
        for (const auto member : shared::enum_members<shared::FeatureStatusEnum>())
          members += (members.empty() ? "" : ", ") + std::string(shared::member_name(member));
        // The message shows the status as the user wrote it, not in upper case, next to the list
        // of valid members.
        throw UserException("INVALID-FEATURE-STATUS",
                            "Status '" + property_value + "' of feature '" + feature_name +
                                "' is not a feature status. Valid statuses are: " + members + ".");
      }
      property_value = upper;
    } else if (property_name != "description" && property_name != "position_info") {
      logger().error("Invalid property for ALTER FEATURE", {{"property_name", Value(property_name)},
                                                            {"feature_name", Value(feature_name)}});
      throw UserException("INVALID-FEATURE-PROPERTY",
                          "Property '" + property_name +
                              "' cannot be altered. Valid properties are: description, status.");
    }
    out.emplace_back(std::move(property_name), std::move(property_value));
  }
  return out;
}

} // namespace

// Runs the same checks with no store and no row and drops the result, so that a bad alteration can
// be refused early. A value that is not a mapping is left unchecked.
void check_alterations(const std::string& feature_name, const Value& alterations) {
  if (alterations.is_dict())
    (void)checked_alterations(feature_name, alterations);
}

// Each entry goes through two steps: its properties are checked, set and flushed, and then, if
// that worked, its positions are applied. Entries not found raise one error at the end; failed
// ones come back as error outcomes.
FeatureResults SQLAlchemyRegistryStore::alter_features(const FeatureRequests& features) {
  _clear_feature_cache();
  // Every entry is checked before the first is carried out, so that a malformed request changes
  // nothing (the position step of an earlier entry would otherwise have committed it).
  for (const auto& [feature_name, details] : features)
    if (!details.is_dict())
      throw ApplicationException("ALTER-REQUEST-NOT-A-MAPPING",
                                 "The ALTER FEATURE request for '" + feature_name +
                                     "' must be a mapping, not " +
                                     std::string(details.type_name()));
  FeatureResults feature_results;
  const TableDef& F = sqlm_feature_table();

  const ReadsUnderWriteLock lock(*_db);
  // The entries of this call altered and not yet committed: a rollback undoes them too.
  std::vector<std::string> altered_uncommitted;
  for (const auto& [feature_name, details] : features) {
    // An entry may have no alterations: the empty mapping changes no property, yet the feature
    // counts as altered and so still reaches its position step.
    Value alterations = details.as_dict().get(Value("alterations"), Value::dict());
    bool altered = false;
    try {
      // The feature is read under the write lock: no other writer changes it before this one.
      _db->begin_write();
      RowPtr feature = _db->first(Select::rows(F).where(F["name"] == Value(feature_name)).limit(1));
      if (feature) {
        // Every property is checked before the first is set: a refused one leaves the row as
        // it was, and needs no rollback of the entries before it.
        std::vector<std::pair<std::string, std::string>> changes;
        try {
          // This inner handler keeps a refused property away from the outer one, whose rollback
          // would also undo the entries altered before.
          changes = checked_alterations(feature_name, alterations);
        } catch (const std::exception& e) {
          log_exception("Error while altering feature", {{"feature_name", Value(feature_name)}}, e);
          feature_results.set(feature_name, OUTCOME_ERROR_ALTER);
          continue;
        }
        // position_info is a key inside the meta mapping, while the other properties are columns
        // of the row itself.
        for (const auto& [property_name, property_value] : changes) {
          if (property_name == "position_info")
            feature->at("meta").setitem(Value("position_info"), Value(property_value));
          else
            feature->set(property_name, Value(property_value));
        }
        feature_results.set(feature_name, OUTCOME_ALTERED);
        altered = true;
      } else if (if_exists_of(details)) {
        feature_results.set(feature_name, OUTCOME_SKIPPED_NOT_EXISTS);
        continue;
      } else {
        feature_results.set(feature_name, OUTCOME_NOT_FOUND);
      }
      // Flushed within the try, so that a change refused by the database turns this entry's
      // outcome from altered into an error.
      _db->flush();
    } catch (const std::exception& e) {
      _db->rollback();
      log_exception("Error while altering feature", {{"feature_name", Value(feature_name)}}, e);
      feature_results.set(feature_name, OUTCOME_ERROR_ALTER);
      // The rollback took the earlier changes of this call with it, so their outcomes are
      // corrected to match. The list is then emptied, as nothing of it is left to undo.
      for (const auto& earlier : altered_uncommitted)
        feature_results.set(earlier, OUTCOME_ERROR_ALTER);
      altered_uncommitted.clear();
      continue;
    }
    if (!altered)
      continue;
    // Noted before the position step, which either succeeds or raises and ends the whole call.
    altered_uncommitted.push_back(feature_name);
    // A feature that is not stored, or whose alteration failed, is not moved: its outcome says
    // what became of the statement.
    apply_positions(feature_name, details, feature_results);
  }

  std::vector<std::string> feature_names;
  for (const auto& [name, outcome] : feature_results)
    if (outcome.first == STATUS_NOT_FOUND)
      feature_names.push_back(name);
  // Error outcomes go back to the caller here without an exception; only missing features make the
  // call raise.
  if (feature_names.empty())
    return feature_results;
  logger().error("ALTER FEATURE failed - features not found",
                 {{"features", text_list(feature_names)}});
  std::string joined;
  for (const auto& name : feature_names)
    joined += (joined.empty() ? "" : ", ") + name;
  throw UserException("ALTER-FEATURES-NOT-FOUND",
                      "Cannot alter features that do not exist: " + joined);
}

// The position step of one request entry: larger positions come first, only positions above 0
// are placed, none hides; a move writes only the moved feature's position.
void SQLAlchemyRegistryStore::apply_positions(const std::string& feature_name, const Value& details,
                                              FeatureResults& feature_results) {
  Value positions =
      details.is_dict() ? details.as_dict().get(Value("positions"), Value::list()) : Value::list();
  // Without positions the entry keeps the outcome its alteration gave it.
  if (!positions.truthy())
    return;
  std::optional<std::string> ns = shared::get_namespace(std::string_view(feature_name)).first;
  const TableDef& F = sqlm_feature_table();
  const Column position = F["position"];
  // Neighbours are sought among names that start with the namespace and a dot, so that each
  // namespace has an order of its own.
  const Condition filter_namespace = F["name"].starts_with((ns ? *ns : std::string("None")) + ".");

  // Gives the one position that comes first in the given order among those that meet the extra
  // condition, or none when there is no such row.
  auto read_one = [&](const Condition& extra, const OrderTerm& order) {
    return _db->scalar(
        Select::columns({position}).where(filter_namespace && extra).order_by(order).limit(1));
  };
  // Zero counts the same as no position, since only positions above 0 are placed.
  auto none_or_zero = [](const Value& v) { return v.is_none() || v.as_float() == 0.0; };
  // The reference feature is looked for in the same namespace, must match exactly one row and must
  // have a position; otherwise the whole step fails.
  auto ref_position = [&](const Value& parameter) {
    std::string ref_feature = parameter.is_none() ? "None" : parameter.str();
    auto rows = _db->execute(
        Select::columns({position}).where(filter_namespace && F["name"] == Value(ref_feature)));
    if (rows.empty())
      throw InvalidRequestError("NO-RESULT-FOUND", "No row was found when one was required");
    if (rows.size() > 1)
      throw MultipleResultsFound();
    if (rows[0][0].is_none())
      throw UserException("FEATURE-ALTER-POSITION-REF",
                          "Reference feature '" + ref_feature + "' has no position");
    return rows[0][0].as_float();
  };

  try {
    // The positions around the new one are read under the write lock, so that no other writer
    // takes the same place meanwhile.
    _db->begin_write();
    for (const Value& entry : positions.iterate()) {
      Value::List items = entry.iterate();
      std::string action = items.at(0).str();
      Value parameter = items.size() > 1 ? items[1] : Value();
      Value new_position;
      // One above the highest position, since larger ones come first: 4 gives 5, and a namespace
      // with nothing placed gives 1.
      if (action == "FIRST") {
        Value max_position = read_one(Condition(), position.desc());
        new_position = none_or_zero(max_position) ? Value(1) : Value(max_position.as_float() + 1);
      } else if (action == "LAST") {
        // Half the smallest position above 0 stays above 0 and below all others: 0.5 gives 0.25.
        // With nothing placed, 2 / 2 gives 1.
        Value min_positive = read_one(position > Value(0), position.asc());
        new_position = Value((min_positive.is_none() ? 2.0 : min_positive.as_float()) / 2);
      } else if (action == "AFTER") {
        // Halfway to the next lower position: after 3 with 2 below it gives 2.5. With nothing
        // below, 0 is the other end, and 3 gives 1.5.
        double ref = ref_position(parameter);
        Value next_lower = read_one(position < Value(ref), position.desc());
        new_position = Value((ref + (none_or_zero(next_lower) ? 0.0 : next_lower.as_float())) / 2);
      } else if (action == "BEFORE") {
        // Halfway to the next higher position: before 3 with 4 above it gives 3.5. With nothing
        // above, twice the reference is the other end: (3 + 6) / 2 = 4.5.
        double ref = ref_position(parameter);
        Value next_higher = read_one(position > Value(ref), position.asc());
        new_position =
            Value((ref + (none_or_zero(next_higher) ? ref * 2 : next_higher.as_float())) / 2);
      } else if (action == "ABSOLUTE" || action == "POSITION") {
        std::int64_t abs_position = place_number(parameter);
        if (abs_position < 0)
          throw value::ValueError("place number must not be negative: " + parameter.repr());
        // Reads one position more than the place number, so that the neighbour behind that place
        // is there too if it exists.
        auto rows = _db->execute(Select::columns({position})
                                     .where(filter_namespace && position > Value(0))
                                     .order_by(position.desc())
                                     .limit(abs_position + 1));
        std::vector<double> sorted_positions;
        for (const auto& r : rows)
          sorted_positions.push_back(r[0].as_float());
        auto count = static_cast<std::int64_t>(sorted_positions.size());
        // A place beyond the end goes behind the last one: positions 4, 2, 1 and place 5 give 1 /
        // 2 = 0.5; an empty namespace gives 1.
        if (abs_position > count) {
          new_position = count == 0 ? Value(1) : Value(sorted_positions.back() / 2);
        } else if (abs_position >= 1) {
          // Goes between the feature at that place and the next: with 4, 2, 1, place 1 gives (4 +
          // 2) / 2 = 3. At the last place the other end is 0, so place 3 gives 0.5.
          double next = abs_position < count ? sorted_positions[abs_position] : 0.0;
          new_position = Value((sorted_positions[abs_position - 1] + next) / 2);
        } else {
          if (sorted_positions.empty())
            throw value::IndexError("list index out of range");
          new_position = Value((sorted_positions[0] + sorted_positions[0]) / 2);
        }
      }
      // Replaces the "altered" outcome with the new position. With several entries for one
      // feature, the outcome of the last one stays.
      feature_results.set(feature_name, {STATUS_NEW_POSITION, new_position.str()});
      _update_position(feature_name, new_position.is_none()
                                         ? std::nullopt
                                         : std::optional<double>(new_position.as_float()));
    }
    // Part of the request's one transaction: the feature DDL action commits it, or rolls it back
    // under EXPLAIN.
    _db->flush();
  } catch (const std::exception& e) {
    // Undoes everything in the transaction, the property changes of this and earlier entries
    // included; the exception raised below ends alter_features, so no outcome contradicts that.
    _db->rollback();
    log_exception("Error while altering feature position", {{"feature_name", Value(feature_name)}},
                  e);
    std::throw_with_nested(UserException("FEATURE-ALTER-POSITION-FAILED",
                                         "Failed to alter feature '" + feature_name + "'."));
  }
}

// The missing-feature diagnostic asks the request's store what the failed lookup asked.
void install_registry_debug_views() {
  // The views look the store up each time they are called, not when they are installed, so they
  // answer from whichever store is in scope then.
  shared::install_debug_views([](shared::DebugViews& v) {
    v.registry_in_scope = [] { return registry_store_in_scope() != nullptr; };
    v.stored_feature_name = [](const std::string& name) -> std::optional<std::string> {
      const std::shared_ptr<SQLAlchemyRegistryStore> store = registry_store_in_scope();
      if (!store)
        return std::nullopt;
      // Goes through the same cached lookup as the request itself, so a name that has just been
      // missed is answered without a new query.
      const datamodel::FeaturePtr found = store->get_feature(name);
      return found ? std::optional<std::string>(found->name) : std::nullopt;
    };
  });
}

namespace {
// Exists for its side effect: its initialiser runs the installation as the program loads, and the
// comma expression supplies the value.
const bool kRegistryViewsInstalled = (install_registry_debug_views(), true);
} // namespace

} // namespace tarnvale::registry
