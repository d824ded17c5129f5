// The debug folder a developer reads after a request in developer mode: the summaries of real
// requests against golden copies (tests/components/orchestrator/golden/debug_summaries/<case>/).
// TV_UPDATE_GOLDEN=1 rewrites the golden copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "shared/config.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/summaries/pipeline_groups.h"
#include "shared/user_context_vars.h"
#include "value/json.h"

namespace tarnvale::orchestrator {
namespace {

namespace fs = std::filesystem;
using value::Value;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The response of one request through the request entry, with the production catalogue, in a
// context of its own.
Value run_response(const std::string& query, const std::string& debug,
                   const std::string& reference = "default",
                   Value (*entry)(const QueryRequest&) = safe_query_tv_helper) {
  static const auto store = [] {
    translator::functions::register_catalogue();
    install_exec_query();
    auto dir = fs::temp_directory_path() / ("tv_debug_registry_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  translator::install_inference_rules();
  translator::install_inference_operations();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(store));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
  QueryRequest request;
  request.query = query;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = shared::SqlEmitter::JINJA;
  request.reference = reference;
  request.debug = debug;
  return entry(request);
}

Value run_request(const std::string& query, const std::string& debug) {
  return run_response(query, debug).getitem(Value("data")).getitem(Value("default"));
}

// Runs the request in developer mode with debug output on; returns the folder of its flush (the
// last one written: nested compilations flush before their request).
fs::path run_in_developer_mode(const std::string& query, const fs::path& logs) {
  fs::remove_all(logs);
  shared::Settings saved = shared::get_settings();
  shared::Settings s = saved;
  s.is_dev = true;
  s.debug_log_dir = logs.string();
  shared::set_settings(s);
  run_response(query, "debug");
  shared::set_settings(saved);
  fs::path last;
  long best = -1;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    long seq = std::stol(name.substr(name.rfind('_') + 1));
    if (seq > best) {
      best = seq;
      last = entry.path();
    }
  }
  return last;
}

// What changes from run to run: the folder's name, the execution id, the elapsed time and the
// random suffix of an output recorded twice under one key. What the other parts of the compiler
// change as they grow is left out too: the artifact numbers in folder names, the story's artifact
// index and its SQL (the SQL has tests of its own).
std::string normalised(std::string text, const std::set<std::string>& suffixed_keys) {
  text =
      std::regex_replace(text, std::regex("request_[0-9]{8}_[0-9]{6}_[0-9]+"), "request_<label>");
  text = std::regex_replace(text, std::regex("[0-9]{3}-[0-9]{3}\\."), "NNN-NNN.");
  text = std::regex_replace(text, std::regex("raw/[0-9]{3}\\.local"), "raw/NNN.local");
  text = std::regex_replace(text, std::regex("/[0-9]+\\.(extend|related|recurse)([ _]pipeline)"),
                            "/NNN.$1$2");
  // Line-wise rather than by regular expression: long texts would recurse deeply.
  auto replace_between = [&](std::string_view open, std::string_view close, std::string_view with) {
    if (std::size_t b = text.find(open); b != std::string::npos)
      if (std::size_t e = text.find(close, b + open.size()); e != std::string::npos)
        text.replace(b + open.size(), e - b - open.size(), with);
  };
  replace_between("## Artifact index (debug)\n\n", "\n\n", "(artifact lines)");
  replace_between("```sql\n", "\n```", "(first SQL)");
  text = std::regex_replace(text, std::regex("(Execution id\\*\\*: `)[^`]*`"), "$1<id>`");
  text = std::regex_replace(text, std::regex("(Elapsed \\(s\\)\\*\\*: ).*"), "$1<seconds>");
  for (const auto& key : suffixed_keys) {
    const std::string base = key.substr(0, key.size() - 9);
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos))
      text.replace(pos, key.size(), base + "_<suffix>");
  }
  return text;
}

// The keys a second recording under the same key suffixed at random, read off the raw artifact
// files ("NNN.<key>.<extension>").
std::set<std::string> suffixed_keys_of(const fs::path& request_dir) {
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(request_dir)) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "raw")
      continue;
    const std::string name = entry.path().filename().string();
    const std::size_t first = name.find('.'), last = name.rfind('.');
    if (first != std::string::npos && last > first)
      keys.insert(name.substr(first + 1, last - first - 1));
  }
  std::set<std::string> out;
  for (const std::string& key : keys)
    if (key.size() > 9 && key[key.size() - 9] == '_' && keys.count(key.substr(0, key.size() - 9)))
      out.insert(key);
  return out;
}

