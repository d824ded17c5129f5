/*
 * Defines the per-request variables behind output recording, with the defaults read before a
 * request sets them, and forwards each record to the output store, which does the recording.
 */
#include "shared/debug/collect.h"

#include "shared/debug/output_store.h"

namespace tarnvale::shared {

const ContextVar<value::Value> cv_output_data{"cv_output_data", value::Value()};
const ContextVar<bool> cv_debug_mode{"cv_debug_mode", false};
const ContextVar<std::string> cv_debug_level{"cv_debug_level", "debug"};
const ContextVar<bool> cv_debug_mode_enclosing{"cv_debug_mode_enclosing", false};

void add_output_data(const std::string& key, const value::Value& value,
                     const OutputOptions& options) {
  store_output_data(key, value, options);
}

} // namespace tarnvale::shared
