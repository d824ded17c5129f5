// The UNNEST stage: every element of the array that the stage feature's "base" names becomes a
// row of its own, beside the features carried from earlier layers.
//
// DuckDB and DataFusion: SELECT <carried>, UNNEST(<base>) AS <feature> [FROM <previous layer>].
// Trino: the array unnested into a derived table t whose columns are the fields of the feature's
// row type, each element rebuilt as CAST(ROW(<fields>) AS <row type in Trino's syntax>) AS
// <feature>. BigQuery: the array cross-joined as a value table named <feature>. Any other
// language is ApplicationException "UNSUPPORTED-LANGUAGE-FOR-UNNEST", raised before anything is
// rendered; the template is chosen by the catalogue's language. One CTE, finished as every layer
// stage is. With "sqlg_plan" in the parameters the stage goes to `emit_unnest_sqlglot`, which
// refuses no language here.
//
// The template values merge the other way round from the other stages: the stage parameters win
// over the builder's own "feature_base", "feature_final" and "features_non_affected".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::translator {

extern const std::string_view UNNEST_TEMPLATE_DUCKDB;
extern const std::string_view UNNEST_TEMPLATE_TRINO;
extern const std::string_view UNNEST_TEMPLATE_BIGQUERY;

std::string
query_unnest(const std::string& feature_final, const value::Value& jinja_params,
             const datamodel::LocalFeaturesPtr& local_features,
             const std::optional<std::vector<std::string>>& features_non_affected = std::nullopt);

} // namespace tarnvale::translator
