// The catalogue operations the statement executor runs on the base catalogue that no stage of this
// build provides yet: the canonical base, the three entity validations and the TRANSFORM method
// rewrite. Each is installed only where no real one is. The canonical base and the validations
// over catalogues without the constructs they check are complete here; a catalogue that uses a
// construct whose check or rewrite is not built stops with a coded error naming it, so that no
// request compiles past a check it did not get.
#pragma once

namespace tarnvale::translator {

// "compute_local_features_base" (keyword "language"): the compilation language set when given,
// the unnamed dependencies the features carry added to the catalogue, derived state refreshed.
// "audit": every final node is a feature of the catalogue (its unnamed dependencies included),
// else ApplicationException "LOCAL-FEATURES-AUDIT-FAILED".
// "validate_entity_marker_features", "validate_input_row_entity_annotations",
// "validate_external_columns_field_entities", "rewrite_transform_method": pass through a
// catalogue without ENTITY features, INPUT rows with entity annotations, EXTERNAL_COLUMNS
// features and TRANSFORM features respectively; otherwise ApplicationException
// "BASE-OPERATION-NOT-AVAILABLE" naming the feature. Idempotent.
void install_base_catalogue_operations();

} // namespace tarnvale::translator
