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
// those come first, cross joined, and the cross product of the others is LEFT JOINed to them (ON
// the equalities that every aggregated row meets, else ON TRUE), so that a kept row stays when
// the others hold no row for it. The stage reads no earlier layer:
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
// `condition` is the join's ON condition, TRUE when empty.
std::string _render_keys_kept_rows_join(const std::vector<std::string>& kept,
                                        const std::vector<std::string>& joined,
                                        const std::string& condition = "");
// The condition on which the other bindings' rows are LEFT JOINed to the kept ones: each of the
// catalogue's `row_keeping_join_keys` whose row binder is among `kept` and whose input binder is
// among `joined`, where the field and the input have one plain type (no row, array or floating
// point), as `(row).field = CAST(input AS T)` (the row cast to its type R first where its binder
// gives it of no type), ANDed. "" when there is none or the
// language has no such form (DataFusion reads a row's field through EXTRACT_FIELD only): the join
// is then ON TRUE.
std::string _keys_join_condition(datamodel::LocalFeatures& local_features,
                                 const std::vector<datamodel::FeatureName>& kept,
                                 const std::vector<datamodel::FeatureName>& joined);
// `local_features` tells the bindings whose rows are all kept.
std::string query_keys_and_inputs(const value::Value& jinja_params, const QueryPlanStage& stage,
                                  const datamodel::LocalFeaturesPtr& local_features = nullptr);

} // namespace tarnvale::translator
