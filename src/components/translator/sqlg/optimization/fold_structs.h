// Folds field reads on struct literals built in place: {'a': 1, 'b': 2}.b becomes 2 and
// {'a': 1}['a'] becomes 1, also through one cast of the literal. Names are compared exactly.
// No optimisation level runs this pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// The value node (inside the literal, not a copy) of the first entry named `field_name`.
sqltree::NodePtr _struct_field_value(const sqltree::NodePtr& st, std::string_view field_name);
// The field name a dot access reads, or nullopt.
std::optional<std::string> _field_name_of_dot(const sqltree::NodePtr& dot);

// The folded copy of `tree`; the given tree is never changed. A pass folds every dot access, then
// every subscript access, that it finds at its start; the call ends after a pass that folds
// nothing or after `max_passes` passes. A tree that is itself a foldable access comes back as the
// folded value. `dialect` plays no part.
sqltree::NodePtr fold_structs(const sqltree::NodePtr& tree, std::string_view dialect = "duckdb",
                              int max_passes = 50);

} // namespace tarnvale::translator::sqlg::optimization
