// Collection of a request's outputs: debug artifacts and what goes into the client response,
// kept per namespace in the request's output data.
#pragma once

#include <optional>
#include <string>

#include "shared/debug/types.h"
#include "shared/enums.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::shared {

// Namespace text -> {key -> recorded value}, beside "metadata" ({"artifacts", "numbering"}; see
// shared/debug/output_store.h, which also has get_output_data and the metadata readers).
// None until the request starts.
extern const ContextVar<value::Value> cv_output_data;
extern const ContextVar<bool> cv_debug_mode;
// The request's debug level by name ("debug").
extern const ContextVar<std::string> cv_debug_level;
// Whether the running request or one that encloses it runs in debug mode: the records of a
// nested compilation are then read with those of the request that debugs (its debug artifacts,
// its response), whatever debug setting the nested compilation itself was given.
extern const ContextVar<bool> cv_debug_mode_enclosing;

struct OutputOptions {
  DebugStage stage;
  DebugLevel level;
  std::optional<std::string> namespace_ = std::nullopt; // the namespace to record under; see below
  std::optional<std::string> description = std::nullopt;
  AddOutputMode mode = AddOutputMode::CREATE;
  bool for_client_response = false;
};

// Records one output (store_output_data in shared/debug/output_store.h). Nothing is recorded unless
// debug mode is on, the output is for the client response, or a nested compilation runs (the
// output-data stack holds two namespaces or more) and either a request enclosing it debugs or the
// output is one of the answer records its caller reads back. Namespace: "default" for a
// client-response output outside nested compilations, else the given one, else the current
// reference, else "unknown". APPEND onto a non-list: ApplicationException "OUTPUT-NOT-A-LIST".
void add_output_data(const std::string& key, const value::Value& value,
                     const OutputOptions& options);

} // namespace tarnvale::shared
