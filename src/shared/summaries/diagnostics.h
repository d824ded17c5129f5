// The diagnostic documents of a developer-mode request folder: each generator renders one kind of
// diagnostic record of the output data as markdown ("" when the request holds none), and each
// writer stores a non-empty document under its fixed name in the request folder. A writer never
// raises: a failure is logged as a warning and the folder goes without that file.
#pragma once

#include <string>

#include "value/value.h"

namespace tarnvale::shared {

// The feature-fetch trace of every namespace, in recording order.
std::string generate_feature_fetch_trace_md(const value::Value& output_dict);
// The missing-feature snapshot of every namespace that recorded one.
std::string generate_registry_feature_missing_diagnostic_md(const value::Value& output_dict);
// The records of source features that survived a fetch's table rewrite.
std::string generate_input_left_unrewritten_diagnostic_md(const value::Value& output_dict);
// The closure set-up of the request's own namespace.
std::string generate_orchestrator_closure_init_md(const value::Value& output_dict);
// The external-function rewrites that split nothing, per namespace.
std::string generate_external_function_rewrite_skips_md(const value::Value& output_dict);

void write_feature_fetch_trace(const std::string& request_dir, const value::Value& output_dict);
void write_registry_feature_missing_diagnostic(const std::string& request_dir,
                                               const value::Value& output_dict);
void write_input_left_unrewritten_diagnostic(const std::string& request_dir,
                                             const value::Value& output_dict);
void write_orchestrator_closure_init(const std::string& request_dir,
                                     const value::Value& output_dict);
void write_external_function_rewrite_skips(const std::string& request_dir,
                                           const value::Value& output_dict);

} // namespace tarnvale::shared