// Every summary of the folder (the markdown documents and the plain-text rewrite summaries), by
// path relative to the folder, normalised.
std::map<std::string, std::string> summaries_of(const fs::path& request_dir) {
  const auto suffixed = suffixed_keys_of(request_dir);
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(request_dir)) {
    if (!entry.is_regular_file())
      continue;
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".md") && !name.ends_with("rewrites summary.txt") &&
        !name.ends_with("pipeline summary.txt"))
      continue;
    out[normalised(fs::relative(entry.path(), request_dir).string(), suffixed)] =
        normalised(read(entry.path()), suffixed);
  }
  return out;
}

void check_against_golden(const std::string& name, const std::map<std::string, std::string>& got) {
  const char* source = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const fs::path golden =
      fs::path(source) / "tests/components/orchestrator/golden/debug_summaries" / name;
  if (const char* update = std::getenv("TV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    fs::remove_all(golden);
    for (const auto& [path, text] : got) {
      fs::create_directories((golden / path).parent_path());
      std::ofstream(golden / path, std::ios::binary) << text;
    }
  }
  std::map<std::string, std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(golden)) {
    if (entry.is_regular_file())
      expected[fs::relative(entry.path(), golden).string()] = read(entry.path());
  }
  std::set<std::string> got_names, expected_names;
  for (const auto& [p, t] : got)
    got_names.insert(p);
  for (const auto& [p, t] : expected)
    expected_names.insert(p);
  EXPECT_EQ(got_names, expected_names);
  for (const auto& [path, text] : expected) {
    SCOPED_TRACE(path);
    auto it = got.find(path);
    if (it != got.end()) {
      EXPECT_EQ(it->second, text);
    }
  }
}

struct GoldenCase {
  const char* name;
  const char* query;
};

// An EXTEND ON feature over a ROW base: its inner aggregate compiles as a nested request.
constexpr const char* kExtendOnQuery =
    "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), "
    "base := ROW(buyer AS uid, order_id AS oid), "
    "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase) "
    "SELECT order_id, ext := EXTEND(base WITH SUM(amount) AS t, COUNT(*) AS n ON BASE[uid] = "
    "user_id) "
    "FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]), "
    "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(8, 1)]);";

// EXTEND (plain and ON), RELATED and RECURSE features in one request.
constexpr const char* kEveryPipelineQuery =
    "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS uid, "
    "order_id AS oid), user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), "
    "customer_id := INPUT(BIGINT), tier := CASE WHEN customer_id > 7 THEN 'gold' ELSE 'basic' "
    "END, score := customer_id * 10 "
    "SELECT order_id, t := RELATED(tier VIA buyer), "
    "ext := EXTEND(base WITH score AS s VIA uid BIND TO customer_id), "
    "ext_on := EXTEND(base WITH SUM(amount) AS total ON BASE[uid] = user_id), "
    "walk := ROW(1 AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3) "
    "FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]), "
    "NESTED customer_id := BIND_VALUES(ARRAY[7, 8]), "
    "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(8, 1)]);";

class DebugSummaries : public testing::TestWithParam<GoldenCase> {};

