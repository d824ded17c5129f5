#include "shared/debug/flush.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "shared/config.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/debug/serialization.h"
#include "shared/exceptions.h"
#include "shared/summaries/pipelines.h"
#include "value/json.h"

namespace tarnvale::shared {
namespace {

namespace fs = std::filesystem;
using value::Value;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Developer mode with the log folder in a temporary folder of its own, for one test.
class DebugFlush : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = get_settings();
    logs_ = fs::temp_directory_path() / ("tv_flush_test_" + std::to_string(::getpid()));
    fs::remove_all(logs_);
    Settings s = saved_;
    s.is_dev = true;
    s.debug_log_dir = logs_.string();
    set_settings(s);
  }
  void TearDown() override {
    set_settings(saved_);
    fs::remove_all(logs_);
  }
  // Records `key` in the request's namespace at `level`, with debug mode on.
  static void record(const std::string& key, const Value& value,
                     DebugLevel level = DebugLevel::INFO) {
    cv_debug_mode.assign(true);
    add_output_data(key, value, OutputOptions{.stage = DebugStage::OUTPUT, .level = level});
  }
  std::size_t folders() const {
    if (!fs::exists(logs_))
      return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(logs_), {}));
  }
  Settings saved_;
  fs::path logs_;
};

TEST_F(DebugFlush, WritesNothingWithoutDeveloperModeDebugModeOrOutput) {
  ContextScope scope(std::make_shared<RequestContext>());
  reset_context_vars();
  set_output_data_stack("default");
  EXPECT_EQ(write_debug_artifacts_if_dev(true, "debug"), std::nullopt); // no output yet
  record("answer", Value(42));
  EXPECT_EQ(write_debug_artifacts_if_dev(false, "debug"), std::nullopt);
  Settings s = get_settings();
  s.is_dev = false;
  set_settings(s);
  EXPECT_EQ(write_debug_artifacts_if_dev(true, "debug"), std::nullopt);
  EXPECT_EQ(folders(), 0u);
}

TEST_F(DebugFlush, WritesRawArtifactsAndTheStepIndexAtTheirPositions) {
  ContextScope scope(std::make_shared<RequestContext>());
  reset_context_vars();
  set_output_data_stack("default");
  record("query_sql", Value("SELECT 1"));
  record("detail", Value::dict({{"a", Value(1)}}), DebugLevel::TRACE);
  record("step_index", Value::dict({{"default", Value::list({Value("query_sql")})}}));
  std::optional<std::string> slot;
  auto dir = write_debug_artifacts_if_dev(true, "Info", &slot);
  ASSERT_TRUE(dir);
  EXPECT_EQ(slot, dir);
  const fs::path d(*dir);
  EXPECT_TRUE(fs::path(*dir).filename().string().starts_with("request_"));
  EXPECT_EQ(read(d / "raw" / "001.query_sql.sql"), "SELECT 1");
  EXPECT_FALSE(fs::exists(d / "raw" / "002.detail.json")); // TRACE is not written at INFO
  EXPECT_TRUE(fs::exists(d / "raw" / "003.step_index.json"));
  EXPECT_TRUE(fs::exists(d / "_story.md"));
  EXPECT_TRUE(fs::exists(d / "_compile_tree.md"));
  EXPECT_TRUE(fs::exists(d / "_feature_glossary.md"));
  // Modules with nothing to report write no file.
  for (const char* name : {"_feature_fetch_trace.md", "_registry_feature_missing_diagnostic.md",
                           "_input_left_unrewritten_diagnostic.md", "_orchestrator_closure_init.md",
                           "_external_function_rewrite_skips.md"})
    EXPECT_FALSE(fs::exists(d / name)) << name;

  // The failure handler's flush of the same run writes into the same folder; at TRACE the trace
  // artifact is written too.
  auto again = write_debug_artifacts_if_dev(true, "trace", &slot);
  EXPECT_EQ(again, dir);
  EXPECT_TRUE(fs::exists(d / "raw" / "002.detail.json"));
  EXPECT_EQ(folders(), 1u);
}

