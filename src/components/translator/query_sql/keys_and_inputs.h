// The KEYS_AND_INPUTS stage: the rows of the query's bound keys and inputs.
//
// Each feature the layer computes (a binding: BIND_SQL, BIND_SQL_OR, BIND_VALUES, BIND_COLUMNS)
// is written through its function's template. One rendering is the CTE body unchanged; several
// are cross joined:
//
//   SELECT *
//   FROM <item 0>[ AS _keys_0]
//   CROSS JOIN <item i>[ AS _keys_<i>]
//
// where an item that begins with "(" (a subquery, leading whitespace aside) gets the alias of its
// position. When the catalogue keeps every row of some of the bindings (`row_keeping_binders`),
// those come first, cross joined, and the cross product of the others is LEFT JOINed to them ON
// TRUE, so that a kept row stays when the others hold no row. The stage reads no earlier layer:
// its CTE depends on nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "components/translator/query.h"
#include "value/value.h"

namespace tarnvale::translator {

bool _from_part_needs_alias(std::string_view from_part);
// `from_parts` must not be empty (ApplicationException "KEYS-AND-INPUTS-NO-ITEM").
std::string _render_keys_cross_join(const std::vector<std::string>& from_parts);
// `kept` and `joined` must not be empty (ApplicationException "KEYS-AND-INPUTS-NO-ITEM").
std::string _render_keys_kept_rows_join(const std::vector<std::string>& kept,
                                        const std::vector<std::string>& joined);
// `local_features` tells the bindings whose rows are all kept.
std::string query_keys_and_inputs(const value::Value& jinja_params, const QueryPlanStage& stage,
                                  const datamodel::LocalFeaturesPtr& local_features = nullptr);

} // namespace tarnvale::translator