TEST_P(DebugSummaries, MatchTheirGoldenCopies) {
  const GoldenCase& c = GetParam();
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_summaries_" + std::to_string(::getpid()));
  const fs::path dir = run_in_developer_mode(c.query, logs);
  ASSERT_FALSE(dir.empty());
  const auto got = summaries_of(dir);
  check_against_golden(c.name, got);

  // Each rewrite summary's JSON parses and lists each snapshot step of its text.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("rewrites summary.json"))
      continue;
    SCOPED_TRACE(entry.path().string());
    Value json = value::json_loads(read(entry.path()));
    std::string text = read(entry.path().parent_path() / (name.substr(0, name.size() - 4) + "txt"));
    std::size_t headings = 0;
    for (std::size_t pos = text.find("\n### "); pos != std::string::npos;
         pos = text.find("\n### ", pos + 1))
      ++headings;
    EXPECT_GE(json.getitem(Value("steps")).len(), 2u);
    EXPECT_EQ(json.getitem(Value("steps")).len(), headings);
  }
  fs::remove_all(logs);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DebugSummaries,
    testing::Values(
        GoldenCase{"plain", "SELECT price := 10, total := price * 2 + 1;"},
        GoldenCase{"explain", "EXPLAIN SELECT price := 10, total := price * 2 + 1;"},
        GoldenCase{"extend", "WITH user_id := INPUT(BIGINT), score := user_id * 10, "
                             "base := ROW(7 AS uid, 'a' AS name) SELECT ext := "
                             "EXTEND(base WITH score AS s VIA uid BIND TO user_id);"},
        GoldenCase{"extend_aggregation",
                   "WITH order_id := INPUT(BIGINT), items := "
                   "INPUT(ARRAY<ROW<uid BIGINT>>), user_id := INPUT(BIGINT), amount "
                   ":= INPUT(BIGINT), total := SUM(amount) GROUP BY user_id SELECT "
                   "order_id, ext := EXTEND(items WITH total AS t VIA uid BIND TO "
                   "user_id) FOR (order_id, items) := BIND_VALUES(ARRAY[ROW(1, "
                   "ARRAY[ROW(7 AS uid), ROW(8 AS uid)])]), NESTED (user_id, amount) "
                   ":= BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5)]);"},
        GoldenCase{"extend_on", kExtendOnQuery},
        GoldenCase{"related", "WITH customer_id := INPUT(BIGINT), customer_name := "
                              "INPUT(VARCHAR), order_id := INPUT(BIGINT), order_customer := "
                              "INPUT(BIGINT), tier := CASE WHEN customer_id > 7 THEN 'gold' ELSE "
                              "'basic' END, name_max := MAX(customer_name) GROUP BY customer_id "
                              "SELECT order_id, t := RELATED(tier VIA order_customer), name := "
                              "RELATED(name_max VIA order_customer) FOR (order_id, "
                              "order_customer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 9)]), "
                              "NESTED (customer_id, customer_name) := "
                              "BIND_VALUES(ARRAY[ROW(7, 'ann'), ROW(8, 'bob')]);"},
        GoldenCase{"transform", "SELECT x := ZIP(ARRAY[1, 2, 3] AS "
                                "v).TRANSFORM(SELECT SUM(v)).UNWRAP_ONE();"},
        GoldenCase{"recurse_iterative",
                   "SELECT ROW(1 AS n, 1 AS f).RECURSE(SELECT prev[n] + 1 AS n, "
                   "prev[f] * (prev[n] + 1) AS f WHILE prev[n] < 5 MAX_LEVEL 10) AS x;"},
        GoldenCase{"recurse_traversal",
                   "WITH node := INPUT(BIGINT), next_node := CASE node WHEN 1 THEN 2 "
                   "WHEN 2 THEN 3 WHEN 3 THEN 1 END, path := ROW(node AS "
                   "start).RECURSE(SELECT step[next_node] AS hop VIA start BIND TO "
                   "node FOLLOW next_node MAX_LEVEL 10) SELECT node, path FOR node := "
                   "BIND_VALUES(ARRAY[1, 2, 3]);"},
        GoldenCase{"variant", "WITH a := 1, b := 2, c := a * 10 + b, "
                              "v := VARIANT(c REPLACING a WITH 5) SELECT c, v;"}),
    [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// The summaries only read: the answer of a request is the same with and without them, for an
// answer and for a refusal.
TEST(DebugSummariesAnswer, DeveloperModeDoesNotChangeTheAnswer) {
  auto answer = [](bool dev, const char* query) {
    shared::Settings saved = shared::get_settings();
    shared::Settings s = saved;
    s.is_dev = dev;
    const fs::path logs =
        fs::temp_directory_path() / ("tv_debug_answer_" + std::to_string(::getpid()));
    s.debug_log_dir = logs.string();
    shared::set_settings(s);
    std::string shown;
    try {
      Value data = run_request(query, "debug");
      shown = data.getitem(Value("query_sql")).str();
    } catch (const shared::UserException& e) {
      shown = e.code + ": " + e.message;
    }
    const bool wrote = fs::exists(logs) && !fs::is_empty(logs);
    shared::set_settings(saved);
    fs::remove_all(logs);
    EXPECT_EQ(wrote, dev) << query;
    return shown;
  };
  for (const char* query : {"SELECT price := 10, total := price * 2 + 1;",
                            "SELECT x := missing + 1", kExtendOnQuery, kEveryPipelineQuery})
    EXPECT_EQ(answer(true, query), answer(false, query)) << query;
}

// The parser's trace is kept for the debug records of a short request; a long one is parsed as
// without debug records (the traced, reporting parse of a 1.5 MB request took 8 GB where the
// plain one stops at the memory budget), and its record says the trace was left out.
TEST(DebugSummariesAnswer, ALongRequestIsParsedWithoutItsTrace) {
  struct Case {
    std::size_t text;
    bool traced;
  };
  for (const Case c : {Case{10, true}, Case{300000, false}}) {
    SCOPED_TRACE(c.text);
    const std::string query = "SELECT x := '" + std::string(c.text, 'a') + "';";
    const Value data = run_request(query, "debug");
    const std::string trace = data.getitem(Value("native_trace")).str();
    EXPECT_EQ(trace.starts_with("left out: the request is longer than 262144 bytes"), !c.traced)
        << trace.substr(0, 200);
    EXPECT_FALSE(trace.empty());
    EXPECT_NE(data.getitem(Value("query_sql")).str().find("aaaaaaaaaa"), std::string::npos);
  }
}

// A failing registry lookup leaves its diagnostic in the request folder that its failure-path
// flush writes; the fetch trace shows the loads of the same request.
TEST(DebugDiagnostics, AFailingRegistryLookupLeavesItsDiagnostic) {
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_missing_" + std::to_string(::getpid()));
  fs::remove_all(logs);
  shared::Settings saved = shared::get_settings();
  shared::Settings s = saved;
  s.is_dev = true;
  s.debug_log_dir = logs.string();
  shared::set_settings(s);
  EXPECT_THROW(run_request("SELECT x := missing + 1", "debug"), shared::UserException);
  shared::set_settings(saved);
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(logs))
    dirs.push_back(entry.path());
  ASSERT_EQ(dirs.size(), 1u);
  const std::string text = read(dirs[0] / "_registry_feature_missing_diagnostic.md");
  EXPECT_TRUE(text.starts_with("# Registry feature missing diagnostic\n\nTriggered by "
                               "`UE/REGISTRY-FEATURE-MISSING` during feature resolution.\n\n"
                               "## Scope: `default`\n- reference: `default`\n- lookup: ``"))
      << text;
  EXPECT_NE(text.find("- registry_hit (qualified): `None`\n"), std::string::npos) << text;
  EXPECT_NE(text.find("- likely causes:\n  - "), std::string::npos) << text;
  EXPECT_EQ(text.find("inner scope hits"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("hypothesis catalog H8 / H8b.\n")) << text;
  EXPECT_TRUE(fs::exists(dirs[0] / "_story.md"));
  fs::remove_all(logs);
}

// A name that only an EXTEND's nested query knows (the binding that gives it the base rows; an
// unread field of the base row is not unpacked there) misses outside it: the diagnostic names the
// inner scope that held it.
TEST(DebugDiagnostics, AMissWhereAnInnerScopeHeldTheNameShowsThatScope) {
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_inner_hit_" + std::to_string(::getpid()));
  fs::remove_all(logs);
  shared::Settings saved = shared::get_settings();
  shared::Settings s = saved;
  s.is_dev = true;
  s.debug_log_dir = logs.string();
  shared::set_settings(s);
  EXPECT_THROW(
      run_request("WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS "
                  "uid, order_id AS oid), customer_id := INPUT(BIGINT), score := customer_id * 10 "
                  "SELECT order_id, ext := EXTEND(base WITH score AS s VIA uid BIND TO "
                  "customer_id) FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7)]); "
                  "SELECT y := sql_overwrite + 1;",
                  "debug"),
      shared::UserException);
  shared::set_settings(saved);
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(logs))
    dirs.push_back(entry.path());
  ASSERT_EQ(dirs.size(), 1u);
  const std::string text = read(dirs[0] / "_registry_feature_missing_diagnostic.md");
  // The stage's record names the EXTEND feature by its internal name.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("- lookup: ``SQL_OVERWRITE``\n(.*\n)*- inner scope hits \\(1\\):\n  - "
                       "`default\\.default\\.extend_inner_context` feature=`EXTEND_[0-9A-Z]+` "
                       "in_inner=True in_unnamed=False in_slice=False\n- likely causes:")))
      << text;
  fs::remove_all(logs);
}

