// The local registry as the action utilities read it: every request gets one DuckDB connection in
// which the two tables of the registry's SQLite file are readable as registry_db.FEATURES and
// registry_db.FEATURES_COMPUTED (with an empty registry_db.access_users beside them).
//
// This build's DuckDB has no SQLite reader, so the tables are copied: one process-wide in-memory
// DuckDB database per registry file holds the copy, and each request connects to it. The copy is
// refreshed when the registry changed since it was taken (a commit by any connection of the file,
// or another file at the path), inside one DuckDB transaction, so a reader sees either the old or
// the new registry, never a mix; an unchanged registry is not read again.
#pragma once

#include <memory>
#include <string>

#include "components/actions/duckdb_connection.h"

namespace tarnvale::actions::utils_local {

// "registry_db".
std::string get_registry_db_prefix();
// The request's connection (`cv_duckdb_connection`), created on first use. ApplicationException
// "SQLITE_REGISTRY_NOT_INITIALIZED" without a registry store that has a `db_path`;
// "DATABASE_CONNECTION_FAILED" when the file cannot be read as the registry (nothing is stored
// then, so the next call tries again).
std::shared_ptr<DuckDbConnection> setup_duckdb_connection();

// How many times the copy of a registry file was (re)built in this process (tests and
// benchmarks watch the refresh rule with it).
std::size_t registry_copy_count(const std::string& db_path);

} // namespace tarnvale::actions::utils_local
