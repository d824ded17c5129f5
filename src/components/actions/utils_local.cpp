#include "components/actions/utils_local.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/logging.h"

#include "components/actions/duckdb_api.h"

namespace tarnvale::actions::utils_local {

namespace {

using shared::ApplicationException;

constexpr const char* kAccessUsersView =
    "CREATE OR REPLACE VIEW registry_db.access_users AS\n"
    "               SELECT CAST(NULL AS VARCHAR) AS id, CAST(NULL AS VARCHAR) AS email WHERE FALSE";

struct SqliteReader {
  sqlite3* db = nullptr;
  ~SqliteReader() { reset(); }
  void reset() {
    if (db)
      sqlite3_close_v2(db);
    db = nullptr;
  }
};

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() {
    if (s)
      sqlite3_finalize(s);
  }
};

[[noreturn]] void sqlite_failure(sqlite3* db, const std::string& what) {
  throw DuckDbError(what + ": " + (db ? sqlite3_errmsg(db) : "cannot open"));
}

std::string upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The DuckDB type of a declared SQLite column type, by SQLite's affinity rules; dates and
// booleans keep their kind.
std::string duckdb_type_of(const std::string& declared) {
  const std::string t = upper(declared);
  if (t.find("INT") != std::string::npos)
    return "BIGINT";
  if (t.find("BOOL") != std::string::npos)
    return "BOOLEAN";
  if (t.find("DATETIME") != std::string::npos || t.find("TIMESTAMP") != std::string::npos)
    return "TIMESTAMP";
  if (t == "DATE")
    return "DATE";
  if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
      t.find("TEXT") != std::string::npos)
    return "VARCHAR";
  if (t.find("BLOB") != std::string::npos)
    return "BLOB";
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos)
    return "DOUBLE";
  return "VARCHAR";
}

struct OwnedValue {
  duckdb_value v = nullptr;
  ~OwnedValue() {
    if (v)
      duckdb_destroy_value(&v);
  }
};

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.actions.utils_local");
  return l;
}