// A host's own reference files the request's records under that name: the story and the step
// index read them there as they read "default".
TEST(DebugDiagnostics, AHostReferenceKeepsTheStoryAndTheStepIndex) {
  const fs::path logs = fs::temp_directory_path() / ("tv_debug_ref_" + std::to_string(::getpid()));
  fs::remove_all(logs);
  shared::Settings saved = shared::get_settings();
  shared::Settings s = saved;
  s.is_dev = true;
  s.debug_log_dir = logs.string();
  shared::set_settings(s);
  run_response("SELECT x := 41 + 1", "debug", "R");
  shared::set_settings(saved);
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(logs))
    dirs.push_back(entry.path());
  ASSERT_EQ(dirs.size(), 1u);
  const std::string story = read(dirs[0] / "_story.md");
  EXPECT_NE(story.find("```quelm\nSELECT x := 41 + 1\n```"), std::string::npos) << story;
  bool step_index = false;
  for (const auto& entry : fs::directory_iterator(dirs[0] / "raw"))
    step_index = step_index || entry.path().filename().string().ends_with(".step_index.json");
  EXPECT_TRUE(step_index);
  EXPECT_EQ(read(dirs[0] / "_compile_tree.md").find("(step_index not available)"),
            std::string::npos);
  fs::remove_all(logs);
}

