// The syntax-tree road of the TRANSFORM_U stage. The stage's four CTEs are the template road's
// bodies, registered as text in the fetch's layout: the layout reads text-only CTEs back with the
// SQL library, so both emitters give the same CTEs under the same names, and the inner query's
// SQL (compiled by its own request on the same emitter) is one body among them.
#include "components/translator/query_sql/transform_u.h"

namespace tarnvale::translator::sqlg {

using value::Value;

std::string emit_transform_u_sqlglot(
    const Value& jinja_params, const std::string& final_query, const Value& final_params,
    const datamodel::QueryAttributes& internal_query_attributes,
    const std::vector<datamodel::RowField>& /*list_of_fields_final*/, const std::string& /*mode*/,
    datamodel::LocalFeaturesPtr local_features, const std::string& /*inner_source_ref*/) {
  Value text_params = Value::dict();
  for (const auto& key : jinja_params.as_dict().keys())
    if (!(key.is_str() && key.as_str() == "sqlg_plan"))
      text_params.as_dict().set(key, *jinja_params.as_dict().find(key));
  return query_final_wrapper_transform_u(text_params, final_query, final_params,
                                         internal_query_attributes, std::move(local_features));
}

} // namespace tarnvale::translator::sqlg