TEST_F(DebugFlush, LevelsAndPositions) {
  struct Case {
    const char* name;
    DebugLevel level;
  };
  for (const Case& c : {Case{"TRACE", DebugLevel::TRACE}, Case{"trace", DebugLevel::TRACE},
                        Case{"Info", DebugLevel::INFO}, Case{"debug", DebugLevel::DEBUG},
                        Case{"loud", DebugLevel::DEBUG}, Case{"", DebugLevel::DEBUG}})
    EXPECT_EQ(write_level_from_name(c.name), c.level) << c.name;
  EXPECT_TRUE(should_write_raw_artifact(DebugLevel::INFO, DebugLevel::TRACE));
  EXPECT_TRUE(should_write_raw_artifact(DebugLevel::DEBUG, DebugLevel::DEBUG));
  EXPECT_FALSE(should_write_raw_artifact(DebugLevel::TRACE, DebugLevel::DEBUG));
  EXPECT_FALSE(should_write_raw_artifact(DebugLevel::DEBUG, DebugLevel::INFO));
  EXPECT_EQ(zero_filled(7), "007");
  EXPECT_EQ(zero_filled(999), "999");
  EXPECT_EQ(zero_filled(1000), "1000");
}

// Requests flushed in the same second still get folders of their own.
TEST_F(DebugFlush, ConcurrentRequestsWriteSeparateFolders) {
  std::vector<std::thread> threads;
  std::vector<std::string> dirs(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      ContextScope scope(std::make_shared<RequestContext>());
      reset_context_vars();
      set_output_data_stack("default");
      record("query_sql", Value("SELECT " + std::to_string(i)));
      dirs[i] = write_debug_artifacts_if_dev(true, "debug").value_or("");
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()).size(), 8u);
  EXPECT_EQ(folders(), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(read(fs::path(dirs[i]) / "raw" / "001.query_sql.sql"), "SELECT " + std::to_string(i));
}

// A file that cannot be written costs only itself: the raw folder is taken by a plain file and the
// story's name by a folder, yet the summaries, the glossary and the compile tree are written, and
// the call reports the lost artifacts under its code. Nothing half-written is left behind.
TEST_F(DebugFlush, AFailedArtifactCostsOnlyItself) {
  ContextScope scope(std::make_shared<RequestContext>());
  reset_context_vars();
  set_output_data_stack("default");
  record("query_sql", Value("SELECT 1"));
  record("step_index", Value::dict({{"default", Value::list({Value("query_sql")})}}));
  const fs::path dir = logs_ / "request_taken";
  fs::create_directories(dir / "_story.md");
  std::ofstream(dir / "raw") << "a file where the raw folder goes";
  std::optional<std::string> slot = dir.string();
  try {
    write_debug_artifacts_if_dev(true, "debug", &slot);
    ADD_FAILURE() << "the lost artifacts were not reported";
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "DEBUG-ARTIFACT-WRITE-FAILED");
    EXPECT_TRUE(e.message.starts_with("2 debug artifact(s) of " + dir.string() +
                                      " were not written; the first failure: "))
        << e.message;
  }
  EXPECT_TRUE(fs::is_directory(dir / "_story.md"));
  EXPECT_FALSE(read(dir / "_compile_tree.md").empty());
  EXPECT_TRUE(fs::exists(dir / "_feature_glossary.md"));
  for (const auto& entry : fs::recursive_directory_iterator(logs_))
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
        << entry.path();
}