// Copies one SQLite table into registry_db.<target> through `loader`, inside its transaction.
// SQLite keeps any value in any column, so a cell may be one DuckDB cannot convert to the column's
// type (a TIMESTAMP column holding "yesterday"): the cells are staged as text first and only the
// rows whose every cell converts are copied; each row left out is named in a warning, so one bad
// row does not make the whole registry unreadable.
void copy_table(sqlite3* src, DuckDbConnection& loader, const std::string& table,
                const std::string& target) {
  std::vector<std::pair<std::string, std::string>> columns;
  {
    Statement info;
    std::string sql = "PRAGMA table_info(\"" + table + "\")";
    if (sqlite3_prepare_v2(src, sql.c_str(), -1, &info.s, nullptr) != SQLITE_OK)
      sqlite_failure(src, "reading the columns of " + table);
    while (sqlite3_step(info.s) == SQLITE_ROW) {
      auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(info.s, i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      columns.emplace_back(text(1), text(2));
    }
  }
  if (columns.empty())
    throw DuckDbError("no table " + table + " in the registry file");
  const std::string staged = target + "__staged";
  std::vector<std::string> types;
  std::string ddl = "CREATE OR REPLACE TABLE registry_db." + target + " (";
  std::string staged_ddl = "CREATE OR REPLACE TABLE registry_db." + staged + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    types.push_back(duckdb_type_of(columns[i].second));
    const std::string name = quote_duckdb_identifier(columns[i].first);
    ddl += (i ? ", " : "") + name + " " + types[i];
    staged_ddl += (i ? ", " : "") + name + (types[i] == "BLOB" ? " BLOB" : " VARCHAR");
  }
  loader.execute(ddl + ")");
  loader.execute(staged_ddl + ")");

  Statement rows;
  std::string select = "SELECT * FROM \"" + table + "\"";
  if (sqlite3_prepare_v2(src, select.c_str(), -1, &rows.s, nullptr) != SQLITE_OK)
    sqlite_failure(src, "reading " + table);
  {
    duckdb_appender appender = nullptr;
    if (duckdb_appender_create(loader.raw(), "registry_db", staged.c_str(), &appender) !=
        DuckDBSuccess) {
      std::string e = appender ? duckdb_appender_error(appender) : "cannot append";
      duckdb_appender_destroy(&appender);
      throw DuckDbError(e);
    }
    struct Guard {
      duckdb_appender& a;
      ~Guard() { duckdb_appender_destroy(&a); }
    } guard{appender};
    auto check = [&](duckdb_state state) {
      if (state != DuckDBSuccess)
        throw DuckDbError(duckdb_appender_error(appender));
    };
    const int n = static_cast<int>(columns.size());
    int rc;
    while ((rc = sqlite3_step(rows.s)) == SQLITE_ROW) {
      for (int i = 0; i < n; ++i) {
        OwnedValue cell;
        const bool blob = types[static_cast<std::size_t>(i)] == "BLOB";
        switch (sqlite3_column_type(rows.s, i)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
        case SQLITE_TEXT:
          if (!blob) {
            // SQLite's text of the value; numbers read back exactly through it.
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(rows.s, i));
            cell.v = sqlite3_column_type(rows.s, i) == SQLITE_FLOAT
                         ? duckdb_create_double(sqlite3_column_double(rows.s, i))
                         : duckdb_create_varchar_length(
                               bytes, static_cast<idx_t>(sqlite3_column_bytes(rows.s, i)));
            break;
          }
          [[fallthrough]];
        case SQLITE_BLOB: {
          const void* data = sqlite3_column_type(rows.s, i) == SQLITE_BLOB
                                 ? sqlite3_column_blob(rows.s, i)
                                 : static_cast<const void*>(sqlite3_column_text(rows.s, i));
          cell.v = duckdb_create_blob(static_cast<const uint8_t*>(data),
                                      static_cast<idx_t>(sqlite3_column_bytes(rows.s, i)));
          break;
        }
        default:
          cell.v = duckdb_create_null_value();
        }
        check(duckdb_append_value(appender, cell.v));
      }
      check(duckdb_appender_end_row(appender));
    }
    if (rc != SQLITE_DONE)
      sqlite_failure(src, "reading " + table);
    check(duckdb_appender_close(appender));
  }

  std::string values, converts = "TRUE";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string name = quote_duckdb_identifier(columns[i].first);
    if (types[i] == "VARCHAR" || types[i] == "BLOB") {
      values += (i ? ", " : "") + name;
      continue;
    }
    const std::string cast = "TRY_CAST(" + name + " AS " + types[i] + ")";
    values += (i ? ", " : "") + cast;
    converts += " AND (" + name + " IS NULL OR " + cast + " IS NOT NULL)";
  }
  const std::string from = " FROM registry_db." + staged + " WHERE ";
  loader.execute("INSERT INTO registry_db." + target + " SELECT " + values + from + converts);
  const value::Value dropped =
      loader.query_records("SELECT " + quote_duckdb_identifier(columns[0].first) + " AS row" +
                           from + "NOT (" + converts + ")");
  for (const value::Value& row : dropped.items())
    logger().warning("A registry row holds a value its column cannot take; it is left out",
                     {{"table", value::Value(table)},
                      {columns[0].first, row.as_dict().get(value::Value("row"))}});
  loader.execute("DROP TABLE registry_db." + staged);
}

// The copy of one registry file.
struct Snapshot {
  std::mutex m;
  std::shared_ptr<DuckDbDatabase> db;
  SqliteReader reader; // kept open: its data_version moves when another connection commits
  std::optional<std::int64_t> version;
  std::string identity; // of the file the reader has open
  std::size_t copies = 0;
};

std::mutex& snapshots_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::shared_ptr<Snapshot>>& snapshots() {
  static std::map<std::string, std::shared_ptr<Snapshot>> s;
  return s;
}

std::shared_ptr<Snapshot> snapshot_of(const std::string& path) {
  std::lock_guard lock(snapshots_mutex());
  auto& slot = snapshots()[path];
  if (!slot)
    slot = std::make_shared<Snapshot>();
  return slot;
}

// Which file is at `path`: device, inode and birth time (the change time where the file system
// keeps no birth time), so a file created anew at the path is told apart even when it reuses the
// inode of the one before.
std::optional<std::string> file_identity(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME | STATX_CTIME, &sx) != 0)
    return std::nullopt;
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  return fmt::format("{}:{}:{}:{}:{}", sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, t.tv_sec,
                     t.tv_nsec);
}

