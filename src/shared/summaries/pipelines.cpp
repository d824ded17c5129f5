#include "shared/summaries/pipelines.h"

#include "shared/exceptions.h"
#include "shared/logging.h"

namespace tarnvale::shared {

using value::Value;

namespace {

const StructuredLogger& logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.summaries.pipelines");
  return l;
}

} // namespace

bool namespace_has_pipeline_entry(const Value& output_dict, const std::string& namespace_,
                                  const std::string& kind) {
  const Value* outputs = output_dict.as_dict().find(namespace_);
  if (!outputs || !outputs->is_dict())
    return false;
  const std::string entry = kind + "_pipeline_entry";
  for (const Value& key : outputs->as_dict().keys()) {
    if (!key.is_str())
      continue;
    const std::string& k = key.as_str();
    if (k == entry || k.starts_with(entry + "_"))
      return true;
  }
  return false;
}

void write_pipeline_summaries(const Value& output_dict, const std::map<std::string, std::string>&,
                              const std::string& namespace_, const std::string&,
                              const std::string&) {
  for (const char* kind : {"recurse", "related", "extend"}) {
    try {
      if (!namespace_has_pipeline_entry(output_dict, namespace_, kind))
        continue;
      // The stage summaries are not part of this engine yet: say so rather than leave the
      // folder silently without them.
      throw ApplicationException("PIPELINE-SUMMARY-NOT-BUILT",
                                 std::string("The ") + kind +
                                     " pipeline summary is not part of this engine");
    } catch (const std::exception& e) {
      logger().warning(std::string("Failed to generate ") + kind + " pipeline summary",
                       {{"error", Value(std::string(e.what()))}, {"namespace", Value(namespace_)}});
    }
  }
}

} // namespace tarnvale::shared