// Requests flushed in the same second keep folders of their own.
TEST(DebugDiagnostics, EightConcurrentRequestsLeaveEightFolders) {
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_concurrent_" + std::to_string(::getpid()));
  fs::remove_all(logs);
  shared::Settings saved = shared::get_settings();
  shared::Settings s = saved;
  s.is_dev = true;
  s.debug_log_dir = logs.string();
  shared::set_settings(s);
  run_request("SELECT warm := 1;", "off"); // the shared registry store is made once, here
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&answers, i] {
      answers[i] = run_request("SELECT v := " + std::to_string(i) + ";", "debug")
                       .getitem(Value("query_sql"))
                       .str();
    });
  for (auto& t : threads)
    t.join();
  shared::set_settings(saved);
  std::set<std::string> sql_files;
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    ++folders;
    EXPECT_TRUE(fs::exists(entry.path() / "_story.md"));
  }
  EXPECT_EQ(folders, 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(answers[i].find(std::to_string(i)), std::string::npos);
  fs::remove_all(logs);
}

// A compilation whose reference has no outputs of its own (the SHOW name lookup and the
// compile-time evaluation run such inner requests) reads its answer through the client payload.
TEST(NestedRead, AnInnerCompilationReadsItsAnswerThroughTheClientPayload) {
  const Value response =
      run_response("SELECT price := 10, total := price * 2 + 1;", "off", "inner");
  const Value details = get_details_from_response(response);
  EXPECT_NE(details.getitem(Value("query_sql")).str().find("reference: inner"), std::string::npos);
  EXPECT_EQ(details.getitem(Value("query_inputs")).repr(), "[]");
  EXPECT_EQ(details.getitem(Value("query_outputs")).repr(),
            "[['PRICE', 'BIGINT'], ['TOTAL', 'BIGINT']]");
  EXPECT_FALSE(details.as_dict().contains(Value("debug_logs")));
}

// Outside debug mode the compilations a request nests (its fetch, the EXTEND, RELATED and RECURSE
// compilations) keep only what their callers read back, and the request answers as it does in
// debug mode, where they keep every record.
TEST(NestedRecords, OutsideDebugModeANestedCompilationKeepsOnlyItsAnswer) {
  // Namespace -> the keys recorded there (without a repeat's suffix), the request's own and
  // client-response records left out.
  auto nested_keys = [](const Value& response) {
    std::map<std::string, std::set<std::string>> out;
    for (const Value& record : shared::iter_artifact_meta(response.getitem(Value("data")))) {
      const std::string ns = record.getitem(Value("namespace")).str();
      if (ns != "default" && !record.getitem(Value("for_client_response")).truthy())
        out[ns].insert(shared::pipeline_artifact_base(record.getitem(Value("key")).str()));
    }
    return out;
  };
  const std::set<std::string> answers = {"code_snippet", "entities",      "query_attributes",
                                         "query_inputs", "query_outputs", "query_sql",
                                         "query_tree"};
  for (const char* query : {kEveryPipelineQuery, "SELECT x := ZIP(ARRAY[1, 2, 3] AS "
                                                 "v).TRANSFORM(SELECT SUM(v)).UNWRAP_ONE();"}) {
    SCOPED_TRACE(query);
    const Value off = run_response(query, "off");
    const Value debug = run_response(query, "debug");
    // Debug mode only adds a comment naming each stage's path.
    auto sql = [](const Value& response) {
      return std::regex_replace(response.getitem(Value("data"))
                                    .getitem(Value("default"))
                                    .getitem(Value("query_sql"))
                                    .str(),
                                std::regex("/\\* query_path: [^*]* \\*/\n"), "");
    };
    EXPECT_EQ(sql(off), sql(debug));

    const auto kept = nested_keys(off);
    ASSERT_FALSE(kept.empty());
    bool answer_read = false;
    for (const auto& [ns, keys] : kept)
      for (const std::string& key : keys) {
        EXPECT_TRUE(answers.contains(key)) << ns << ": " << key;
        answer_read = answer_read || key == "query_outputs";
      }
    EXPECT_TRUE(answer_read);
    std::size_t debug_records = 0;
    for (const auto& [ns, keys] : nested_keys(debug))
      for (const std::string& key : keys)
        debug_records += answers.contains(key) ? 0 : 1;
    EXPECT_GT(debug_records, 0u);
  }
}

