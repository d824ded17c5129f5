// The check of self-referencing sources: a data source (EXTERNAL_COLUMNS, INLINE_COLUMNS) whose
// BIND TO key lies on an entity must not declare another column on that entity (for a compound
// ROW key, on any of the key's entities). Such a mapping would relate an entity to itself
// through one row of the source; the referenced role is modelled as an entity of its own, or
// carried as a plain key and resolved in array space.
//
// The column map and entity-key operations are shared with the multi-entity BIND TO check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_codes.h"
#include "components/translator/static_analyses/_literal_origins.h"
#include "datamodel/types/Type.h"

namespace tarnvale::translator::static_analyses {

// Column name -> declared type (null: none), in declaration order; a repeated name keeps its
// first position and the later type.
using ColumnMap = datamodel::OrderedMap<datamodel::TypePtr>;

// Reject a data source that declares a BIND TO key and another column on the same entity.
class SourceSelfReferencingEntityCheck {
public:
  static constexpr std::string_view id = codes::SOURCE_SELF_REFERENCING_ENTITY;
  static constexpr std::string_view stage = "base";
  inline static const NameSet SOURCE_FUNCTIONS = {"EXTERNAL_COLUMNS", "INLINE_COLUMNS"};

  // One issue of severity "error" per offending source, in the order of the parsed names.
  std::vector<ValidationIssue> run(const QueryDag& graph, const CheckContext& context) const;

  // The declared columns, else the fields of the node's row type.
  ColumnMap _source_columns(std::string_view source_name, const FeatureNode& node,
                            datamodel::LocalFeatures& local_features) const;
  // From "source_columns", "aliases" and "types": the i-th name (or its non-empty alias) for the
  // i-th type; empty for another function, or when the names or the types are empty. A type
  // without a name at its position: ApplicationException "SOURCE-COLUMN-NAME-MISSING".
  static ColumnMap _columns_from_source_params(std::string_view source_name,
                                               datamodel::LocalFeatures& local_features);
  static ColumnMap _columns_from_row_type(const datamodel::TypePtr& feature_type);
  // The exact key's type, else the first key equal ignoring case; null when neither exists.
  static datamodel::TypePtr _column_type(const ColumnMap& columns, std::string_view column_name);
  // The entity of a scalar type; none otherwise.
  static std::optional<std::string> _scalar_entity(const datamodel::TypePtr& type_);
  // A scalar's non-empty entity; a row's field entities, each once in field order; else empty.
  static std::vector<std::string> _key_entities_from_type(const datamodel::TypePtr& type_);
  // The entities of the first BIND TO column whose type carries any, with that column's name as
  // the BIND TO writes it; (empty, none) when none does.
  static std::pair<std::vector<std::string>, std::optional<std::string>>
  _bind_key_entities(std::string_view source_name, const ColumnMap& columns,
                     datamodel::LocalFeatures& local_features);
};

} // namespace tarnvale::translator::static_analyses
