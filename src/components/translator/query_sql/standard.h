// The plain row stage (STANDARD) and its array-of-rows form (STANDARD_ARRAY).
//
// A STANDARD stage is one SELECT over the previous layer's CTE: the features whose first layer is
// the stage's layer, each written through its definition and named after itself, and the
// features carried from earlier layers as columns. A feature that only filters the layer (the
// layer's WHERE predicate) is left out of the select list unless the query selects it or the
// next stage carries it on.
//
// Under the option "transform_a" the rows travel as one array of rows in the column
// "intermediary_array": a STANDARD_ARRAY stage maps every element to a new row of the layer's
// features (FILTER(TRANSFORM(...)) keeping the elements the layer's predicate holds for), beside
// the columns the transform leaves untouched, and reads "source_transform" at layer 0.
//
// Both templates are rendered exactly as written, whitespace included; both builders register
// one CTE and finish as every layer stage does (stage_frame.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "shared/request_context.h"
#include "sqltree/optimizer.h"
#include "value/value.h"

namespace tarnvale::translator {

// The element of "intermediary_array" in the array-of-rows templates' lambdas, as they write it
// and as the identifier wrapper qualifies a feature's field with it: under the lambda parameter
// prefix, so that no feature column of the same name captures it.
inline constexpr std::string_view ARRAY_ELEMENT_NAME = "_tv_lp_x";

// The WHERE macro both templates are compiled after.
extern const std::string_view shared_macros;
extern const std::string_view STANDARD_TEMPLATE;
extern const std::string_view STANDARD_ARRAY_TEMPLATE;

// True when the node is not a predicate of the layer, or is selected, or is carried on by the
// next stage.
bool _is_node_displayed(const value::Value& node_value, const value::Value& where_values,
                        const value::Value& select_values,
                        const value::Value& next_layer_to_report_values);

// The declared integer type of a feature that is an integer literal by itself, which its column
// is cast to: DuckDB and Trino read a literal that fits 32 bits as an INTEGER whatever the feature
// declares. Null for every other feature. Only the column is cast: where the literal is inlined
// into a call, a parameter the database wants as INTEGER keeps its bare literal.
// The declared integer type a feature's column is cast to: that of an integer literal feature, and
// on DUCKDB and TRINO that of an integer feature computed from integer literals, which the engine
// types INTEGER when they fit 32 bits (ABS(-3), IF(c, 1, 2), GREATEST(1, 5)) whatever the feature
// declares. The literals inside the call stay bare: a parameter the engine wants as INTEGER
// (ROUND's digits) keeps working. Null for every other feature. One instance serves a catalogue
// that does not change while it is used: what it learns of a feature is kept, so a chain of
// features is walked once.
class IntegerColumnTypes {
public:
  IntegerColumnTypes(const datamodel::LocalFeatures& local_features, shared::LanguageEnum language)
      : local_features_(local_features), language_(language) {}
  datamodel::TypePtr operator()(const std::string& name);

private:
  bool from_literals(const std::string& name);
  // The same for a feature looked up already, whose literal column type is known to be there or
  // not.
  bool from_literals(const std::string& name, const datamodel::FeaturePtr& feature,
                     bool literal_column);
  bool holds_literal(const datamodel::ExprPtr& expr);
  const datamodel::LocalFeatures& local_features_;
  shared::LanguageEnum language_;
  std::unordered_map<std::string, bool> memo_;
};
// What the consecutive STANDARD stages of a query share, so that a chain of features is walked
// once: empty until the first of them asks.
using SharedIntegerColumnTypes = std::shared_ptr<std::optional<IntegerColumnTypes>>;
datamodel::TypePtr integer_literal_column_type(const std::string& name,
                                               const datamodel::LocalFeatures& local_features);
// The same for the feature of that name, looked up already (null when there is none).
datamodel::TypePtr integer_literal_column_type(const std::string& name,
                                               const datamodel::FeaturePtr& feature,
                                               const datamodel::LocalFeatures& local_features);

class QueryPlanStage;

// The carried columns the STANDARD template writes as one stand-in star `marker.*`: a top-level
// fetch that reads the template's SQL into a tree sets one for the compilation, whose root claims
// it. A stage whose carried columns are the last of its columns then writes them as a stand-in,
// and the fetch stars or lists them as the carried-column rule does (sqltree::CarriedStandIns), or
// writes them back as the template writes them. A chain of n features then writes n stand-ins
// where the listed columns would be n²/2.
class CarriedColumnStandIns {
public:
  // True the first time only.
  bool claim() { return !std::exchange(claimed_, true); }
  // A new marker standing for `names` (held by the caller until the fetch ends); `listed` writes
  // the text the template writes for them. `layer`: the stage's; `earlier_only`: every one of
  // the names is computed in an earlier layer.
  std::string add(const std::vector<std::string>& names, std::function<std::string()> listed,
                  std::int64_t layer, bool earlier_only);
  const sqltree::CarriedStandIns& markers() const { return markers_; }
  // A stage of the layer after the last one added, both carrying only features of earlier
  // layers, carries what the last one carried and computed, less what no later layer needs:
  // its names have the last one's as base (sqltree::CarriedStandInBases).
  const sqltree::CarriedStandInBases& bases() const { return bases_; }
  bool empty() const { return listed_.empty(); }
  // `text` with each stand-in written as the template writes its columns.
  std::string listed(std::string_view text) const;

private:
  bool claimed_ = false;
  std::vector<std::pair<std::string, std::function<std::string()>>> listed_;
  sqltree::CarriedStandIns markers_;
  sqltree::CarriedStandInBases bases_;
  const std::vector<std::string>* last_names_ = nullptr; // carrying only earlier layers' features
  std::int64_t last_layer_ = 0;
};
extern const shared::ContextVar<std::shared_ptr<CarriedColumnStandIns>>
    cv_template_carried_stand_ins;

// `column_types`: what earlier STANDARD stages of the query learnt of the catalogue, which has not
// changed since; none for a stage alone.
std::string query_standard(const value::Value& jinja_params,
                           const datamodel::LocalFeaturesPtr& local_features,
                           SharedIntegerColumnTypes column_types = nullptr,
                           CarriedColumnStandIns* stand_ins = nullptr,
                           std::shared_ptr<const QueryPlanStage> stage = nullptr);
// `fields_non_affected` has no effect; it is accepted as the callers pass it.
std::string query_standard_array(
    const value::Value& jinja_params, const datamodel::LocalFeaturesPtr& local_features,
    const std::optional<std::vector<std::string>>& features_non_affected = std::nullopt,
    const std::optional<std::vector<std::string>>& fields_non_affected = std::nullopt);

// The layer's predicate: the "where_by_layer" entry of the stage's layer, else the empty
// expression.
datamodel::ExprPtr where_for_layer(const value::Value& jinja_params);

} // namespace tarnvale::translator
