/*
 * Defines a rewrite step that leaves its catalogue untouched.
 */
#include "components/translator/rewrites/rewrite_external_ml.h"

namespace tarnvale::translator {

// The parameter is unnamed since the body ignores it.
void rewrite_external_ml(datamodel::LocalFeatures&) {}

} // namespace tarnvale::translator
