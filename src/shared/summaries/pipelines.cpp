#include "shared/summaries/pipelines.h"

#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/summaries/pipeline_groups.h"

namespace tarnvale::shared {

using value::Value;

namespace {

const StructuredLogger& logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.summaries.pipelines");
  return l;
}

} // namespace

void write_pipeline_summaries(const Value& output_dict, const std::map<std::string, std::string>&,
                              const std::string& namespace_, const std::string&,
                              const std::string&) {
  for (PipelineKind kind : {PipelineKind::RECURSE, PipelineKind::RELATED, PipelineKind::EXTEND}) {
    try {
      if (!namespace_has_kind_pipeline_entry(kind, output_dict, namespace_))
        continue;
      // The stage summaries are not part of this engine yet: say so rather than leave the
      // folder silently without them.
      throw ApplicationException("PIPELINE-SUMMARY-NOT-BUILT",
                                 std::string("The ") + pipeline_kind_word(kind) +
                                     " pipeline summary is not part of this engine");
    } catch (const std::exception& e) {
      logger().warning(std::string("Failed to generate ") + pipeline_kind_word(kind) +
                           " pipeline summary",
                       {{"error", Value(std::string(e.what()))}, {"namespace", Value(namespace_)}});
    }
  }
}

} // namespace tarnvale::shared