// One request with EXTEND (plain and ON), RELATED and RECURSE features: the outer fetch's folder
// holds the summary of each kind in both renderings, every feature of the kind in it; markdown
// shows a repeated SQL text once and refers back to it, plain text shows each in full.
TEST(DebugSummariesFiles, ARequestWithEveryPipelineKindLeavesEachSummary) {
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_pipelines_" + std::to_string(::getpid()));
  const fs::path dir = run_in_developer_mode(kEveryPipelineQuery, logs);
  ASSERT_FALSE(dir.empty());
  fs::path outer;
  for (const auto& entry : fs::directory_iterator(dir / "nested"))
    if (entry.path().filename().string().ends_with(".default.default"))
      outer = entry.path();
  ASSERT_FALSE(outer.empty());
  struct Kind {
    const char* word;
    const char* feature;
  };
  for (const Kind& kind :
       {Kind{"extend", "EXTEND_"}, Kind{"related", "`T`"}, Kind{"recurse", "WALK"}}) {
    SCOPED_TRACE(kind.word);
    std::string txt, md, formatted;
    for (const auto& entry : fs::directory_iterator(outer)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(std::string(".") + kind.word + " pipeline summary.txt"))
        txt = read(entry.path());
      else if (name == std::string("_") + kind.word + "_pipeline_summary.md")
        md = read(entry.path());
      else if (name.ends_with(std::string(".") + kind.word + "_pipeline_summary_formatted.md"))
        formatted = read(entry.path());
    }
    ASSERT_FALSE(txt.empty());
    ASSERT_FALSE(md.empty());
    EXPECT_EQ(formatted, md);
    EXPECT_NE(md.find(kind.feature), std::string::npos);
    EXPECT_EQ(txt.find("same SQL as"), std::string::npos);
    if (std::string(kind.word) != "recurse") { // its body SQL shows once in each rendering
      EXPECT_NE(md.find("*(same SQL as **"), std::string::npos);
    }
  }
  // The ON form records no pipeline of its own: the EXTEND summary holds the plain feature only.
  std::string extend_md = read(outer / "_extend_pipeline_summary.md");
  EXPECT_EQ(extend_md.find("EXTEND features in this query"), std::string::npos);
  fs::remove_all(logs);
}

// Each nested compilation's raw files go to its own folder, named by the first and last position
// of its artifacts: with several RECURSE features every folder holds only files of its range.
TEST(DebugFlushPaths, EachNestedFolderHoldsTheRawFilesOfItsRange) {
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_ranges_" + std::to_string(::getpid()));
  std::string query = "SELECT ";
  for (int i = 0; i < 6; ++i)
    query += (i ? ", w" : "w") + std::to_string(i) + " := ROW(" + std::to_string(i) +
             " AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3)";
  const fs::path dir = run_in_developer_mode(query + ";", logs);
  ASSERT_FALSE(dir.empty());
  const std::regex label("([0-9]{3,})-([0-9]{3,})\\..*");
  std::set<int> seen;
  std::size_t folders = 0;
  for (const auto& folder : fs::directory_iterator(dir / "nested")) {
    const std::string name = folder.path().filename().string();
    SCOPED_TRACE(name);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, label));
    const int first = std::stoi(m[1].str()), last = std::stoi(m[2].str());
    ASSERT_TRUE(fs::is_directory(folder.path() / "raw"));
    std::size_t files = 0;
    for (const auto& file : fs::directory_iterator(folder.path() / "raw")) {
      const std::string file_name = file.path().filename().string();
      const std::size_t dot = file_name.find('.');
      if (dot == std::string::npos || dot < 3 ||
          !std::all_of(file_name.begin(), file_name.begin() + dot, ::isdigit))
        continue; // a summary's own files
      const int position = std::stoi(file_name.substr(0, dot));
      EXPECT_GE(position, first) << file_name;
      EXPECT_LE(position, last) << file_name;
      EXPECT_TRUE(seen.insert(position).second) << file_name; // no file in two folders
      ++files;
    }
    EXPECT_GT(files, 0u);
    ++folders;
  }
  EXPECT_GE(folders, 6u); // one at least for each RECURSE feature
  fs::remove_all(logs);
}

