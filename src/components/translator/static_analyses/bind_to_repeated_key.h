// The check of repeated BIND TO keys: a source whose rows are inline text of the request (CSV,
// TSV, JSON) and that is bound with BIND TO must hold at most one row per key value, or every
// feature looking values up through the binding would silently multiply its rows. The text is
// read when the request compiles; sources read at run time are not examined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_codes.h"

namespace tarnvale::translator::static_analyses {

class BindToRepeatedKeyCheck {
public:
  static constexpr std::string_view id = codes::BIND_TO_REPEATED_KEY;
  static constexpr std::string_view stage = "base";

  // At most one error per column group of each literal source, in the order of the parsed
  // names and of the groups.
  std::vector<ValidationIssue> run(const QueryDag& graph, const CheckContext& context) const;
  // The key the source is joined on: one group of the BIND TO columns in BIND TO order (repeats
  // kept), whatever feature or literal each is bound to; none without one. Positions whose
  // column is empty or whose target is neither a feature reference nor a literal are left out.
  static std::vector<std::vector<std::string>>
  _bind_column_groups(std::string_view source_name, datamodel::LocalFeatures& local_features);
  // The source column a BIND TO column reads: a BIND TO column names a column by its alias where
  // it has one, the payload by the column's own name.
  static std::string _source_column(std::string_view source_name, const std::string& bound_column,
                                    datamodel::LocalFeatures& local_features);
};

} // namespace tarnvale::translator::static_analyses
