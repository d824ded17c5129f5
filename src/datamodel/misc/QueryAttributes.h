// The clauses of a SELECT FEATURES query, each an expression that is empty when absent.
#pragma once

#include <string>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::datamodel {

struct QueryAttributesFields {
  ExprPtr select = Expression::Empty();        // identifier list, in SELECT order
  ExprPtr select_hidden = Expression::Empty(); // selected for the plan, not returned
  ExprPtr where = Expression::Empty();
  ExprPtr group_by = Expression::Empty();
  ExprPtr having = Expression::Empty();
  ExprPtr order_by = Expression::Empty();          // array of terms
  ExprPtr order_by_asc_desc = Expression::Empty(); // parallel to order_by, possibly shorter
  ExprPtr order_by_nulls = Expression::Empty();
  ExprPtr limit = Expression::Empty();
  ExprPtr offset = Expression::Empty();
  // Where the request writes each ORDER BY term, as (start line, start column, stop line, stop
  // column), parallel to order_by; empty when the query was not parsed from a request's text.
  std::vector<value::Value> order_by_positions;
  // Where the request writes the WHERE condition, in the same form; none when unknown.
  value::Value where_position;
};

class QueryAttributes : public value::Object, public QueryAttributesFields {
public:
  QueryAttributes() = default;
  explicit QueryAttributes(QueryAttributesFields fields)
      : QueryAttributesFields(std::move(fields)) {
    normalise();
  }

  // The clause names, in order.
  static const std::vector<std::string_view>& clause_names();
  ExprPtr& clause(std::string_view name);
  const ExprPtr& clause(std::string_view name) const;

  // The names of the query's closure seeds: the selected, then the hidden selected names, each
  // once.
  std::vector<FeatureName> closure_final_nodes() const;

  std::shared_ptr<QueryAttributes> clone() const;
  std::shared_ptr<QueryAttributes> clone_with(value::DeepCopyMemo& memo) const;
  // clause name -> readable expression
  value::Value to_dict() const;

  std::string type_name() const override { return "QueryAttributes"; }
  std::string repr() const override;
  std::shared_ptr<value::Object> deepcopy() const override { return clone(); }
  std::shared_ptr<value::Object> deepcopy_with(value::DeepCopyMemo& memo) const override {
    return clone_with(memo);
  }
  std::optional<value::Value> getattr(std::string_view name) const override;
  void setattr(std::string_view name, const value::Value& v) override;

private:
  void normalise();
};

} // namespace tarnvale::datamodel
