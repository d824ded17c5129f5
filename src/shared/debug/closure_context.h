// Where the inputs and binders of a catalogue stand in its closure when the table rewrite starts:
// the debug context of a binding that was, or was not, folded into a table extraction.
#pragma once

#include "value/value.h"

namespace tarnvale::datamodel {
class LocalFeatures;
}

namespace tarnvale::shared {

// {"final_nodes", "has_closure", "inputs": {name: tier}, "binders": {name: tier}}: every INPUT,
// INPUT_TRANSFORM_L and binding feature of the catalogue, in catalogue order, with its closure tier
// ("seed", "direct", "indirect", "unused", "off_closure"; "unknown" without a closure).
value::Value build_rewrite_tables_closure_context(const datamodel::LocalFeatures& local_features);

} // namespace tarnvale::shared
