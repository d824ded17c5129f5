/*
 * Builds types, expressions and features in short form for the rewrite tests, and runs the SQL
 * they produce on a real DuckDB. The builders only assemble objects, while the DuckDb class owns
 * one database and one connection for its lifetime. Statements sent through the same object
 * therefore see each other's tables. SQL errors become test failures instead of exceptions, so a
 * test carries on after one.
 */
#include "components/translator/rewrites/rewrite_test_support.h"

#include <duckdb.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "components/translator/translator_test_support.h"

namespace tarnvale::translator::rewrite_testing {

using datamodel::Expression;
using datamodel::ExprPtr;

datamodel::TypePtr scalar(const std::string& name) {
  return std::make_shared<datamodel::ScalarType>(name);
}
datamodel::TypePtr array_of(datamodel::TypePtr element) {
  return std::make_shared<datamodel::ArrayType>(std::move(element));
}
datamodel::TypePtr row_of(std::vector<datamodel::RowField> fields) {
  return std::make_shared<datamodel::RowType>(datamodel::RowFields(std::move(fields)));
}

ExprPtr texts(const std::vector<std::string>& items) {
  std::vector<ExprPtr> exprs;
  for (const auto& i : items)
    exprs.push_back(Expression::LiteralVarchar(i));
  return std::make_shared<datamodel::ArrayExpr>(exprs);
}

// Names, aliases and types are stored as three parallel lists, where one index stands for one
// column.
datamodel::FeaturePtr external_columns(const std::string& name, const std::string& source_type,
                                       const std::string& content,
                                       const std::vector<SourceColumn>& columns,
                                       const std::vector<std::string>& bound_columns,
                                       const std::vector<ExprPtr>& bound_features) {
  std::vector<std::string> names;
  std::vector<ExprPtr> aliases, types;
  for (const auto& c : columns) {
    names.push_back(c.name);
    // A column without an alias still adds an entry; leaving it out would shift the later aliases
    // onto the wrong columns.
    aliases.push_back(c.alias ? Expression::LiteralVarchar(*c.alias) : Expression::Empty());
    types.push_back(Expression::LiteralType(c.type));
  }
  datamodel::Params p;
  p.set("source_columns", texts(names));
  p.set("aliases", std::make_shared<datamodel::ArrayExpr>(aliases));
  p.set("types", std::make_shared<datamodel::ArrayExpr>(types));
  // No bound columns is expressed as an empty expression, not as an array of length zero, and
  // bound_features below follows the same rule.
  p.set("bound_columns", bound_columns.empty() ? Expression::Empty() : texts(bound_columns));
  p.set("bound_features", bound_features.empty()
                              ? Expression::Empty()
                              : std::make_shared<datamodel::ArrayExpr>(bound_features));
  p.set("source_type", Expression::LiteralVarchar(source_type));
  p.set("source_content", Expression::LiteralVarchar(content));
  return testing_support::feature(name, "EXTERNAL_COLUMNS", std::move(p));
}

struct DuckDb::Impl {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
};

DuckDb::DuckDb() : impl_(std::make_unique<Impl>()) {
  // A null path opens an in-memory database, so nothing is left on disk. The connection is tried
  // only if the open succeeded.
  if (duckdb_open(nullptr, &impl_->db) != DuckDBSuccess ||
      duckdb_connect(impl_->db, &impl_->con) != DuckDBSuccess)
    throw std::runtime_error("DuckDB did not open");
}

DuckDb::~DuckDb() {
  // The connection belongs to the database, so it is closed first.
  duckdb_disconnect(&impl_->con);
  duckdb_close(&impl_->db);
}

void DuckDb::exec(const std::string& sql) {
  duckdb_result result;
  const bool ok = duckdb_query(impl_->con, sql.c_str(), &result) == DuckDBSuccess;
  // The error text is owned by the result, so it must be read before the result is destroyed. A
  // failed query needs that call as well.
  EXPECT_TRUE(ok) << sql << ": " << duckdb_result_error(&result);
  duckdb_destroy_result(&result);
}

// Each row becomes one string with its columns joined by a bar: the values 2.5 and 1 give 2.5|1. A
// failed query records a failure and returns an empty list.
std::vector<std::string> DuckDb::rows(const std::string& sql) {
  std::vector<std::string> out;
  duckdb_result result;
  if (duckdb_query(impl_->con, sql.c_str(), &result) != DuckDBSuccess) {
    ADD_FAILURE() << sql << "\n: " << duckdb_result_error(&result);
    duckdb_destroy_result(&result);
    return out;
  }
  const idx_t columns = duckdb_column_count(&result);
  for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
    std::string row;
    for (idx_t c = 0; c < columns; ++c) {
      // DuckDB allocates this text for the caller, so it is copied into the row and then freed. A
      // null pointer stands for SQL NULL and is written as the word NULL.
      char* text = duckdb_value_varchar(&result, c, r);
      row += (c ? "|" : "") + (text ? std::string(text) : std::string("NULL"));
      duckdb_free(text);
    }
    out.push_back(row);
  }
  duckdb_destroy_result(&result);
  return out;
}

// Splits the text with DuckDB's parser without running it. Zero statements can mean blank input or
// a syntax error; only the error message tells them apart, and a syntax error gives -1. The
// message is checked before the extracted statements that hold it are destroyed.
long DuckDb::statement_count(const std::string& sql) {
  duckdb_extracted_statements statements = nullptr;
  const idx_t n = duckdb_extract_statements(impl_->con, sql.c_str(), &statements);
  const bool failed = n == 0 && duckdb_extract_statements_error(statements) != nullptr;
  duckdb_destroy_extracted(&statements);
  return failed ? -1 : static_cast<long>(n);
}

} // namespace tarnvale::translator::rewrite_testing
