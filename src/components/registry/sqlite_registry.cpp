#include "components/registry/sqlite_registry.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "components/registry/registry_rows.h"
#include "value/json.h"

namespace tarnvale::registry {

using value::Value;

namespace {

std::string home_of(const std::string& user) {
  if (user.empty()) {
    if (const char* home = std::getenv("HOME"); home && *home)
      return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
      return pw->pw_dir;
    throw value::PyError("RuntimeError", "Could not determine home directory.");
  }
  if (const passwd* pw = getpwnam(user.c_str()); pw && pw->pw_dir)
    return pw->pw_dir;
  throw value::PyError("RuntimeError", "Could not determine home directory for user " + user);
}

// A dependency depth as an integer: floats truncate, booleans count 1 or 0, texts are read as
// decimal integers.
std::int64_t depth_of(const Value& v) {
  return value::to_int(v).as_int();
}

} // namespace

std::filesystem::path resolve_registry_path(const std::filesystem::path& db_path) {
  std::string text = db_path.string();
  if (text.starts_with("~")) {
    auto slash = text.find('/');
    std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : text.substr(slash);
    text = home_of(user) + rest;
  }
  return std::filesystem::weakly_canonical(std::filesystem::absolute(text));
}

struct SQLiteRegistryStore::Parts {
  std::string resolved;
  std::shared_ptr<SqliteEngine> engine;
  std::shared_ptr<Session> session;
};

SQLiteRegistryStore::SQLiteRegistryStore(const std::filesystem::path& db_path,
                                         EngineOptions options)
    : SQLiteRegistryStore(build(db_path, options)) {}

SQLiteRegistryStore::SQLiteRegistryStore(Parts parts)
    : SQLAlchemyRegistryStore(std::move(parts.session)) {
  _engine = std::move(parts.engine);
  db_path = std::move(parts.resolved);
}

SQLiteRegistryStore::Parts SQLiteRegistryStore::build(const std::filesystem::path& db_path,
                                                      EngineOptions options) {
  std::filesystem::path resolved = resolve_registry_path(db_path);
  std::filesystem::create_directories(resolved.parent_path());
  auto engine = std::make_shared<SqliteEngine>(resolved.string(), options);
  engine->create_tables({&sqlm_feature_table(), &sqlm_feature_computed_table()});
  auto session = std::make_shared<Session>(engine);
  return {resolved.string(), std::move(engine), std::move(session)};
}

SQLiteRegistryStore::~SQLiteRegistryStore() {
  try {
    close();
  } catch (...) { // a destructor cannot report; close() does
  }
}

void SQLiteRegistryStore::close() {
  _db->close();
  _engine->dispose();
}

std::optional<Value> SQLiteRegistryStore::getattr(std::string_view name) const {
  if (name == "db_path")
    return Value(db_path);
  return std::nullopt;
}

std::vector<std::string> SQLiteRegistryStore::get_downstream_of(const std::string& name,
                                                                std::int64_t max_depth) {
  return get_downstream_of_any({name}, max_depth);
}

std::vector<std::string>
SQLiteRegistryStore::get_downstream_of_any(const std::vector<std::string>& names,
                                           std::int64_t max_depth) {
  const TableDef& F = sqlm_feature_table();
  const TableDef& FC = sqlm_feature_computed_table();
  auto rows = _db->execute(Select::columns({FC["id"], FC["dependencies"]}));
  // A feature reads a name when its map holds it no deeper than `max_depth` below its deepest
  // dependency; each feature is listed once, whichever of the names it reads.
  const std::unordered_set<std::string_view> read(names.begin(), names.end());
  std::vector<Value> downstream_ids;
  for (const auto& row : rows) {
    Value deps = row.at(1);
    if (deps.is_none())
      continue;
    if (deps.is_str())
      deps = value::json_loads(deps.as_str());
    // A map is all the persisting logic ever writes; any other value cannot list a dependency.
    if (!deps.is_dict() || deps.as_dict().empty())
      continue;
    const auto entries = deps.as_dict().entries();
    // The deepest depth is read only of a map that holds one of the names.
    std::optional<std::int64_t> max_dep_depth;
    for (const auto& [key, depth] : entries) {
      if (!key.is_str() || !read.contains(key.as_str()))
        continue;
      const std::int64_t ref_depth = depth_of(depth);
      if (!max_dep_depth) {
        max_dep_depth = ref_depth;
        for (const auto& [other, other_depth] : entries)
          max_dep_depth = std::max(*max_dep_depth, depth_of(other_depth));
      }
      if (*max_dep_depth - ref_depth < max_depth) {
        downstream_ids.push_back(row.at(0));
        break;
      }
    }
  }
  std::vector<std::string> readers;
  for (const Value& did : downstream_ids)
    if (RowPtr feat = _db->first(Select::rows(F).where(F["id"] == did)))
      readers.push_back(feat->get("name").str());
  return readers;
}

void SQLiteRegistryStore::_update_position(const std::string& feature_name,
                                           std::optional<double> new_position) {
  _db->execute_text(
      "UPDATE features SET position = :position WHERE name = :name",
      {{"position", new_position ? Value(*new_position) : Value()}, {"name", Value(feature_name)}});
}

void SQLiteRegistryStore::_check_session_integrity(const std::string&, std::int64_t) {}

} // namespace tarnvale::registry
