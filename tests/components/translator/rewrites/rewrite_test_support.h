// What the source rewrite tests share: source features built from their parts, and the embedded
// DuckDB that runs the generated SQL.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"

namespace tarnvale::translator::rewrite_testing {

datamodel::TypePtr scalar(const std::string& name);
datamodel::TypePtr array_of(datamodel::TypePtr element);
datamodel::TypePtr row_of(std::vector<datamodel::RowField> fields);

datamodel::ExprPtr texts(const std::vector<std::string>& items);

struct SourceColumn {
  std::string name;
  datamodel::TypePtr type;
  std::optional<std::string> alias = std::nullopt;
};
// An EXTERNAL_COLUMNS feature; the bound features are identifiers of the given names.
datamodel::FeaturePtr external_columns(const std::string& name, const std::string& source_type,
                                       const std::string& content,
                                       const std::vector<SourceColumn>& columns,
                                       const std::vector<std::string>& bound_columns,
                                       const std::vector<datamodel::ExprPtr>& bound_features);

class DuckDb {
public:
  DuckDb();
  ~DuckDb();
  DuckDb(const DuckDb&) = delete;
  DuckDb& operator=(const DuckDb&) = delete;
  // Runs one statement; a failure is a test failure.
  void exec(const std::string& sql);
  // The rows of a query, each row its columns' texts joined with "|" ("NULL" for null).
  std::vector<std::string> rows(const std::string& sql);
  // The number of statements DuckDB reads in the text (-1 when it cannot read it).
  long statement_count(const std::string& sql);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace tarnvale::translator::rewrite_testing
