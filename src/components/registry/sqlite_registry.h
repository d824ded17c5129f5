// The registry store over one local SQLite file, in WAL journal mode so that read-only readers
// of the file (the request pipeline's DuckDB attachment) see the last committed state while the
// store writes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "components/registry/core_store.h"
#include "components/registry/row_mapper.h"

namespace tarnvale::registry {

inline constexpr const char* DEFAULT_REGISTRY_DB_PATH = "~/.tarnvale/registry.db";

// A leading "~" (or "~user") expanded to the home directory, made absolute against the current
// directory and resolved through symbolic links and "..", without requiring the file to exist.
std::filesystem::path resolve_registry_path(const std::filesystem::path& db_path);

class SQLiteRegistryStore : public SQLAlchemyRegistryStore {
public:
  // Creates the parent directories and the tables that are missing; the file is created when it
  // does not exist. Errors of the file system and of the database pass on unchanged.
  explicit SQLiteRegistryStore(const std::filesystem::path& db_path = DEFAULT_REGISTRY_DB_PATH,
                               EngineOptions options = {});
  ~SQLiteRegistryStore() override;

  std::vector<std::string> get_downstream_of(const std::string& name,
                                             std::int64_t max_depth = DEFAULT_MAX_DEPTH) override;
  // One pass over the stored dependency maps, whatever the number of names.
  std::vector<std::string>
  get_downstream_of_any(const std::vector<std::string>& names,
                        std::int64_t max_depth = DEFAULT_MAX_DEPTH) override;
  void _update_position(const std::string& feature_name,
                        std::optional<double> new_position) override;
  void _check_session_integrity(const std::string& feature_name,
                                std::int64_t expected_identity_map_count) override;

  // Ends what is open without committing and closes the pooled connections; a later use opens
  // a fresh connection.
  void close();

  const std::shared_ptr<SqliteEngine>& engine() const { return _engine; }

  std::string type_name() const override { return "SQLiteRegistryStore"; }
  std::optional<value::Value> getattr(std::string_view name) const override;

  std::string db_path; // absolute and resolved

private:
  struct Parts;
  static Parts build(const std::filesystem::path& db_path, EngineOptions options);
  explicit SQLiteRegistryStore(Parts parts);
  std::shared_ptr<SqliteEngine> _engine;
};

} // namespace tarnvale::registry
