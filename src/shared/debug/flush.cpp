#include "shared/debug/flush.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "shared/config.h"
#include "shared/debug/collect.h"
#include "shared/debug/paths.h"
#include "shared/debug/resolver.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/summaries/compile_tree.h"
#include "shared/summaries/explain.h"
#include "shared/summaries/rewrite.h"
#include "shared/summaries/story.h"
#include "shared/summaries/temporal.h"
#include "value/json.h"

namespace tarnvale::shared {

namespace {

const StructuredLogger& logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.debug.flush");
  return l;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out)
    throw ApplicationException("DEBUG-ARTIFACT-WRITE-FAILED", "Cannot write " + path.string());
}

// The summaries of the request folder. They only read the output data; a failure is logged and
// never reaches the request.
void write_summaries(const std::filesystem::path& dir, const value::Value& output) {
  using value::Value;
  const std::string request_dir = dir.string();
  const NamespaceBounds namespace_bounds = compute_namespace_bounds(output);
  const StageBounds stage_bounds = compute_stage_bounds(output);
  for (const Value& key : output.as_dict().keys()) {
    const std::string ns = key.str();
    if (ns == "metadata")
      continue;
    try {
      if (ns == "default") {
        write_rewrite_summary(output, ns,
                              orchestrator_summary_dir(request_dir, ns, "rewrites", &stage_bounds));
        write_temporal_summaries(output, ns, request_dir);
      } else {
        const std::string ns_dir = nested_namespace_dir(request_dir, ns, namespace_bounds);
        std::filesystem::create_directories(ns_dir);
        write_rewrite_summary(
            output, ns,
            nested_summary_dir(request_dir, ns, "rewrites", namespace_bounds, &stage_bounds));
        write_temporal_summaries(output, ns, ns_dir);
      }
    } catch (const std::exception& e) {
      logger().warning("Failed to generate namespace summaries",
                       {{"namespace", Value(ns)}, {"error", Value(std::string(e.what()))}});
    }
  }
  try {
    write_text(dir / "_feature_glossary.md",
               build_resolver_from_output_dict(output, "default").glossary_markdown());
  } catch (const std::exception& e) {
    logger().warning("Failed to generate feature glossary",
                     {{"error", Value(std::string(e.what()))}});
  }
  try {
    write_text(dir / "_story.md", generate_story_md(output, dir.filename().string()));
    Value def = output.as_dict().get(Value("default"));
    Value step_index = def.is_dict() ? def.as_dict().get(Value("step_index")) : Value();
    write_text(dir / "_compile_tree.md", generate_compile_tree_md(step_index));
    write_explain_summary(request_dir, output, &stage_bounds);
  } catch (const std::exception& e) {
    logger().warning("Failed to generate debug story", {{"error", Value(std::string(e.what()))}});
  }
}

} // namespace

std::optional<std::string> write_debug_artifacts_if_dev(bool debug_mode,
                                                        std::optional<std::string> debug_level) {
  if (!get_settings().is_dev)
    return std::nullopt;
  static std::atomic<std::uint64_t> sequence{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::filesystem::path dir =
      std::filesystem::path(get_settings().debug_log_dir) /
      fmt::format("request_{}_{}",
                  std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                  sequence.fetch_add(1));
  std::filesystem::create_directories(dir);
  value::JsonDumpOptions options;
  options.indent = 2;
  options.default_fn = [](const value::Value& v) { return value::Value(v.repr()); };
  value::Value output = cv_output_data.get();
  value::Value record = value::Value::dict({
      {"debug_mode", value::Value(debug_mode)},
      {"debug_level", debug_level ? value::Value(*debug_level) : value::Value()},
      {"output", output.is_none() ? value::Value::dict() : output},
  });
  // Written to a temporary name first so that a reader never sees half a file.
  std::filesystem::path target = dir / "output.json";
  std::filesystem::path partial = dir / "output.json.partial";
  {
    std::ofstream out(partial);
    out << value::json_dumps(record, options) << "\n";
    if (!out)
      throw ApplicationException("DEBUG-ARTIFACT-WRITE-FAILED", "Cannot write " + partial.string());
  }
  std::filesystem::rename(partial, target);
  if (output.is_dict())
    write_summaries(dir, output);
  return dir.string();
}

} // namespace tarnvale::shared
