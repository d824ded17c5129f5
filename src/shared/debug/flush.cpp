/*
 * Writes a request's recorded outputs to a folder of debug files. The entry point checks that
 * writing is enabled, settles the level and the folder, then writes the raw artifacts, the
 * summaries per namespace, the glossary and the story files, in that order. These steps read one
 * copy of the output data and share one map from artifact key to position, so that a file's number
 * agrees wherever it is used. Failures of raw artifacts and namespace summaries are gathered and
 * thrown at the very end, while those of the glossary and the story files are just logged.
 */
#include "shared/debug/flush.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "shared/compile_memory.h"
#include "shared/config.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/debug/paths.h"
#include "shared/debug/resolver.h"
#include "shared/debug/serialization.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/summaries/compile_tree.h"
#include "shared/summaries/diagnostics.h"
#include "shared/summaries/explain.h"
#include "shared/summaries/pipelines.h"
#include "shared/summaries/rewrite.h"
#include "shared/summaries/story.h"
#include "shared/summaries/temporal.h"
#include "shared/utils.h"
#include "value/json.h"

namespace tarnvale::shared {

using value::Value;

namespace {

const StructuredLogger& logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.debug.flush");
  return l;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file_whole(path, text);
}

// The files a flush could not write. Each artifact and each namespace's summaries are written on
// their own, so one that fails (a full disk, a folder made read-only) costs only itself; the
// caller learns of the failures once everything else is on disk.
class WriteFailures {
public:
  // Runs the callable at once, before returning, so callers' lambdas may capture locals by
  // reference. What derives from std::exception is logged and counted; anything else passes
  // through and ends the flush.
  template <class F> void guard(const std::string& what, F&& write) {
    try {
      write();
    } catch (const std::exception& e) {
      logger().warning("Failed to write debug artifact",
                       {{"artifact", Value(what)}, {"error", Value(std::string(e.what()))}});
      // The post-increment makes this true for the first failure alone; later ones raise the count
      // but leave the kept message as it is.
      if (count_++ == 0)
        first_ = e.what();
    }
  }
  // Must come after the last guarded write, since a throw here skips whatever would follow it.
  // With no failures it does nothing.
  void raise_if_any(const std::filesystem::path& dir) const {
    if (count_ == 0)
      return;
    throw ApplicationException(std::string(DEBUG_ARTIFACT_WRITE_FAILED),
                               fmt::format("{} debug artifact(s) of {} were not written; the "
                                           "first failure: {}",
                                           count_, dir.string(), first_));
  }

private:
  std::size_t count_ = 0;
  std::string first_;
};

// The key is held whole: a namespace (a host's reference) may hold any character, U+0000 included.
Value entry_or_none(const Value& dict, std::string_view key) {
  // Giving None for a value that is not a dictionary lets lookups be nested: if "metadata" is
  // absent, asking the result for "numbering" gives None again instead of throwing.
  if (!dict.is_dict())
    return Value();
  const Value* v = dict.as_dict().find(key);
  return v ? *v : Value();
}

// Full artifact key -> its position text; a key listed twice keeps its last place.
std::map<std::string, std::string> index_mapping_of(const Value& output_dict) {
  std::map<std::string, std::string> out;
  Value numbering = entry_or_none(entry_or_none(output_dict, "metadata"), "numbering");
  if (!numbering.is_list())
    return out;
  // Places count from 1 and repeats use up a number too: for the keys a, b, a the map ends with a
  // at "003" and b at "002".
  long long place = 0;
  for (const Value& key : numbering.items())
    out[key.str()] = zero_filled(++place);
  return out;
}

// "request_YYYYMMDD_HHMMSS_N" under the log folder, created here. The second-resolution stem
// alone would let requests flushed in the same second write over each other's files; N comes from
// a process-wide counter, and a folder that already exists (another process) moves on to the next.
std::filesystem::path create_request_dir() {
  // Shared by the threads of the process and not reset when the second changes, so two requests
  // here never draw the same number.
  static std::atomic<std::uint64_t> sequence{0};
  const std::filesystem::path logs(get_settings().debug_log_dir);
  std::error_code ec;
  // An existing log folder is no error; ec is set only when the folder cannot be had.
  std::filesystem::create_directories(logs, ec);
  if (ec)
    throw ApplicationException(std::string(DEBUG_ARTIFACT_WRITE_FAILED),
                               "Cannot create the debug log folder " + logs.string() + ": " +
                                   ec.message());
  // The cast to whole seconds keeps a fraction out of the %S field, and so out of the folder name.
  const std::string stem = fmt::format(
      "request_{:%Y%m%d_%H%M%S}",
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  for (;;) {
    std::filesystem::path dir = logs / fmt::format("{}_{}", stem, sequence.fetch_add(1));
    // create_directory returns true only if this call made the folder, which makes the claim
    // atomic between processes. False without an error means the name is taken, so the loop draws
    // the next number; false with an error would repeat for good, hence the throw below.
    if (std::filesystem::create_directory(dir, ec))
      return dir;
    if (ec)
      throw ApplicationException(std::string(DEBUG_ARTIFACT_WRITE_FAILED),
                                 "Cannot create the request folder " + dir.string() + ": " +
                                     ec.message());
  }
}

// Writes one file for each record that passes the filters below. A record that fails a filter is
// skipped silently and does not count as a failure; only an exception during the write itself
// does.
void write_raw_artifacts(const std::filesystem::path& dir, const Value& output_dict,
                         DebugLevel write_level,
                         const std::map<std::string, std::string>& index_mapping,
                         bool nested_compilations, WriteFailures& failures) {
  const std::string request_dir = dir.string();
  const NamespaceBounds namespace_bounds = compute_namespace_bounds(output_dict);
  // The records are held in a variable of the loop, so they outlive the iteration that refers to
  // them.
  for (auto records = iter_artifact_meta(output_dict); const Value& record : records) {
    if (entry_or_none(record, "for_client_response").truthy())
      continue;
    const std::string ns = entry_or_none(record, "namespace").str();
    if (!nested_compilations && is_nested_namespace(ns))
      continue;
    const std::string key = entry_or_none(record, "key").str();
    if (!is_flushable_artifact(output_dict, record, write_level))
      continue;
    // A stage text that matches no member of the enumeration leaves the record out, since the
    // folder lookup below needs a stage to be passed.
    auto stage = try_from_value<DebugStage>(entry_or_none(record, "stage").str());
    if (!stage)
      continue;
    // Needed although the flushable check has passed: that check also lets a record through when
    // its namespace holds no dictionary, and there would be no value to read here.
    Value outputs = entry_or_none(output_dict, ns);
    if (!outputs.is_dict())
      continue;
    Value order = entry_or_none(record, "order");
    // The record's own order, or 0 when it is not an integer, is the fallback number. A place in
    // the request's numbering replaces it, so an order of 4 with a numbering place of 12 gives
    // "012".
    std::string file_index = zero_filled(order.is_int() ? order.as_int() : 0);
    if (auto it = index_mapping.find(artifact_meta_key(ns, key)); it != index_mapping.end())
      file_index = it->second;
    // The folder, name and extension are worked out inside the guard as well, so an exception from
    // any of them costs this artifact and not the rest of the loop.
    failures.guard(artifact_meta_key(ns, key), [&] {
      const std::string raw_dir = raw_artifact_dir(request_dir, ns, *stage, namespace_bounds);
      const Value value = outputs.as_dict().get(Value(key));
      const std::string file_name = artifact_filename(file_index, key, infer_extension(key, value));
      write_artifact_file((std::filesystem::path(raw_dir) / file_name).string(), key, value);
    });
  }
}

// Walks the namespaces that have bounds and writes each one's summaries under a guard of its own.
// The orchestrator's go to the request folder and a nested compilation's to its own folder; a
// namespace that is neither, such as "warnings", gets none.
void write_namespace_summaries(const std::filesystem::path& dir, const Value& output_dict,
                               const std::map<std::string, std::string>& index_mapping,
                               bool nested_compilations, std::int64_t& nested_left_out,
                               WriteFailures& failures) {
  const std::string request_dir = dir.string();
  const NamespaceBounds namespace_bounds = compute_namespace_bounds(output_dict);
  const StageBounds stage_bounds = compute_stage_bounds(output_dict);
  // Grouped once before the loop, so that the rewrite summaries needn't sort the records by
  // namespace again on each turn.
  const ArtifactMetaByNamespace by_namespace = artifact_meta_by_namespace(output_dict);
  for (const auto& entry : namespace_bounds) {
    // A named reference, not a structured binding: the lambda below captures it.
    const std::string& ns = entry.first;
    if (ns == "metadata")
      continue;
    if (!nested_compilations && !is_orchestrator_namespace(ns) && is_nested_namespace(ns)) {
      // Counted for the caller, which writes a note with the number of namespaces passed over.
      ++nested_left_out;
      continue;
    }
    // The second of the namespace's two bounds supplies the number given to its pipeline
    // summaries.
    const std::string summary_idx_str = zero_filled(entry.second.second);
    failures.guard("summaries of " + ns, [&] {
      if (is_orchestrator_namespace(ns)) {
        write_rewrite_summary(output_dict, ns,
                              orchestrator_summary_dir(request_dir, ns, "rewrites", &stage_bounds),
                              &by_namespace);
        write_temporal_summaries(output_dict, ns, request_dir);
      } else if (is_nested_namespace(ns)) {
        const std::string ns_dir = nested_namespace_dir(request_dir, ns, namespace_bounds);
        // The folder is made before the writers that are handed its path; if it already exists
        // this does nothing.
        std::filesystem::create_directories(ns_dir);
        write_rewrite_summary(
            output_dict, ns,
            nested_summary_dir(request_dir, ns, "rewrites", namespace_bounds, &stage_bounds),
            &by_namespace);
        write_pipeline_summaries(output_dict, index_mapping, ns, ns_dir, summary_idx_str);
        write_temporal_summaries(output_dict, ns, ns_dir);
      }
    });
  }
}

// Story, compile tree, EXPLAIN summary, diagnostics and the step index. Each is written on its
// own: a story that cannot be built still leaves the compile tree and the step index.
void write_story_block(const std::filesystem::path& dir, const Value& output_dict,
                       DebugLevel write_level,
                       const std::map<std::string, std::string>& index_mapping) {
  const std::string request_dir = dir.string();
  // Unlike the failure collector, this only logs: a story file that cannot be written does not
  // make the flush throw.
  auto guarded = [](auto&& write) {
    try {
      write();
    } catch (const std::exception& e) {
      logger().warning("Failed to generate debug story", {{"error", Value(std::string(e.what()))}});
    }
  };
  // The index is the request's own, recorded under its reference (a host's, or "default").
  std::map<std::string, std::string> owner;
  const Value step_index = entry_or_none(request_outputs(output_dict, &owner), "step_index");
  // The numbering is keyed by namespace and key together, so the owner is needed to find the
  // index's place. Without a recorded owner the key looked up is "default.step_index".
  const std::string step_index_key =
      (owner.contains("step_index") ? owner["step_index"] : std::string("default")) + ".step_index";
  guarded([&] {
    write_text(dir / "_story.md", generate_story_md(output_dict, dir.filename().string()));
  });
  guarded([&] { write_text(dir / "_compile_tree.md", generate_compile_tree_md(step_index)); });
  guarded([&] {
    const StageBounds stage_bounds = compute_stage_bounds(output_dict);
    write_explain_summary(request_dir, output_dict, &stage_bounds);
  });
  guarded([&] {
    write_input_left_unrewritten_diagnostic(request_dir, output_dict);
    write_registry_feature_missing_diagnostic(request_dir, output_dict);
    write_feature_fetch_trace(request_dir, output_dict);
    write_orchestrator_closure_init(request_dir, output_dict);
    write_external_function_rewrite_skips(request_dir, output_dict);
  });
  // The step index is treated as an INFO record: it is left out when nothing was recorded or when
  // the write level asks for less detail than INFO.
  if (step_index.is_none() || !should_write_raw_artifact(DebugLevel::INFO, write_level))
    return;
  guarded([&] {
    const std::filesystem::path raw_dir = dir / "raw";
    std::filesystem::create_directories(raw_dir);
    // Used when the numbering has no place for the step index; otherwise its own place is taken,
    // giving for instance "007.step_index.json".
    std::string file_index = "999";
    if (auto it = index_mapping.find(step_index_key); it != index_mapping.end())
      file_index = it->second;
    value::JsonDumpOptions options;
    options.indent = 4;
    write_text(raw_dir / (file_index + ".step_index.json"),
               value::json_dumps(step_index, my_json_options(options)));
  });
}

} // namespace

// Pads to at least three digits and never cuts: 7 gives "007" and 1234 gives "1234". File names
// therefore sort as text in numeric order up to 999.
std::string zero_filled(long long n) {
  return fmt::format("{:03d}", n);
}

// The comparison depends on the order in which the enumeration is declared, so reordering its
// members would change which artifacts are written. A record at exactly the write level is kept.
bool should_write_raw_artifact(DebugLevel level, DebugLevel write_level) {
  // The members run from the most to the least detailed.
  return static_cast<int>(level) >= static_cast<int>(write_level);
}

// Matching ignores case, so "debug" and "DEBUG" give the same level, and a name that matches no
// level falls back to DEBUG instead of failing the flush.
DebugLevel write_level_from_name(const std::string& name) {
  std::string upper = name;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return try_from_value<DebugLevel>(upper).value_or(DebugLevel::DEBUG);
}

// A record whose level is absent or unreadable is judged as DEBUG. A record whose value is no
// longer in its namespace's dictionary is refused, but if the namespace has no dictionary the
// record passes, and the caller must check for that itself.
bool is_flushable_artifact(const Value& output_dict, const Value& record, DebugLevel write_level) {
  const DebugLevel level =
      try_from_value<DebugLevel>(entry_or_none(record, "level").str()).value_or(DebugLevel::DEBUG);
  if (!should_write_raw_artifact(level, write_level))
    return false;
  Value outputs = entry_or_none(output_dict, entry_or_none(record, "namespace").str());
  return !outputs.is_dict() ||
         outputs.as_dict().contains(Value(entry_or_none(record, "key").str()));
}

bool is_orchestrator_namespace(const std::string& namespace_) {
  return namespace_ == "default";
}

// "metadata" and "warnings" sit beside the real namespaces in the output data, so they are
// excluded by name. Any other text that is neither empty nor "default" counts as nested, a host's
// own reference included.
bool is_nested_namespace(const std::string& namespace_) {
  return !namespace_.empty() && namespace_ != "default" && namespace_ != "metadata" &&
         namespace_ != "warnings";
}

// The stage is accepted but does not affect the path: the files of all stages share one "raw"
// folder per namespace. What is not nested goes to the request's own "raw" folder.
std::string raw_artifact_dir(const std::string& request_dir, const std::string& namespace_,
                             DebugStage, const NamespaceBounds& namespace_bounds) {
  if (is_orchestrator_namespace(namespace_) || !is_nested_namespace(namespace_))
    return (std::filesystem::path(request_dir) / "raw").string();
  return (std::filesystem::path(nested_namespace_dir(request_dir, namespace_, namespace_bounds)) /
          "raw")
      .string();
}

// The key is encoded because it becomes part of a file name; the index in front makes a listing
// follow the numbering.
std::string artifact_filename(const std::string& file_index, const std::string& key,
                              const std::string& extension) {
  return file_index + "." + encoded_path_component(key) + "." + extension;
}

// Returns the folder written to, or nullopt when there was nothing to do: outside development,
// without debug mode, or with empty output data. A folder passed in through request_dir is reused;
// if the pointer is set but holds no value, the new folder's path is stored there. Throws if the
// folder cannot be made or if guarded writes failed.
std::optional<std::string> write_debug_artifacts_if_dev(bool debug_mode,
                                                        std::optional<std::string> debug_level,
                                                        std::optional<std::string>* request_dir,
                                                        bool nested_compilations) {
  if (!get_settings().is_dev || !debug_mode)
    return std::nullopt;
  // Writing the records is the debug records' work, charged to their account.
  const DebugMemoryScope debug_account;
  const Value output_dict = cv_output_data.get();
  if (!output_dict.is_dict() || output_dict.as_dict().empty())
    return std::nullopt;
  // An explicit, non-empty level wins over the request's own; an empty string counts as not given.
  const DebugLevel write_level = write_level_from_name(
      debug_level && !debug_level->empty() ? *debug_level : cv_debug_level.get());
  const auto index_mapping = index_mapping_of(output_dict);

  std::filesystem::path dir;
  if (request_dir && *request_dir) {
    dir = **request_dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
      throw ApplicationException(std::string(DEBUG_ARTIFACT_WRITE_FAILED),
                                 "Cannot create the request folder " + dir.string() + ": " +
                                     ec.message());
  } else {
    dir = create_request_dir();
    // Handed back before anything is written, so the caller knows the folder even when this
    // function ends by throwing.
    if (request_dir)
      *request_dir = dir.string();
  }

  WriteFailures failures;
  write_raw_artifacts(dir, output_dict, write_level, index_mapping, nested_compilations, failures);
  std::int64_t nested_left_out = 0;
  write_namespace_summaries(dir, output_dict, index_mapping, nested_compilations, nested_left_out,
                            failures);
  if (nested_left_out > 0)
    failures.guard("_omitted_nested_compilations.md", [&] {
      write_text(dir / "_omitted_nested_compilations.md",
                 fmt::format("The records of {} nested compilations were left out: the request "
                             "stopped at its memory budget of {} bytes (the setting "
                             "max_compile_memory_bytes), and the records of what it compiled "
                             "inside it would outgrow the request's own.\n",
                             nested_left_out, get_settings().max_compile_memory_bytes));
    });
  // Outside the failure collector on purpose of effect: a glossary that cannot be built is logged
  // and the flush still counts as successful.
  try {
    write_text(dir / "_feature_glossary.md",
               build_resolver_from_output_dict(output_dict, "default").glossary_markdown());
  } catch (const std::exception& e) {
    logger().warning("Failed to generate feature glossary",
                     {{"error", Value(std::string(e.what()))}});
  }
  write_story_block(dir, output_dict, write_level, index_mapping);
  const Value omitted =
      entry_or_none(entry_or_none(output_dict, "metadata"), "omitted_debug_records");
  // The count is present as an integer only if records were dropped while recording; otherwise no
  // note is written.
  if (omitted.is_int())
    failures.guard("_omitted_debug_records.md", [&] {
      write_text(dir / "_omitted_debug_records.md",
                 fmt::format("{} debug records were left out: the debug records of the request "
                             "came to hold more than their budget of {} bytes (the setting "
                             "max_compile_memory_bytes).\n",
                             omitted.as_int(), get_settings().max_compile_memory_bytes));
    });
  // Comes last so that one failed write does not stop the others; when it throws, the files that
  // could be written are already on disk.
  failures.raise_if_any(dir);
  return dir.string();
}

} // namespace tarnvale::shared
