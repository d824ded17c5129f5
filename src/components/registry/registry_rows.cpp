#include "components/registry/registry_rows.h"

#include <string>
#include <vector>

#include "datamodel/features/converters.h"
#include "datamodel/features/models.h"

namespace tarnvale::registry {

using datamodel::Feature;
using datamodel::FeaturePtr;
using value::Value;

namespace {

ColumnType column_type(datamodel::RowColumnType type) {
  switch (type) {
  case datamodel::RowColumnType::UUID:
    return ColumnType::UUID;
  case datamodel::RowColumnType::JSON:
    return ColumnType::JSON;
  case datamodel::RowColumnType::FLOAT:
    return ColumnType::REAL;
  case datamodel::RowColumnType::BIGINT:
    return ColumnType::INTEGER;
  case datamodel::RowColumnType::TIMESTAMP:
    return ColumnType::TIMESTAMP;
  case datamodel::RowColumnType::VARCHAR:
    break;
  }
  return ColumnType::TEXT;
}

// The table of a row model: its name and columns as the model declares them, keyed by `id`;
// the audit times are the store's own values.
template <class Model> TableDef table_of() {
  std::vector<ColumnDef> columns;
  for (const auto& c : Model::columns()) {
    ColumnDef def{std::string(c.name), column_type(c.type), c.nullable};
    def.primary_key = c.name == "id";
    if (c.name == "created_at")
      def.default_value = ColumnDefault::NOW_ON_INSERT;
    else if (c.name == "updated_at")
      def.default_value = ColumnDefault::NOW_ON_WRITE;
    columns.push_back(std::move(def));
  }
  return TableDef(std::string(Model::__tablename__), std::move(columns));
}

} // namespace

const TableDef& sqlm_feature_table() {
  static const TableDef table = table_of<datamodel::SQLMFeature>();
  return table;
}

const TableDef& sqlm_feature_computed_table() {
  static const TableDef table = table_of<datamodel::SQLMFeatureComputed>();
  return table;
}

// The stored forms are the data model's; the registry only maps them onto its tables.
Value params_expr_to_params_dict(const datamodel::Params& params) {
  return datamodel::params_expr_to_params_dict(params);
}

datamodel::Params params_dict_to_params_expr(const Value& params) {
  return datamodel::params_dict_to_params_expr(params);
}

RowPtr Feature_to_SQLMFeature(const Feature& feature) {
  return mapped_row(datamodel::Feature_to_SQLMFeature(feature));
}

RowPtr Feature_to_SQLMFeatureComputed(const Feature& feature,
                                      const datamodel::LocalFeatures& local_features) {
  return mapped_row(datamodel::Feature_to_SQLMFeatureComputed(feature, local_features));
}

FeaturePtr SQLMFeature_to_Feature(const Row& sqlm_feature, const Row& sqlm_feature_computed) {
  // Every row the store writes holds a mapping here, empty or not: a NULL is a damaged row, which
  // the lookup refuses rather than reading as a feature without unnamed dependencies.
  if (sqlm_feature.get("unnamed_dependencies").is_none())
    throw value::TypeError("Unnamed dependencies must be a dictionary, got <class 'NoneType'>");
  return datamodel::SQLMFeature_to_Feature(sqlm_feature_record(sqlm_feature),
                                           sqlm_feature_computed_record(sqlm_feature_computed));
}

namespace {

// The row takes copies of its own of the record's containers (a feature's meta and computed
// properties among them): a row whose values nothing else shares is one the session stops
// comparing once it is written, which keeps a batch of writes linear.
template <class Record> RowPtr mapped_row_of(const Record& record, const TableDef& table) {
  Value values = record.to_row();
  auto row = std::make_shared<Row>(table);
  for (std::string_view field : Record::keyword_fields()) {
    Value v = values.as_dict().get(Value(std::string(field)));
    if (field == "id" && v.is_str())
      v = Value::uuid(v.as_str());
    row->set(field, v.deepcopy());
  }
  return row;
}

Value column_values(const Row& row) {
  Value out = Value::dict();
  for (const auto& c : row.table().columns())
    out.as_dict().set(Value(c.name), row.get(c.name));
  return out;
}

} // namespace

RowPtr mapped_row(const datamodel::SQLMFeature& record) {
  return mapped_row_of(record, sqlm_feature_table());
}

RowPtr mapped_row(const datamodel::SQLMFeatureComputed& record) {
  return mapped_row_of(record, sqlm_feature_computed_table());
}

datamodel::SQLMFeature sqlm_feature_record(const Row& row) {
  return datamodel::SQLMFeature::from_row(column_values(row));
}

datamodel::SQLMFeatureComputed sqlm_feature_computed_record(const Row& row) {
  return datamodel::SQLMFeatureComputed::from_row(column_values(row));
}

} // namespace tarnvale::registry
