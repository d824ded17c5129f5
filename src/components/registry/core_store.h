// The registry store base: reads, persists, alters and drops stored features over one session
// of the row mapper, and reports what it did with each feature of a batch as a per-feature
// outcome (status, message).
//
// A store of a database kind derives from it and supplies the three dialect hooks
// (`get_downstream_of`, `_update_position`, `_check_session_integrity`); the base versions fail
// with NotImplementedError. Persisting, altering and dropping never commit: the caller ends the
// transaction. Calls on one store must not overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/registry/row_mapper.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/expr_and_features/ordered_map.h"
#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::registry {

using datamodel::FeatureName;

// (status, message).
using FeatureOutcome = std::pair<std::string, std::string>;
// Feature name -> outcome, in the order the names were first recorded.
using FeatureResults = datamodel::OrderedMap<FeatureOutcome>;
// Feature name -> request entry (a dict: "if_exists", "alterations", "positions").
using FeatureRequests = datamodel::OrderedMap<value::Value>;
// Entity name -> names of its persisted input features.
using EntityInputFeatures = datamodel::OrderedMap<std::vector<FeatureName>>;

// The refusal "DROP-FEATURE-DEPENDENCY" of a drop that the features `readers` still read.
shared::UserException drop_dependency_refusal(const std::vector<std::string>& readers);

// Outcome statuses.
inline constexpr const char* STATUS_CREATED = "CREATED";
inline constexpr const char* STATUS_REPLACED = "REPLACED";
inline constexpr const char* STATUS_SKIPPED = "SKIPPED";
inline constexpr const char* STATUS_ERROR = "ERROR";
inline constexpr const char* STATUS_DELETED = "DELETED";
inline constexpr const char* STATUS_NOT_FOUND = "NOT_FOUND";
inline constexpr const char* STATUS_ALTERED = "ALTERED";
inline constexpr const char* STATUS_NEW_POSITION = "NEW_POSITION";

// Fixed outcomes.
extern const FeatureOutcome OUTCOME_CREATED;          // "Feature created as not exists"
extern const FeatureOutcome OUTCOME_REPLACED;         // "Feature was replaced"
extern const FeatureOutcome OUTCOME_SKIPPED_EXISTS;   // "Feature skipped as already exists"
extern const FeatureOutcome OUTCOME_ERROR_EXISTS;     // "Feature raised error as already exists"
extern const FeatureOutcome OUTCOME_ERROR_CONSTRAINT; // "Database constraint violation occurred"
extern const FeatureOutcome OUTCOME_ERROR_GLOBAL_FUNCTION;
extern const FeatureOutcome OUTCOME_DELETED;            // "Feature successfully deleted"
extern const FeatureOutcome OUTCOME_SKIPPED_NOT_EXISTS; // "Feature skipped as not exists"
extern const FeatureOutcome OUTCOME_NOT_FOUND;          // "Feature not found"
extern const FeatureOutcome OUTCOME_ERROR_DROP;         // "Failed to drop feature"
extern const FeatureOutcome OUTCOME_ALTERED;            // "Feature successfully altered"
extern const FeatureOutcome OUTCOME_ERROR_ALTER;        // "Failed to alter feature"

// Insert modes (property "mode_overwrite") and the persisted mode (property "mode_temporary").
inline constexpr const char* MODE_IF_NOT_EXISTS = "IF_NOT_EXISTS";
inline constexpr const char* MODE_NORMAL = "NORMAL";
inline constexpr const char* MODE_OR_REPLACE = "OR_REPLACE";
inline constexpr const char* MODE_PERSISTENT = "PERSISTENT";
inline constexpr std::int64_t DEFAULT_MAX_DEPTH = 99;

class SQLAlchemyRegistryStore : public value::Object {
public:
  // Keeps the session as it is; runs no query.
  explicit SQLAlchemyRegistryStore(std::shared_ptr<Session> session);
  ~SQLAlchemyRegistryStore() override = default;

