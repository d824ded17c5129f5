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
  // The BIND TO columns grouped by the feature they are bound to, groups in the order their
  // feature first appears, columns in BIND TO order (repeats kept). Positions whose column is
  // empty or whose target is no feature reference are left out.
  static std::vector<std::vector<std::string>>
  _bind_column_groups(std::string_view source_name, datamodel::LocalFeatures& local_features);
};

} // namespace tarnvale::translator::static_analyses