std::int64_t data_version(sqlite3* db) {
  Statement s;
  if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &s.s, nullptr) != SQLITE_OK ||
      sqlite3_step(s.s) != SQLITE_ROW)
    sqlite_failure(db, "reading the registry's version");
  return sqlite3_column_int64(s.s, 0);
}

// The database holding an up-to-date copy of the registry at `path`. DuckDbError when the file
// cannot be read as the registry.
std::shared_ptr<DuckDbDatabase> registry_database(const std::string& path) {
  std::shared_ptr<Snapshot> snap = snapshot_of(path);
  std::lock_guard lock(snap->m);
  const std::optional<std::string> identity = file_identity(path);
  if (!identity)
    throw DuckDbError("no registry file at " + path);
  if (snap->reader.db && *identity != snap->identity) {
    snap->reader.reset(); // another file at the path: read it afresh
    snap->version.reset();
  }
  if (!snap->reader.db) {
    if (sqlite3_open_v2(path.c_str(), &snap->reader.db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      std::string e = snap->reader.db ? sqlite3_errmsg(snap->reader.db) : "cannot open";
      snap->reader.reset();
      throw DuckDbError("opening the registry file: " + e);
    }
    snap->identity = *identity;
  }
  try {
    const std::int64_t version = data_version(snap->reader.db);
    if (snap->db && snap->version == version)
      return snap->db;
    if (!snap->db)
      snap->db = DuckDbDatabase::open_in_memory();
    DuckDbConnection loader(snap->db);
    // One read transaction on the file, so both tables come from the same commit.
    if (sqlite3_exec(snap->reader.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite_failure(snap->reader.db, "reading the registry");
    struct EndRead {
      sqlite3* db;
      ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end_read{snap->reader.db};
    loader.execute("BEGIN TRANSACTION");
    try {
      loader.execute("CREATE SCHEMA IF NOT EXISTS registry_db");
      copy_table(snap->reader.db, loader, "features", "FEATURES");
      copy_table(snap->reader.db, loader, "features_computed", "FEATURES_COMPUTED");
      loader.execute(kAccessUsersView);
      loader.execute("COMMIT");
    } catch (...) {
      try {
        loader.execute("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
    snap->version = version;
    ++snap->copies;
    return snap->db;
  } catch (...) {
    snap->reader.reset();
    snap->version.reset();
    throw;
  }
}

std::optional<std::string> store_db_path() {
  value::Value store = shared::get_registry_store();
  if (!store.is_object())
    return std::nullopt;
  std::optional<value::Value> path = store.as_object()->getattr("db_path");
  if (!path || path->is_none())
    return std::nullopt;
  return path->is_str() ? path->as_str() : path->str();
}

} // namespace

std::string get_registry_db_prefix() {
  return "registry_db";
}

std::shared_ptr<DuckDbConnection> setup_duckdb_connection() {
  std::optional<std::string> path = store_db_path();
  if (auto held = std::dynamic_pointer_cast<DuckDbConnection>(shared::cv_duckdb_connection.get());
      held && !held->closed()) {
    // The request keeps its connection; the copy it reads is brought up to date when the
    // registry changed (a check on the file, no statement on the connection).
    if (path) {
      try {
        registry_database(*path);
      } catch (const DuckDbError&) {
        throw ApplicationException("DATABASE_CONNECTION_FAILED",
                                   "Could not attach SQLite database at " + *path + ".");
      }
    }
    return held;
  }
  if (!path)
    throw ApplicationException("SQLITE_REGISTRY_NOT_INITIALIZED",
                               "SQLite registry has not been initialized yet.");
  std::shared_ptr<DuckDbConnection> con;
  try {
    con = std::make_shared<DuckDbConnection>(registry_database(*path));
  } catch (const DuckDbError&) {
    throw ApplicationException("DATABASE_CONNECTION_FAILED",
                               "Could not attach SQLite database at " + *path + ".");
  }
  shared::cv_duckdb_connection.assign(con);
  return con;
}

std::size_t registry_copy_count(const std::string& db_path) {
  auto snap = snapshot_of(db_path);
  std::lock_guard lock(snap->m);
  return snap->copies;
}

} // namespace tarnvale::actions::utils_local
