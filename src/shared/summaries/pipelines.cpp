/*
 * Writes the summary files of one namespace, going through the pipeline kinds one after another.
 * For a kind whose entry output is present it generates and stores the plain text first, then the
 * markdown. Each pass has its own try block, so files already written stay when a later step of
 * the same kind fails.
 */
#include "shared/summaries/pipelines.h"

#include <filesystem>

#include "shared/summaries/extend_pipeline_summary.h"
#include "shared/summaries/recurse_pipeline_summary.h"
#include "shared/summaries/related_pipeline_summary.h"

#include "shared/debug/serialization.h"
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

namespace {

void write_text(const std::string& dir, const std::string& name, const std::string& text) {
  write_file_whole(std::filesystem::path(dir) / name, text, "PIPELINE-SUMMARY-WRITE-FAILED");
}

} // namespace

void write_pipeline_summaries(const Value& output_dict,
                              const std::map<std::string, std::string>& index_mapping,
                              const std::string& namespace_, const std::string& namespace_dir,
                              const std::string& summary_idx_str) {
  for (PipelineKind kind : {PipelineKind::RECURSE, PipelineKind::RELATED, PipelineKind::EXTEND}) {
    const std::string word = pipeline_kind_word(kind);
    try {
      if (!namespace_has_kind_pipeline_entry(kind, output_dict, namespace_))
        continue;
      // The three generators share one signature, so the choice yields a plain function pointer
      // that serves both modes.
      const auto generate = kind == PipelineKind::EXTEND    ? &generate_extend_pipeline_summary
                            : kind == PipelineKind::RELATED ? &generate_related_pipeline_summary
                                                            : &generate_recurse_pipeline_summary;
      const auto text =
          generate(output_dict, index_mapping, SummaryRenderMode::PLAIN_TXT, namespace_);
      // Without a plain text the kind ends here, and its markdown is not generated either.
      if (!text || text->empty())
        continue;
      write_text(namespace_dir, summary_idx_str + "." + word + " pipeline summary.txt", *text);
      const auto md =
          generate(output_dict, index_mapping, SummaryRenderMode::FORMATTED_MD, namespace_);
      if (!md || md->empty())
        continue;
      // The same markdown goes out under two names. This one lacks the index, so calls with
      // different indexes for one folder share it.
      write_text(namespace_dir, "_" + word + "_pipeline_summary.md", *md);
      write_text(namespace_dir, summary_idx_str + "." + word + "_pipeline_summary_formatted.md",
                 *md);
    } catch (const std::exception& e) {
      // Caught inside the loop, so the next kind still gets its turn.
      logger().warning("Failed to generate " + word + " pipeline summary",
                       {{"error", Value(std::string(e.what()))}, {"namespace", Value(namespace_)}});
    }
  }
}

} // namespace tarnvale::shared