// The type inference of an EXTEND ON feature records what it compiled and what type it built, in
// the namespace of the request, the record of the question before the one of the answer.
TEST(DebugArtifacts, AnExtendOnFeatureRecordsItsOutputTypeInference) {
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_extend_on_" + std::to_string(::getpid()));
  const fs::path dir = run_in_developer_mode(kExtendOnQuery, logs);
  ASSERT_FALSE(dir.empty());
  std::map<std::string, fs::path> raw; // key -> file, of the request's own namespace
  for (const auto& entry : fs::directory_iterator(dir / "raw")) {
    const std::string name = entry.path().filename().string();
    raw[name.substr(name.find('.') + 1, name.rfind('.') - name.find('.') - 1)] = entry.path();
  }
  ASSERT_TRUE(raw.count("extend_on_inference_EXT"));
  ASSERT_TRUE(raw.count("extend_on_inference_result_EXT"));
  EXPECT_LT(raw["extend_on_inference_EXT"].filename(),
            raw["extend_on_inference_result_EXT"].filename());
  auto record = [&](const std::string& key) {
    return shared::unwrap_logged_value(value::json_loads(read(raw[key])));
  };
  EXPECT_EQ(record("extend_on_inference_EXT").repr(),
            "{'caller': 'infer_extend:EXT', 'feature': 'EXT', 'base': 'BASE', 'base_field_names': "
            "['UID', 'OID'], 'as_field_names': ['T', 'N'], 'on_active': 'True', 'base_kind': "
            "'row'}");
  // The inner query names its aggregates itself; the row's fields take the AS names.
  EXPECT_EQ(record("extend_on_inference_result_EXT").repr(),
            "{'caller': 'infer_extend:EXT', 'feature': 'EXT', 'query_outputs': [['BUYER', "
            "'BIGINT'], ['ORDER_ID', 'BIGINT'], ['ADDED_FIELD_1_0A96C088A259AC78', "
            "'BIGINT#PURCHASE'], ['ADDED_FIELD_2_0A96C088A259AC78', 'BIGINT']], "
            "'output_field_names': ['UID', 'OID', 'T', 'N'], 'output_type': 'ROW<UID BIGINT, OID "
            "BIGINT, T BIGINT#PURCHASE, N BIGINT>'}");
  // The ON form leaves the plain form's pipeline log alone: no EXTEND pipeline summary.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("extend_pipeline_summary"), std::string::npos)
        << entry.path();
  fs::remove_all(logs);
}

// Developer mode with debug files going to `logs`, for one scope.
class DeveloperMode {
public:
  explicit DeveloperMode(const fs::path& logs) : saved_(shared::get_settings()) {
    shared::Settings s = saved_;
    s.is_dev = true;
    s.debug_log_dir = logs.string();
    shared::set_settings(s);
  }
  ~DeveloperMode() { shared::set_settings(saved_); }
  DeveloperMode(const DeveloperMode&) = delete;
  DeveloperMode& operator=(const DeveloperMode&) = delete;

private:
  shared::Settings saved_;
};

// A host's reference is its own text and names the folder of its records: one that holds a
// character a path cannot (U+0000, "/") keeps every file a plain reference has, in a folder whose
// name writes that character encoded.
TEST(DebugFlushPaths, AHostReferenceOfAnyTextKeepsEveryFile) {
  const fs::path logs =
      fs::temp_directory_path() / ("tv_debug_refnul_" + std::to_string(::getpid()));
  const std::string query = "SELECT x := 41 + 1, y := x * 2";
  // reference -> (files written, names of the folders that hold them)
  auto files_of = [&](const std::string& reference) {
    fs::remove_all(logs);
    {
      DeveloperMode dev(logs);
      run_response(query, "debug", reference);
    }
    std::size_t files = 0;
    std::set<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(logs))
      if (entry.is_regular_file()) {
        ++files;
        folders.insert(entry.path().parent_path().filename().string());
      }
    fs::remove_all(logs);
    return std::pair(files, folders);
  };
  const auto [plain_files, plain_folders] = files_of("RX");
  ASSERT_GT(plain_files, 10u);
  for (const auto& [reference, encoded] : {std::pair{std::string("R\0X", 3), std::string("R%00X")},
                                           std::pair{std::string("R/X"), std::string("R%2FX")}}) {
    SCOPED_TRACE(encoded);
    const auto [files, folders] = files_of(reference);
    EXPECT_EQ(files, plain_files);
    EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
      return f.ends_with("." + encoded);
    })) << *folders.begin();
  }
}