  virtual void _clear_feature_cache();
  // The stored feature of a name, or null; found features and misses are cached.
  // ApplicationException "MULTIPLE-FEATURES-FOUND" or "SQL-ERROR".
  virtual datamodel::FeaturePtr get_feature(const std::string& name);
  virtual bool is_feature(const std::string& name);
  virtual EntityInputFeatures get_entity_input_features();
  virtual FeatureResults persist_features(datamodel::LocalFeatures& features);
  // `check_readers` false leaves the refusal of a name other stored features still read to
  // `check_not_read`, for a request that writes some of those readers again after its drops.
  virtual FeatureResults drop_features(const FeatureRequests& features, bool check_readers = true);
  // UserException "DROP-FEATURE-DEPENDENCY" when a stored feature not among `names` reads one of
  // them; reads the session's open transaction.
  void check_not_read(const std::vector<std::string>& names);
  // A request entry that is not a mapping: ApplicationException "ALTER-REQUEST-NOT-A-MAPPING",
  // before any entry is carried out.
  virtual FeatureResults alter_features(const FeatureRequests& features);

  // Writes the dependency map of a stored feature again (each feature it reads, at its depth),
  // flushed and not committed; a name the registry does not hold changes nothing.
  virtual void refresh_dependencies(const std::string& name,
                                    const datamodel::OrderedMap<std::int64_t>& dependencies);

  // Writes the entry `key` of a stored feature's computed properties again, keeping the others,
  // flushed and not committed; a name the registry does not hold changes nothing.
  virtual void refresh_computed_property(const std::string& name, const std::string& key,
                                         const value::Value& value);

  // Dialect hooks.
  virtual std::vector<std::string> get_downstream_of(const std::string& name,
                                                     std::int64_t max_depth = DEFAULT_MAX_DEPTH);
  // The stored features that read any of `names`, each once, in the order the store finds them:
  // what `get_downstream_of` finds for each name together. A store of a database kind may find
  // them in one pass over its rows; this one asks `get_downstream_of` name by name.
  virtual std::vector<std::string>
  get_downstream_of_any(const std::vector<std::string>& names,
                        std::int64_t max_depth = DEFAULT_MAX_DEPTH);
  virtual void _update_position(const std::string& feature_name,
                                std::optional<double> new_position);
  virtual void _check_session_integrity(const std::string& feature_name,
                                        std::int64_t expected_identity_map_count);

  virtual void flush();
  virtual void commit();
  virtual void rollback();

  const std::shared_ptr<Session>& session() const { return _db; }
  const std::map<std::string, datamodel::FeaturePtr>& feature_cache() const {
    return _feature_cache;
  }

  std::string type_name() const override { return "SQLAlchemyRegistryStore"; }

protected:
  std::shared_ptr<Session> _db;
  // Name -> feature found, or null for a remembered miss.
  std::map<std::string, datamodel::FeaturePtr> _feature_cache;

private:
  void persist_write_pass(datamodel::LocalFeatures& features,
                          const std::unordered_set<std::string>& unnamed,
                          datamodel::OrderedMap<datamodel::FeatureMap>& unnamed_dependencies,
                          FeatureResults& feature_results);
  void apply_positions(const std::string& feature_name, const value::Value& details,
                       FeatureResults& feature_results);
};

// Refuses what an alteration cannot store, before anything is written: UserException
// "INVALID-FEATURE-PROPERTY" for a property no ALTER sets, "INVALID-FEATURE-STATUS" for a status
// that is no feature status. `alter_features` reports the same alteration as failed.
void check_alterations(const std::string& feature_name, const value::Value& alterations);

// The store installed for the request with `registry_store_scope`, or null when none is (or
// when what is installed is no registry store).
std::shared_ptr<SQLAlchemyRegistryStore> registry_store_in_scope();

// Reaches the engine store inside a value that the host installed in its own wrapping (a host
// object holding an engine store); null for anything else. Installed by the host boundary.
using RegistryStoreUnwrap =
    std::function<std::shared_ptr<SQLAlchemyRegistryStore>(const value::Value& installed)>;
void set_registry_store_unwrap(RegistryStoreUnwrap unwrap);

// Installs the registry lookups of the missing-feature diagnostic (done at load).
void install_registry_debug_views();

} // namespace tarnvale::registry
