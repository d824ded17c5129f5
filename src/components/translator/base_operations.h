// The catalogue operations the statement executor runs on the base catalogue that no stage of this
// build provides otherwise: the canonical base, the consistency audit, the three entity
// validations and the TRANSFORM method rewrite. Each is installed only where no real one is.
#pragma once

#include <string>
#include <vector>

#include "datamodel/types/Type.h"

namespace tarnvale::translator {

// The entity annotations a type carries, on itself and on the types it holds, appended to `out`
// in order.
void collect_entities(const datamodel::TypePtr& type, std::vector<std::string>& out);

// "compute_local_features_base" (keyword "language"): the compilation language set when given,
// the unnamed dependencies the features carry added to the catalogue, derived state refreshed.
// "audit": every final node is a feature of the catalogue (its unnamed dependencies included),
// else ApplicationException "LOCAL-FEATURES-AUDIT-FAILED".
// "validate_entity_marker_features": every entity annotation of a feature's type (nested types
// included) that names a feature of the catalogue names an ENTITY() feature, else UserException
// "ENTITY-ANNOTATION-NOT-ENTITY-MARKER" at the annotated feature.
// "validate_input_row_entity_annotations": every entity annotation of an INPUT's ROW type (or
// ARRAY of ROW) names an entity marker the catalogue resolves, else UserException
// "INPUT-ROW-ENTITY-NOT-DEFINED" at the INPUT.
// "validate_external_columns_field_entities": likewise for the column types of an
// EXTERNAL_COLUMNS feature, else UserException "EXTERNAL-COLUMNS-ENTITY-NOT-DEFINED".
// "rewrite_transform_method": the TRANSFORM method rewrite. Idempotent.
void install_base_catalogue_operations();

} // namespace tarnvale::translator
