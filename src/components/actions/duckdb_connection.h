// Owned handles of the embedded DuckDB: a database and the connections to it. A handle closes
// what it owns when it is closed or destroyed, whatever path the caller leaves by, so a failed
// statement never leaves a connection open. Results come back as rows, one dict per row from
// column name to value, in DuckDB's row and column order.
#pragma once

#include <duckdb.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shared/context_vars.h"
#include "value/value.h"

namespace tarnvale::actions {

// A failure DuckDB reports; `what()` is DuckDB's own error text.
struct DuckDbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether the databases opened from now on may reach files and the network (DuckDB's external
// access: read_text, glob, COPY, ATTACH, ...). Off unless the process turns it on (the command
// line's --allow-external-access): the SQL these databases run holds SQL that a request brought,
// which must not read the host's files. It is fixed when a database opens, so no statement can
// turn it back on.
void set_external_access_allowed(bool allowed);
bool external_access_allowed();

class DuckDbDatabase {
public:
  // A new in-memory database, with external access as `external_access_allowed` says.
  // DuckDbError when DuckDB cannot open one.
  static std::shared_ptr<DuckDbDatabase> open_in_memory();
  ~DuckDbDatabase();
  DuckDbDatabase(const DuckDbDatabase&) = delete;
  DuckDbDatabase& operator=(const DuckDbDatabase&) = delete;
  duckdb_database raw() const { return db_; }

private:
  DuckDbDatabase() = default;
  duckdb_database db_ = nullptr;
};

class DuckDbConnection final : public shared::DuckdbConnectionHandle {
public:
  // A connection to `database`, which it keeps alive.
  explicit DuckDbConnection(std::shared_ptr<DuckDbDatabase> database);
  // A connection to a database of its own, in memory.
  static std::shared_ptr<DuckDbConnection> open_in_memory();
  ~DuckDbConnection() override;
  DuckDbConnection(const DuckDbConnection&) = delete;
  DuckDbConnection& operator=(const DuckDbConnection&) = delete;

  void close() override;
  bool closed() const { return con_ == nullptr; }

  // Runs one statement and drops its result. DuckDbError on failure (or on a closed handle).
  void execute(const std::string& sql);
  // Runs one statement: a list of row dicts (a repeated column name is renamed: a, a_1, ...;
  // a text holding a NUL is refused, as DuckDB would read only its head). Scalars come back as host
  // values (booleans, integers of any size, floats, texts, bytes, dates, times (a TIMETZ with its
  // offset), timestamps (a TIMESTAMPTZ at the offset 0), decimals with every digit, UUIDs, None);
  // an interval as its amounts and unit words; bit strings and enumeration members as their texts;
  // lists and arrays as lists, rows and maps as dicts. A value the host cannot hold (a date outside
  // the years 1 to 9999, an infinite one, nanoseconds, another kind) stops the query with
  // DUCKDB-VALUE-NOT-HELD.
  value::Value query_records(const std::string& sql);
  // Creates (or replaces) the table `name` from rows (dicts), its columns the keys in first-seen
  // order, each typed from its values: BOOLEAN, BIGINT, DOUBLE, BLOB (bytes), VARCHAR (texts, and
  // other values as their text) or a list of those; a column with lists in some rows and single
  // values in others is VARCHAR. An integer beyond BIGINT, or bytes among texts, stops with
  // DUCKDB-VALUE-NOT-HELD.
  // When the rows name no column, the table has `empty_columns` (name, DuckDB type), so that SQL
  // over it binds and answers no row.
  void register_rows(const std::string& name, const value::Value& rows,
                     const std::vector<std::pair<std::string, std::string>>& empty_columns = {});

  duckdb_connection raw() const { return con_; }
  const std::shared_ptr<DuckDbDatabase>& database() const { return database_; }

private:
  std::shared_ptr<DuckDbDatabase> database_;
  duckdb_connection con_ = nullptr;
  std::mutex use_; // a connection runs one statement at a time
};

// `name` as a double-quoted SQL identifier.
std::string quote_duckdb_identifier(const std::string& name);

} // namespace tarnvale::actions
