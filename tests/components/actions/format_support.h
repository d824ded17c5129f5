// FORMAT as the command line runs it: the production catalogue, the real parse and the answer
// text, plus a structural reading of a request's features that leaves out comments and layout.
#pragma once

#include <string>

#include "shared/backend_profile.h"

namespace tarnvale::actions::testing {

// The text `tarnvale format` prints for `text` (without its final line break); a failure of the
// parse or of the formatter propagates. It formats on a stack of the size the request entry gives.
std::string format_text(const std::string& text);

// The same on the caller's own stack, as a host's thread that calls the formatter would.
std::string format_text_on_this_stack(const std::string& text);

// The request's features as one text: every named feature with its function and parameters,
// inline features expanded in place, literals with their values; comments, layout and the
// generated names of inline features play no part.
std::string feature_signature(const std::string& text);

// True when the request compiles to DuckDB SQL through the request entry, on an empty registry
// (an EXPLAIN, which answers failing requests too, never counts).
bool compiles(const std::string& text);

// The DuckDB SQL the request compiles to on `emitter`, its generated names (which follow the
// places of inline features in the text) and the places run-time stops name replaced by
// placeholders; a failure propagates.
std::string compiled_sql(const std::string& text, shared::SqlEmitter emitter);

} // namespace tarnvale::actions::testing