// A file is replaced whole or not at all: a write that cannot land keeps what was there.
TEST_F(DebugFlush, AFileIsReplacedWholeOrNotAtAll) {
  fs::create_directories(logs_ / "kept" / "inner");
  std::ofstream(logs_ / "kept" / "inner" / "old") << "old";
  EXPECT_THROW(write_file_whole(logs_ / "kept", "new"), ApplicationException);
  EXPECT_EQ(read(logs_ / "kept" / "inner" / "old"), "old");
  try {
    write_file_whole(logs_ / "absent" / "file.txt", "new", "SUMMARY-WRITE-FAILED");
    ADD_FAILURE() << "a file in a missing folder was written";
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "SUMMARY-WRITE-FAILED");
    EXPECT_TRUE(e.message.starts_with("Cannot open " + (logs_ / "absent" / "file.txt").string()))
        << e.message;
  }
  write_file_whole(logs_ / "file.txt", "first");
  write_file_whole(logs_ / "file.txt", "second");
  EXPECT_EQ(read(logs_ / "file.txt"), "second");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(logs_))
    names.insert(fs::relative(entry.path(), logs_).string());
  EXPECT_EQ(names, (std::set<std::string>{"file.txt", "kept", "kept/inner", "kept/inner/old"}));
}

// A JSON file is written as it is made: one that fails part way keeps what was there, and leaves
// no temporary file.
TEST_F(DebugFlush, AJsonArtifactThatFailsPartWayKeepsTheOldFile) {
  const fs::path path = logs_ / "raw" / "001.query_tree.json";
  write_artifact_file(path.string(), "query_tree", Value::list({1, 2}));
  EXPECT_EQ(read(path), "[\n    1,\n    2\n]");
  Value loop = Value::list({Value::list({1, 2, 3})});
  loop.items().push_back(loop);
  EXPECT_ANY_THROW(write_artifact_file(path.string(), "query_tree", loop));
  loop.items().pop_back();
  EXPECT_EQ(read(path), "[\n    1,\n    2\n]");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(logs_))
    names.insert(fs::relative(entry.path(), logs_).string());
  EXPECT_EQ(names, (std::set<std::string>{"raw", "raw/001.query_tree.json"}));
}

// A syntax tree nests as deep as the query's chain of steps: past the deepest indented level its
// lines keep that level's indentation, so the file grows with the tree, not with its depth times
// its size, and still reads back as the same document. A shallow one is indented at every level.
TEST_F(DebugFlush, ADeepJsonArtifactStopsIndentingPastItsDeepestLevel) {
  Value tree = Value::dict({{"kind", Value("Column")}});
  for (int depth = 0; depth < 200; ++depth)
    tree = Value::dict({{"kind", Value("Join")}, {"args", Value::list({tree, Value(depth)})}});
  const fs::path path = logs_ / "raw" / "001.query_tree.json";
  write_artifact_file(path.string(), "query_tree", tree);
  const std::string text = read(path);
  EXPECT_EQ(value::json_loads(text), tree);
  std::size_t widest = 0, lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    widest = std::max(widest, text.find_first_not_of(' ', at) - at);
    at = end + 1;
  }
  EXPECT_EQ(widest, static_cast<std::size_t>(4 * ARTIFACT_MAX_INDENT_LEVEL));
  EXPECT_LT(text.size(), lines * (4 * ARTIFACT_MAX_INDENT_LEVEL + 40));

  const Value shallow = Value::dict({{"a", Value::list({Value::dict({{"b", Value(1)}})})}});
  write_artifact_file(path.string(), "query_tree", shallow);
  EXPECT_EQ(read(path), "{\n    \"a\": [\n        {\n            \"b\": 1\n        }\n    ]\n}");
}

// A namespace holding pipeline entries, keyed as the stages record them (the entry key, then
// the entry key with the store's suffix), that the step index does not list: nothing is collected
// for them, so no summary file is written.
TEST(PipelineSummaries, EntriesOutsideTheStepIndexWriteNothing) {
  const Value output = Value::dict({
      {"default.inner", Value::dict({{"related_pipeline_entry_1a2b3c4d", Value::dict()},
                                     {"extend_pipeline_entry", Value::dict()}})},
  });
  const fs::path dir = fs::temp_directory_path() / ("tv_pipelines_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  write_pipeline_summaries(output, {}, "default.inner", dir.string(), "004");
  write_pipeline_summaries(output, {}, "absent", dir.string(), "004");
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

} // namespace
} // namespace tarnvale::shared
