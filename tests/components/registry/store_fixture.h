// A registry store over a fresh file, with a second plain connection to look at what is
// committed and to damage rows on purpose.
#pragma once

#include <sqlite3.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/registry/registry_test_support.h"
#include "components/registry/sqlite_registry.h"
#include "shared/exceptions.h"

namespace tarnvale::registry {

// The code of the error attached as the cause of `e`, or "" when there is none.
template <class Cause, class E> std::string cause_code(const E& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const Cause& cause) {
    return cause.code;
  } catch (...) {
    return "<other>";
  }
  return "";
}

// Runs `fn`, which must throw E; returns the error for further checks. `on_error` sees the error
// as thrown (with its cause).
template <class E, class F>
E expect_error(F&& fn, const std::string& code,
               const std::function<void(const E&)>& on_error = nullptr) {
  try {
    fn();
  } catch (const E& e) {
    EXPECT_EQ(e.code, code) << e.what();
    if (on_error)
      on_error(e);
    return e;
  }
  ADD_FAILURE() << "no error with code " << code;
  throw std::runtime_error("expected error not raised");
}

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = (dir_.path() / "registry.db").string();
    store_ = std::make_unique<SQLiteRegistryStore>(path_, EngineOptions{200});
  }
  void TearDown() override { store_.reset(); }

  // Statements and queries on a connection of their own (committed state only).
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 2000);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
  }
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK)
      return rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          const auto* t = sqlite3_column_text(stmt, i);
          row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        rows.push_back(std::move(row));
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }
  std::string one(const std::string& sql) {
    auto rows = query(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }
  // Rows written past the store, as damage or as hand-made test data.
  void insert_feature_row(const std::string& id, const std::string& name,
                          const std::string& function = "UDF") {
    exec("INSERT INTO features (id, project_id, name, function, status) VALUES ('" + id +
         "', '', '" + name + "', '" + function + "', 'DEV')");
  }
  void insert_computed_row(const std::string& id, const std::string& dependencies_sql) {
    exec("INSERT INTO features_computed (id, project_id, dependencies) VALUES ('" + id + "', '', " +
         dependencies_sql + ")");
  }
  int count(const std::string& table) { return std::stoi(one("SELECT count(*) FROM " + table)); }

  // Persists and commits a batch, expecting every feature to be created.
  void store_committed(const std::vector<FeatureSpec>& specs) {
    auto batch = make_batch(specs);
    auto results = store_->persist_features(*batch);
    for (const auto& s : specs)
      if (s.persistent && !s.name.starts_with("UNNAMED")) {
        EXPECT_EQ(results.get(s.name).first, "CREATED") << s.name;
      }
    store_->commit();
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<SQLiteRegistryStore> store_;
};

} // namespace tarnvale::registry