// Feature names are the user's own text, and they name debug folders and files: a name that holds
// "/" and ".." must not reach a folder outside the log folder, and a long one must not fail the
// request. The log folder lies deep in a sandbox, so that every escape lands inside the sandbox.
TEST(DebugFlushPaths, HostileFeatureNamesStayInsideTheLogFolder) {
  const fs::path sandbox =
      fs::temp_directory_path() / ("tv_debug_hostile_" + std::to_string(::getpid()));
  const fs::path logs = sandbox / "l1/l2/l3/l4/l5/l6/l7/l8/logs";
  const std::string long110(110, 'q');
  const std::string long300(300, 'r');
  auto recurse = [](const std::string& name) {
    return "SELECT \"" + name + "\" := ROW(1 AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3);";
  };
  auto extend_on = [](const std::string& name) {
    std::string query = kExtendOnQuery;
    query.replace(query.find("ext :="), 3, "\"" + name + "\"");
    return query;
  };
  struct Case {
    std::string query;
    // The dots of the EXTEND's name make too deep a reference for the request to compile, but
    // its nested compilations flush before it fails. A RECURSE names its nested compilations
    // after its feature with the dots written out, and answers.
    bool answers;
  };
  const std::vector<Case> cases = {
      {recurse("w/../../../../escape_rec/x"), true},
      {extend_on("e/../../../../../../ESC2/y"), false},
      {recurse("w/../x"), true},
      {extend_on("w/../x"), true},
      {recurse(long110), true},
      {extend_on(long110), true},
      {recurse(long300), true},
      {extend_on(long300), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fs::remove_all(sandbox);
    fs::create_directories(logs);
    {
      DeveloperMode dev(logs);
      try {
        const Value answer =
            run_response(c.query, "debug", "default", query_tv_helper).getitem(Value("data"));
        EXPECT_TRUE(c.answers);
        EXPECT_NE(answer.getitem(Value("default")).getitem(Value("query_sql")).str().find("SELECT"),
                  std::string::npos);
      } catch (const shared::UserException& e) {
        EXPECT_FALSE(c.answers) << e.what();
      } catch (const shared::ApplicationException& e) {
        EXPECT_FALSE(c.answers) << e.what();
      }
    }
    // Outside the log folder the sandbox holds only the folders that lead to it.
    const std::string inside = logs.string() + "/";
    for (const auto& entry : fs::recursive_directory_iterator(sandbox)) {
      const std::string path = entry.path().string();
      EXPECT_TRUE(path.starts_with(inside) ||
                  (entry.is_directory() && inside.starts_with(path + "/")))
          << path;
    }
    // In every request folder (the nested compilations flush to their own) each name is within the
    // length a file system takes, no file left half-written, and the debug story written.
    std::size_t with_story = 0;
    for (const auto& request_dir : fs::directory_iterator(logs)) {
      with_story += fs::exists(request_dir.path() / "_story.md");
      for (const auto& entry : fs::recursive_directory_iterator(request_dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_LE(name.size(), 255u) << entry.path();
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << entry.path();
        EXPECT_NE(name, "..");
      }
    }
    EXPECT_GE(with_story, 1u);
  }
  // The names stay readable: the nested folder of the first case's feature is there, encoded
  // (the nested compilation's name writes each dot of the feature's name as %2E).
  fs::remove_all(sandbox);
  fs::create_directories(logs);
  {
    DeveloperMode dev(logs);
    run_response(cases[0].query, "debug", "default", query_tv_helper);
  }
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(logs))
    found =
        found || (entry.is_directory() &&
                  entry.path().filename().string().find(
                      "_W%2F%252E%252E%2F%252E%252E%2F%252E%252E%2F%252E%252E%2FESCAPE_REC%2FX") !=
                      std::string::npos);
  EXPECT_TRUE(found);
  fs::remove_all(sandbox);
}

// A log folder that cannot be made: a request that compiles fails with the flush's code; a
// request that fails keeps its own error. The folder sits below a plain file, which no user (not
// even the superuser) can make a folder in.
TEST(DebugFlushPaths, AnUnwritableLogFolder) {
  const fs::path sandbox =
      fs::temp_directory_path() / ("tv_debug_unwritable_" + std::to_string(::getpid()));
  fs::remove_all(sandbox);
  fs::create_directories(sandbox);
  std::ofstream(sandbox / "a_file") << "not a folder";
  DeveloperMode dev(sandbox / "a_file" / "logs");
  struct Case {
    const char* query;
    const char* code;
  };
  for (const Case& c :
       {Case{"SELECT price := 10, total := price * 2 + 1;", "DEBUG-ARTIFACT-WRITE-FAILED"},
        Case{"SELECT a := FOO(1)", "REGISTRY-FUNCTION-NOT-FOUND"},
        Case{"SELECT x := missing + 1", "REGISTRY-FEATURE-MISSING"}}) {
    SCOPED_TRACE(c.query);
    std::string code;
    try {
      run_response(c.query, "debug", "default", query_tv_helper);
    } catch (const shared::UserException& e) {
      code = e.code;
    } catch (const shared::ApplicationException& e) {
      code = e.code;
      EXPECT_NE(e.message.find((sandbox / "a_file").string()), std::string::npos) << e.message;
    }
    EXPECT_EQ(code, c.code);
  }
  // Debug mode off: nothing is written, and the request answers.
  EXPECT_NO_THROW(run_request("SELECT price := 10;", "off"));
  fs::remove_all(sandbox);
}

} // namespace
} // namespace tarnvale::orchestrator
