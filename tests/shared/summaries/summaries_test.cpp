/*
 * Tests the debug layer from recorded outputs to finished text: the client payload, generated-name
 * labels, the fetch trace, artifact files, and the temporal, rewrite, story, compile tree and
 * EXPLAIN summaries. Tests either build an output dict by hand or record through a request scope
 * and read it back with `get_output_data`. The formula renderer and the request context are shared
 * state, so small scope classes set them up for one test. Expected documents are mostly compared
 * character by character, so a change of spacing, order or wording in a generator shows up here.
 * Tests that write files use a folder of their own under the system's temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "components/translator/feature_captions.h"
#include "components/translator/functions/catalogue.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/feature_fetch.h"
#include "shared/debug/output_store.h"
#include "shared/debug/paths.h"
#include "shared/debug/resolver.h"
#include "shared/debug/serialization.h"
#include "shared/logging.h"
#include "shared/summaries/client_response.h"
#include "shared/summaries/compile_tree.h"
#include "shared/summaries/explain.h"
#include "shared/summaries/rewrite.h"
#include "shared/summaries/story.h"
#include "shared/summaries/temporal.h"
#include "value/json.h"

namespace tarnvale::shared {
namespace {

namespace fs = std::filesystem;
using datamodel::Expression;
using datamodel::LocalFeatures;
using value::Value;

// Generated names read as "<formula of NAME>" while the test runs.
class RendererScope {
public:
  // Setting a renderer hands back the one that was active, so a single call in the initializer
  // both installs the test's renderer and saves the old one. The label it makes holds the name
  // itself, as in `f(UNNAMED_A)`, which lets a test see whether a rewritten name is rewritten once
  // more.
  RendererScope()
      : previous_(translator::set_formula_renderer([](std::string_view name, LocalFeatures&) {
          return "f(" + std::string(name) + ")";
        })) {}
  // Restoring in the destructor also covers a test that returns early on a failed ASSERT, so the
  // fake labels do not reach the tests that run after it.
  ~RendererScope() { translator::set_formula_renderer(std::move(previous_)); }

private:
  translator::FormulaRenderer previous_;
};

datamodel::FeaturePtr feature(std::string name, std::string function,
                              datamodel::Params params = {}) {
  return datamodel::create_feature_or_raise(datamodel::FeatureFields{
      .name = std::move(name), .function = std::move(function), .params = std::move(params)});
}

// Features are set in the order given, which lets a test pass names out of order and check that
// the output sorts them.
std::shared_ptr<LocalFeatures>
catalogue(const std::vector<std::pair<std::string, std::string>>& fs) {
  auto lf = std::make_shared<LocalFeatures>();
  for (const auto& [name, function] : fs)
    lf->set(name, feature(name, function));
  return lf;
}

// Binary mode keeps line endings as written, so the comparison is on exact bytes. A file that
// cannot be opened reads as an empty string, the same as an empty file.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The path is returned without making the folder. Leftovers are removed first, so tests can check
// that a writer creates the folder itself or leaves it absent. The process id keeps parallel runs
// apart.
fs::path temp_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("tv_summaries_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// Wraps the outputs in the namespace `default`, the one that the generators are then asked for.
Value ns_outputs(std::initializer_list<std::pair<Value, Value>> outputs) {
  return Value::dict({{Value("default"), Value::dict(outputs)}});
}

// ---- client payload -------------------------------------------------------------------------

class RequestScope {
public:
  // `scope_` is constructed before the body runs, so the request context is in place when the
  // variables are reset and set. The reset has to come first: after the other two calls it would
  // undo the debug flag and the output stack.
  explicit RequestScope(bool debug) : scope_(std::make_shared<RequestContext>()) {
    reset_context_vars();
    cv_debug_mode.assign(debug);
    set_output_data_stack("default");
  }

private:
  ContextScope scope_;
};

// Stage and level are fixed, so the tests vary just the client flag and the mode. The artifact
// index test relies on them when it expects `(OUTPUT, INFO)`. In APPEND mode the values recorded
// under one key gather in a list, as the two warnings show.
void add(const std::string& key, const Value& v, bool client,
         AddOutputMode mode = AddOutputMode::CREATE) {
  add_output_data(key, v,
                  {.stage = DebugStage::OUTPUT,
                   .level = DebugLevel::INFO,
                   .mode = mode,
                   .for_client_response = client});
}

TEST(ClientResponse, FlaggedOutputsInRecordingOrderThenPlaceholderThenDebugLogs) {
  // `warnings` is recorded before and after `fields`. Its second recording moves it behind
  // `fields`, while `internal` is left out for lack of the flag. As there are warnings but no
  // query, the placeholder query is added last.
  RequestScope request(true);
  add("warnings", Value::dict({{"code", "W1"}}), true, AddOutputMode::APPEND);
  add("internal", Value(1), false);
  add("fields", Value::list({Value("A")}), true);
  add("warnings", Value::dict({{"code", "W2"}}), true, AddOutputMode::APPEND);
  Value data = get_output_data();
  Value payload = build_client_response(data, false);
  // A key recorded again takes its new place in the recording order.
  EXPECT_EQ(payload.repr(), "{'fields': ['A'], 'warnings': [{'code': 'W1'}, {'code': 'W2'}], "
                            "'query_sql': \"SELECT 'EMPTY QUERY WITH WARNINGS' as results\"}");
  // This checks identity, not equality: the payload holds the very value that was recorded, so
  // changing one in place would change the other.
  EXPECT_TRUE(payload.as_dict()
                  .get(Value("fields"))
                  .is(data.getitem(Value("default")).getitem(Value("fields"))));
  // The second argument asks for the debug logs, which come after the placeholder query as the
  // last key.
  Value debug = build_client_response(data, true);
  EXPECT_EQ(debug.as_dict().keys().back(), Value("debug_logs"));

  // A flagged query (even an empty one) takes no placeholder; nothing flagged gives nothing.
  add("query_sql", Value(""), true);
  EXPECT_EQ(build_client_response(get_output_data(), false).getitem(Value("query_sql")), Value(""));
  EXPECT_EQ(build_client_response(Value::dict(), false).len(), 0u);
  // A namespace whose value is no dict is passed over, giving the same empty payload as no
  // namespaces at all.
  EXPECT_EQ(build_client_response(Value::dict({{Value("default"), Value(3)}}), false).len(), 0u);
}

TEST(ClientResponse, UnflaggedWarningsAndEmptyWarningsAddNoPlaceholder) {
  RequestScope request(true);
  // The warning is recorded but not flagged for the client. It must neither appear nor cause the
  // placeholder query, so the payload stays empty.
  add("warnings", Value::dict({{"code", "W"}}), false, AddOutputMode::APPEND);
  EXPECT_EQ(build_client_response(get_output_data(), false).len(), 0u);
  RequestScope again(true);
  // An empty flagged list is still sent as it is, but the placeholder depends on there being at
  // least one warning, so no query is added.
  add("warnings", Value::list(), true);
  EXPECT_EQ(build_client_response(get_output_data(), false).repr(), "{'warnings': []}");
}

// ---- resolver and glossary ------------------------------------------------------------------

TEST(FeatureNameResolver, WithoutCatalogue) {
  // With no catalogue the resolver has no labels to offer: names and texts pass through unchanged.
  // The second argument of `resolve` controls the backticks.
  FeatureNameResolver r;
  EXPECT_EQ(r.resolve("UNNAMED_X"), "`UNNAMED_X`");
  EXPECT_EQ(r.resolve("UNNAMED_X", false), "UNNAMED_X");
  EXPECT_EQ(r.annotate_summary_text("a UNNAMED_X b"), "a UNNAMED_X b");
  EXPECT_EQ(r.glossary_markdown(), "# Feature glossary\n\n(no UNNAMED features in this scope)\n");
  // A catalogue without generated names gives the same glossary as no catalogue, so a reader
  // cannot tell the two apart from the text.
  EXPECT_EQ(FeatureNameResolver(catalogue({{"A", "INPUT"}})).glossary_markdown(),
            r.glossary_markdown());
}

TEST(FeatureNameResolver, GeneratedNamesShowTheirLabels) {
  RendererScope renderer;
  // The names are given out of order. The glossary must list `UNNAMED_A` before `UNNAMED_AB` and
  // leave out `B`, which is not a generated name.
  auto lf = catalogue({{"UNNAMED_AB", "ADD"}, {"B", "INPUT"}, {"UNNAMED_A", "ADD"}});
  FeatureNameResolver r(lf);
  EXPECT_EQ(r.resolve("B"), "`B`");
  EXPECT_EQ(r.resolve("UNNAMED_A"), "`f(UNNAMED_A)` (internal: `UNNAMED_A`)");
  EXPECT_EQ(r.resolve("UNNAMED_A", false), "f(UNNAMED_A) (internal: UNNAMED_A)");
  EXPECT_EQ(r.glossary_markdown(),
            "# Feature glossary\n\n| Internal name | Display | Formula |\n"
            "|---|---|---|\n"
            "| `UNNAMED_A` | `f(UNNAMED_A)` | unnamed feature defined with "
            "f(UNNAMED_A) |\n"
            "| `UNNAMED_AB` | `f(UNNAMED_AB)` | unnamed feature defined with "
            "f(UNNAMED_AB) |\n");
  // The shorter name comes first and also rewrites the longer one, which then no longer matches;
  // a label holding its own name is not rewritten again.
  EXPECT_EQ(r.annotate_summary_text("xUNNAMED_ABy"), "xf(UNNAMED_A) (internal: UNNAMED_A)By");
  // Without a renderer a generated name reads as the intermediary phrase in both columns.
  translator::FormulaRenderer none;
  // `previous` receives the `f(...)` renderer of the enclosing scope while an empty one is active.
  // It is put back after the check, so the swap covers just the glossary built in between.
  auto previous = translator::set_formula_renderer(none);
  EXPECT_EQ(
      FeatureNameResolver(catalogue({{"UNNAMED_Z", "ADD"}})).glossary_markdown(),
      "# Feature glossary\n\n| Internal name | Display | Formula |\n|---|---|---|\n"
      "| `UNNAMED_Z` | `an unnamed intermediary feature` | an unnamed intermediary feature |\n");
  translator::set_formula_renderer(previous);
}

TEST(FeatureNameResolver, BuilderPrefersTheListedKeys) {
  RendererScope renderer;
  // Each catalogue holds one generated feature with a name of its own, so the single glossary
  // entry tells which catalogue the builder picked.
  auto first = catalogue({{"UNNAMED_1", "ADD"}});
  auto base = catalogue({{"UNNAMED_2", "ADD"}});
  auto final_ = catalogue({{"UNNAMED_3", "ADD"}});
  auto glossary_name = [](const FeatureNameResolver& r) {
    return r.entries().empty() ? std::string("none") : r.entries()[0].internal;
  };
  struct Case {
    const char* what;
    Value outputs;
    const char* expected;
  };
  // The first case puts the base ahead of the final in the dict, so the choice of `UNNAMED_3`
  // comes from the key and not from position. Without a listed key, position does decide, and `x`
  // wins over `y`. A listed key that holds a list is passed over and the search goes on to `z`.
  const Case cases[] = {
      {"final over base",
       Value::dict(
           {{Value("local_features_base"), Value(base)}, {Value("specific_final"), Value(final_)}}),
       "UNNAMED_3"},
      {"first of other keys", Value::dict({{Value("x"), Value(first)}, {Value("y"), Value(base)}}),
       "UNNAMED_1"},
      {"a list is no catalogue",
       Value::dict(
           {{Value("specific_final"), Value::list({Value(final_)})}, {Value("z"), Value(base)}}),
       "UNNAMED_2"},
      {"not a dict", Value(3), "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value data = Value::dict({{Value("ns"), c.outputs}});
    EXPECT_EQ(glossary_name(build_resolver_from_output_dict(data, "ns")), c.expected);
  }
  // An absent namespace still yields a usable resolver, one with no entries, and does not throw.
  EXPECT_EQ(glossary_name(build_resolver_from_output_dict(Value::dict(), "absent")), "none");
}

// ---- feature fetch trace ----------------------------------------------------------------------

TEST(FeatureFetchTrace, RecordsOnlyWhileCollectingAndEndsWithTheReference) {
  {
    // With debug mode off the call must leave the output data empty, not even creating the
    // namespace.
    RequestScope request(false);
    record_preload_registry_deps(
        {.iteration = 0, .frontier = {"A"}, .upstream = {}, .pending = {"A"}, .keys_after = 1});
    EXPECT_EQ(get_output_data().len(), 0u);
  }
  RequestScope request(true);
  // Recording with empty lists still makes an entry. It has no reference of its own, so the
  // namespace `default` is added at its end; the entry after it brings the reference `own`, which
  // keeps both its value and its place before `n`.
  record_preload_registry_deps(
      {.iteration = 0, .frontier = {}, .upstream = {}, .pending = {}, .keys_after = 0});
  append_feature_fetch_trace(Value::dict({{"event", "x"}, {"reference", "own"}, {"n", 1}}));
  Value trace = get_output_data().getitem(Value("default")).getitem(Value("feature_fetch__trace"));
  EXPECT_EQ(trace.repr(),
            "[{'event': 'preload_registry_deps', 'iteration': 0, 'frontier': [], 'upstream': [], "
            "'pending': [], 'keys_after': 0, 'reference': 'default'}, {'event': 'x', "
            "'reference': 'own', 'n': 1}]");
  // The trace is an artifact like others, so its stage and description are stored in the metadata
  // and not in the entries.
  Value meta = get_artifact_meta(get_output_data(), "default", "feature_fetch__trace");
  EXPECT_EQ(meta.getitem(Value("stage")), Value("REQUEST_OVERFLOW"));
  EXPECT_EQ(meta.getitem(Value("description")), Value("Feature fetch request and outcome (H8b)"));
}

TEST(FeatureFetchTrace, LookupKeepsTheLastEightEntriesThatNameTheFeature) {
  RequestScope request(true);
  // `N` is a requested name and `S` a skipped one. The checks below find nothing for `S`, so a
  // skipped unnamed feature does not count as a mention.
  record_load_features({"N"}, {.loaded = {},
                               .skipped_already_present = {},
                               .skipped_unnamed = {"S"},
                               .keys_after = 1,
                               .caller = "c"});
  record_preload_registry_deps(
      {.iteration = 1, .frontier = {"F"}, .upstream = {}, .pending = {}, .keys_after = 0});
  // The expanded list holds dicts, not names. The lookup for `P` has to look inside them and finds
  // it as the parent.
  record_load_unnamed_features(
      {.expanded = Value::list({Value::dict({{"unnamed", "UNNAMED_1"}, {"parent", "P"}})}),
       .skipped_already_present = {},
       .keys_before = 0,
       .keys_after = 1,
       .caller = "c"});
  // Ten entries name `N`, with modes 0 to 9. Keeping the last eight leaves modes 2 to 9, so the
  // front is `2` and the back `9`, still in recording order.
  for (int i = 0; i < 10; ++i)
    record_related_inner_local_features({.mode = std::to_string(i),
                                         .feature_final = "Q",
                                         .result_keys = {"N"},
                                         .unnamed_keys = {}});
  Value data = get_output_data();
  EXPECT_TRUE(trace_entries_for_lookup(data, "default", "F").empty()); // frontier is not searched
  EXPECT_TRUE(trace_entries_for_lookup(data, "default", "S").empty());
  EXPECT_EQ(trace_entries_for_lookup(data, "default", "P").size(), 1u);
  auto found = trace_entries_for_lookup(data, "default", "N");
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found.front().getitem(Value("mode")), Value("2"));
  EXPECT_EQ(found.back().getitem(Value("mode")), Value("9"));
  EXPECT_TRUE(trace_entries_for_lookup(data, "absent", "N").empty());
}

// ---- artifact files ---------------------------------------------------------------------------

TEST(ArtifactFiles, ExtensionAndContentFollowTheKeyAndValue) {
  fs::path dir = temp_dir("artifacts");
  Value self = Value::dict({{"a", 1}});
  // The dict now contains itself, so a writer that simply followed its values would not end. The
  // expected text has `<circular_ref>` where the dict comes round again.
  self.as_dict().set(Value("me"), self);
  struct Case {
    const char* key;
    Value value;
    const char* extension;
    const char* content;
  };
  // The key decides first: `query_sql` gives `sql` whatever the value is, even null. Otherwise
  // plain values become `txt` and containers `json`, so one key can get either, as
  // `cte_layout_explain` does. A backslash followed by `n` in a text is written as a real line
  // break, and a boolean is spelled `False`.
  const Case cases[] = {
      {"query_sql", Value::dict({{"a", 1}}), "sql", "{'a': 1}"},
      {"query_sql", Value(), "sql", "None"},
      {"note", Value("one\\ntwo"), "txt", "one\ntwo"},
      {"n", Value(0), "txt", "0"},
      {"f", Value(3.5), "txt", "3.5"},
      {"b", Value(false), "txt", "False"},
      {"cte_layout_explain", Value(""), "txt", ""},
      // The plain data for logs marks each scalar with its type.
      {"cte_layout_explain", Value::list({Value("\u00e9")}), "json",
       "[\n    \"<class 'str'>\\u00e9\"\n]"},
      {"loop", self, "json",
       "{\n    \"a\": \"<class 'int'>1\",\n    \"me\": \"<circular_ref>\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(infer_extension(c.key, c.value), c.extension);
    // The `sub` folder has not been made, so the first write must create it.
    fs::path p = dir / "sub" / (std::string(c.key) + "." + c.extension);
    // The stale text is longer than several of the new ones. If the second write did not replace
    // the file, `None` or `0` would be followed by remains of the old content.
    write_artifact_file(p.string(), c.key, Value("stale content"));
    write_artifact_file(p.string(), c.key, c.value);
    EXPECT_EQ(read(p), c.content);
  }
  // Cuts the loop, so the dict no longer holds itself when the test ends.
  self.as_dict().erase(Value("me"));
  fs::remove_all(dir);
}

// ---- temporal summaries -----------------------------------------------------------------------

TEST(TemporalSummaries, MutationLogOfTheWorkedExample) {
  // The second event has no mutations and the last change is the number 5. The header still counts
  // three events, and the headings keep the original positions, going from 1 to 3. The number is
  // skipped, a missing `change` reads as `?`, and an unknown one is printed as it is.
  Value events = Value::list({
      Value::dict(
          {{"caller", "c1"},
           {"mutations",
            Value::list({Value::dict({{"change", "added"}, {"name", "F1"}, {"function", "A"}}),
                         Value::dict({{"change", "function_changed"},
                                      {"name", "F2"},
                                      {"old", "A"},
                                      {"new", "B"}})})}}),
      Value::dict({{"caller", "c2"}, {"mutations", Value::list()}}),
      Value::dict({{"caller", "c3"},
                   {"mutations", Value::list({Value::dict({{"change", "other"}, {"name", "F3"}}),
                                              Value::dict({{"name", "F4"}}), Value(5)})}}),
  });
  EXPECT_EQ(generate_mutation_log_md(ns_outputs({{Value("feature_mutations"), events}}), "default"),
            "# Mutation log\n\nScope: `default`\nEvents: 3\n\n## 1. `c1`\n- **added** `F1` (`A`)\n"
            "- **function changed** `F2`: `A` \u2192 `B`\n\n## 3. `c3`\n- **other** `F3`\n"
            "- **?** `F4`\n");
  // An empty list, a dict and a text all count as nothing recorded and give the same short
  // document, without the scope line.
  for (const Value& empty : {Value::list(), Value::dict({{"caller", "c"}}), Value("x")})
    EXPECT_EQ(
        generate_mutation_log_md(ns_outputs({{Value("feature_mutations"), empty}}), "default"),
        "# Mutation log\n\n(no feature mutations recorded)\n");
}

TEST(TemporalSummaries, InferenceRoundsOfTheWorkedExample) {
  // The number 7 stands in for a round: it is counted and uses up position 2, but has no section.
  // Layers, gained types and statuses are given out of order to show that they are sorted, and the
  // statuses are grouped with a count, as in `B` (2). The phase is matched by case, so `LAYERING`
  // gets a heading and no details.
  Value rounds = Value::list({
      Value::dict({{"phase", "layering"},
                   {"follow_feature_literals", true},
                   {"layer_count", 2},
                   {"is_valid", true},
                   {"features_per_layer_max",
                    Value::dict({{Value("1"), Value::list({Value("f2"), Value("f3")})},
                                 {Value("0"), Value::list({Value("f1")})}})}}),
      Value(7),
      Value::dict({{"phase", "infer_attributes"},
                   {"follow_feature_literals", false},
                   {"types_gained", Value::dict({{"f3", "T1"}, {"f2", "T2"}})},
                   {"still_unknown", Value::list()}}),
      Value::dict({{"phase", "literal_statuses"},
                   {"statuses", Value::dict({{"f3", "B"}, {"f1", "A"}, {"f2", "B"}})}}),
      Value::dict({{"phase", "LAYERING"}}),
  });
  EXPECT_EQ(
      generate_inference_rounds_md(ns_outputs({{Value("inference_rounds"), rounds}}), "default"),
      "# Inference rounds\n\nScope: `default`\nRounds: 5\n\n"
      "## Round 1: layering\n- follow_feature_literals: `True`\n- layers: 2, valid: `True`\n"
      "- features per layer (max):\n  - layer 0: `f1`\n  - layer 1: `f2`, `f3`\n\n"
      "## Round 3: infer_attributes\n- follow_feature_literals: `False`\n- types gained:\n"
      "  - `f2`: `T2`\n  - `f3`: `T1`\n- still unknown: (none)\n\n"
      "## Round 4: literal_statuses\n- classification:\n  - `A` (1): `f1`\n"
      "  - `B` (2): `f2`, `f3`\n\n## Round 5: LAYERING\n");
  // Layer keys order by their number; a layer key that is no number fails the whole document.
  Value layers = Value::list({Value::dict(
      {{"phase", "layering"},
       {"features_per_layer_max", Value::dict({{Value("10"), Value::list({Value("b")})},
                                               {Value("2"), Value::list({Value("a")})},
                                               {Value("3"), Value("text")}})}})});
  // Order by text would put `10` before `2`. Finding the two lines next to each other also shows
  // that layer 3, whose value is a text and not a list, gives no line.
  EXPECT_NE(
      generate_inference_rounds_md(ns_outputs({{Value("inference_rounds"), layers}}), "default")
          .find("  - layer 2: `a`\n  - layer 10: `b`\n"),
      std::string::npos);
  // Changes the first round in place by adding a layer key `x` that cannot be read as a number.
  // One such key is enough to make the generator throw instead of leaving that layer out.
  layers.items()[0]
      .getitem(Value("features_per_layer_max"))
      .as_dict()
      .set(Value("x"), Value::list());
  EXPECT_THROW(
      generate_inference_rounds_md(ns_outputs({{Value("inference_rounds"), layers}}), "default"),
      value::ValueError);
}

TEST(TemporalSummaries, FinalNodesLogOfTheWorkedExample) {
  // One list serves as the final, added and previous nodes of several calls, which works because
  // the generator just reads it.
  Value names = Value::list({Value("total"), Value("price")});
  // The number 5 is counted and takes position 2 without a section. An empty `removed` or
  // `previous_final_nodes` leaves no line, and the unchanged call does not repeat its previous
  // nodes. In the last call a null caller prints `None`, an empty reference is left out, and the
  // empty node list keeps its line with a count of 0.
  Value calls = Value::list({
      Value::dict({{"caller", "first_caller"},
                   {"reference", "default"},
                   {"final_nodes", names},
                   {"added", names},
                   {"removed", Value::list()},
                   {"previous_final_nodes", Value::list()}}),
      Value(5),
      Value::dict({{"caller", "second_caller"},
                   {"unchanged", true},
                   {"final_nodes", names},
                   {"previous_final_nodes", names}}),
      Value::dict({{"caller", Value()}, {"reference", ""}, {"final_nodes", Value::list()}}),
  });
  EXPECT_EQ(
      generate_final_nodes_log_md(ns_outputs({{Value("final_nodes_changes"), calls}}), "default"),
      "# Final nodes log\n\nScope: `default`\nCalls: 4\n\n"
      "Each entry is one `LocalFeatures.set_final_nodes()` \u2014 closure seeds (SELECT + "
      "`select_hidden`).\n\n"
      "## Call 1\n- caller: `first_caller`\n- reference: `default`\n"
      "- final_nodes (2): `total`, `price`\n- added (2): `total`, `price`\n\n"
      "## Call 3\n- caller: `second_caller`\n- unchanged: `true`\n"
      "- final_nodes (2): `total`, `price`\n\n"
      "## Call 4\n- caller: `None`\n- final_nodes (0): \n");
}

TEST(TemporalSummaries, ClosureEvolutionSteps) {
  // The first step gives counts per tier: two seeds, and 0 both for the absent tiers and for
  // `unused`, whose value is a text. The plain text takes position 2 without a section, and the
  // empty dict shows `?` for kind and trigger. An empty delta is stated as `(no tier changes)`.
  Value records = Value::list({
      Value::dict({{"trigger", "t"},
                   {"kind", "initial"},
                   {"after", Value::dict({{"seeds", Value::list({Value("a"), Value("b")})},
                                          {"unused", Value("x")}})}}),
      Value("skipped"),
      Value::dict(),
      Value::dict({{"trigger", "r"}, {"kind", "delta"}, {"delta", Value::dict()}}),
      Value::dict(
          {{"trigger", "r"},
           {"kind", "delta"},
           {"delta",
            Value::dict(
                {{"tier_changes",
                  Value::dict({{"seeds", Value::dict({{"added", Value::list({Value("c")})},
                                                      {"removed", Value::list()}})},
                               {"unused", Value::dict({{"added", Value::list({Value("z")})}})}})},
                 {"moved",
                  Value::list({Value::dict({{"name", "c"}, {"to", "seeds"}}), Value(1)})}})}}),
  });
  // In the last step the empty `removed` list has no line, and neither has the change to `unused`.
  // The move of `c` has no origin, which prints as `None`, and the number among the moves is
  // passed over.
  EXPECT_EQ(
      generate_closure_evolution_md(ns_outputs({{Value("closure_evolution"), records}}), "default"),
      "# Closure evolution\n\nScope: `default`\nSteps: 5\n\n"
      "## Step 1: initial\n- trigger: `t`\n- after seeds: 2\n- after direct_deps: 0\n"
      "- after indirect_deps: 0\n- after unused: 0\n\n"
      "## Step 3: ?\n- trigger: `?`\n\n"
      "## Step 4: delta\n- trigger: `r`\n- (no tier changes)\n\n"
      "## Step 5: delta\n- trigger: `r`\n- **seeds**\n  - added (1): `c`\n- **tier moves**\n"
      "  - `c`: `None` \u2192 `seeds`\n");
}

TEST(TemporalSummaries, WriterWritesEachPresentTraceAndLogsAFailingOne) {
  fs::path dir = temp_dir("temporal");
  // The layer key `x` makes the inference rounds throw, as the earlier test shows. This lets one
  // call cover a failing trace next to two good ones.
  Value bad_layers = Value::list(
      {Value::dict({{"phase", "layering"},
                    {"features_per_layer_max", Value::dict({{Value("x"), Value::list()}})}})});
  Value data = ns_outputs({{Value("final_nodes_changes"), Value::dict()},
                           {Value("inference_rounds"), bad_layers},
                           {Value("feature_mutations"), Value::list()}});
  fs::create_directories(dir);
  // An old file is left in place to show that the writer replaces it. The temporary stream closes
  // at the end of this statement, so the text is on disk before the writer runs.
  std::ofstream(dir / "_mutation_log.md") << "old";
  ScopedLogCapture logs;
  // The first call goes to nested folders that do not exist yet and the second to the existing
  // one. Both meet the failing trace.
  write_temporal_summaries(data, "default", (dir / "a" / "b").string());
  write_temporal_summaries(data, "default", dir.string());
  EXPECT_EQ(read(dir / "_mutation_log.md"), "# Mutation log\n\n(no feature mutations recorded)\n");
  EXPECT_EQ(read(dir / "_final_nodes_log.md"),
            "# Final nodes log\n\n(no set_final_nodes() calls recorded)\n");
  // The failing trace leaves no file behind, and the files for the other traces are still written.
  // `_closure_evolution.md` is missing for another reason: its record is absent from the data.
  EXPECT_FALSE(fs::exists(dir / "_inference_rounds.md"));
  EXPECT_FALSE(fs::exists(dir / "_closure_evolution.md"));
  // Two calls with one failing trace each make two log records. The second field of a record holds
  // the file name, which tells which summary failed.
  ASSERT_EQ(logs.records().size(), 2u);
  EXPECT_EQ(logs.records()[0].event, "Failed to generate temporal summary");
  EXPECT_EQ(logs.records()[0].fields[1].second, Value("_inference_rounds.md"));
  // An absent namespace: the folder is made, nothing is written.
  write_temporal_summaries(data, "absent", (dir / "empty").string());
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
  fs::remove_all(dir);
}

// ---- rewrite summary --------------------------------------------------------------------------

Value ident(const char* name, const char* type) {
  return Value::dict({{"kind", "IDENTIFIER"}, {"value", name}, {"type", type}});
}
Value literal(Value v, const char* type) {
  return Value::dict({{"kind", "LITERAL"}, {"value", v}, {"type", type}});
}

TEST(RewriteSummary, ExpressionsAndFeaturesRenderAsIndentedText) {
  // The static initializer registers the function catalogue once per process. The parameter order
  // of ADD checked below depends on it, and doing it here keeps the test from relying on another
  // test having run first.
  static const bool registered = (translator::functions::register_catalogue(), true);
  (void)registered;
  // An array inside an array, to fix the indentation of nested items. The expected text is exact,
  // including the comma after each item and the depth of the closing brackets.
  Value nested = Value::dict(
      {{"kind", "ARRAY"},
       {"value", Value::list({Value::dict(
                     {{"kind", "ARRAY"}, {"value", Value::list({literal(Value(1), "INT")})}})})}});
  EXPECT_EQ(_format_expr_for_txt(nested), "ARRAY[\n    ARRAY[\n      LITERAL[1, INT],\n  ],\n]");
  struct Case {
    Value expr;
    const char* text;
  };
  // Eighty characters stay on the line and eighty-one do not: the text is then cut at 80, so the
  // single `b` lands on a second line. A line break within the text forces the same block form
  // however short it is. `EMPTY` drops its value, a missing type leaves a blank after the comma,
  // and values that are no dict print as they are.
  const Case cases[] = {
      {Value(), "None"},
      {Value::dict(), "?[None]"},
      {Value::dict({{"kind", "EMPTY"}, {"value", 1}}), "EMPTY"},
      {Value::dict({{"kind", "IDENTIFIER"}, {"value", "x"}}), "IDENTIFIER[x, ]"},
      {Value::dict({{"kind", "ARRAY"}, {"type", "ARRAY<INT>"}}), "ARRAY<ARRAY<INT>>[]"},
      {Value::dict({{"kind", "ROW"}, {"value", Value::list()}, {"type", "R"}}), "ROW<R>()"},
      {literal(Value(std::string(80, 'a')), "T"),
       "LITERAL[aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, "
       "T]"},
      {literal(Value(std::string(80, 'a') + "b"), "T"),
       "LITERAL[\n    "
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n    b\n, "
       "T]"},
      {literal(Value("x\ny"), "T"), "LITERAL[\n    x\n    y\n, T]"},
      {literal(Value(""), "T"), "LITERAL[, T]"},
      {Value::list(), "[]"},
      {Value::tuple({Value(1)}), "(1,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_format_expr_for_txt(c.expr), c.text);
  }
  // Registered positions first (ADD takes expr1 then expr2), then the others sorted.
  Value info = Value::dict({{"function", "ADD"},
                            {"feature_type", "BIGINT"},
                            {"params", Value::dict({{"z", Value::list({ident("x", "VARCHAR")})},
                                                    {"expr2", literal(Value(1), "BIGINT")},
                                                    {"expr1", ident("price", "BIGINT")}})}});
  // The given indent of four applies to the outer lines and the parameters sit four deeper.
  // `expr1` precedes `expr2` although the record lists them the other way round, and `z`, unknown
  // to ADD, comes last. Its list does not fit on one line, so it follows `z =` as a block.
  EXPECT_EQ(_format_feature_for_txt("total", info, "    "),
            (std::vector<std::string>{
                "    total : BIGINT := ADD(", "        expr1 = IDENTIFIER[price, BIGINT]",
                "        expr2 = LITERAL[1, BIGINT]", "        z =", "            [",
                "                IDENTIFIER[x, VARCHAR],", "            ]", "    )"}));
  // Null parameters are treated like none. The missing feature type reads as `UNKNOWN` and the
  // missing function as `?`.
  EXPECT_EQ(_format_feature_for_txt("f", Value::dict({{"params", Value()}})),
            (std::vector<std::string>{"f : UNKNOWN := ?(", ")"}));
  // An unregistered function has no positions to go by, so the names are sorted by character code,
  // which puts the capital `B` ahead of `a`.
  EXPECT_EQ(_get_param_order_for_function("NO_SUCH_FUNCTION", {"b", "B", "a"}),
            (std::vector<std::string>{"B", "a", "b"}));
}

Value readable(const char* function) {
  return Value::dict({{"function", function}, {"feature_type", "T"}, {"params", Value::dict()}});
}

TEST(RewriteSummary, TextAndJsonOfTheWorkedExample) {
  // Between the two states `a` changes from F to K, `b` goes and `c` comes. `c` is put first in
  // the second dict, so the final listing of `a` before `c` shows that features are sorted by
  // name.
  Value first = Value::dict({{"a", readable("F")}, {"b", readable("G")}});
  Value second = Value::dict({{"c", readable("H")}, {"a", readable("K")}});
  // The steps have the shape that the snapshot processing yields. The first has no
  // `previous_features` and is taken as the starting point. `modified` is a list there and a dict
  // elsewhere, and both are accepted. The third says it has no changes and yet lists `zz`, to show
  // that the flag decides.
  std::vector<Value> steps = {
      Value::dict({{"step_name", "FIRST"},
                   {"has_changes", true},
                   {"added", Value::list({Value("a"), Value("b")})},
                   {"modified", Value::list()},
                   {"removed", Value::list()},
                   {"final_features", first}}),
      Value::dict({{"step_name", "SECOND"},
                   {"has_changes", true},
                   {"added", Value::list({Value("c")})},
                   {"modified", Value::dict({{"a", Value::dict()}})},
                   {"removed", Value::list({Value("b")})},
                   {"final_features", second},
                   {"previous_features", first}}),
      Value::dict({{"step_name", "THIRD"},
                   {"has_changes", false},
                   {"added", Value::list({Value("zz")})},
                   {"modified", Value::dict()},
                   {"removed", Value::list()},
                   {"final_features", second},
                   {"previous_features", second}}),
  };
  const std::string eq(80, '='), dash(80, '-');
  EXPECT_EQ(
      _generate_rewrite_summary_txt(steps),
      eq + "\nLOCAL FEATURES REWRITE SUMMARY\n" + eq +
          "\n\n### STARTING POINT: FIRST\n    Features (2):\n\n    a : T := F(\n    )\n\n"
          "    b : T := G(\n    )\n\n\n### SECOND\n    Modified (1):\n\n      a:\n"
          "        BEFORE:\n          a : T := F(\n          )\n        AFTER:\n"
          "          a : T := K(\n          )\n\n    Added (1):\n\n      c : T := H(\n      )\n\n"
          "    Removed (1):\n      - b\n\n\n### THIRD\n    No changes\n\n" +
          dash + "\nFINAL STATE AFTER ALL REWRITES\n" + dash +
          "\nTotal features: 2\n\na : T := K(\n)\n\nc : T := H(\n)\n");
  // Without steps the text has its two headings alone, with no feature count, and the JSON further
  // down has null as its final state.
  EXPECT_EQ(_generate_rewrite_summary_txt({}), eq + "\nLOCAL FEATURES REWRITE SUMMARY\n" + eq +
                                                   "\n\n" + dash +
                                                   "\nFINAL STATE AFTER ALL REWRITES\n" + dash);

  Value json = _generate_rewrite_summary_json(steps);
  EXPECT_EQ(json.getitem(Value("steps")).getitem(Value(0)).repr(),
            "{'step_name': 'FIRST', 'has_changes': True, 'added': {'a': {'function': 'F', "
            "'feature_type': 'T', 'params': {}}, 'b': {'function': 'G', 'feature_type': 'T', "
            "'params': {}}}, 'removed': [], 'modified': {}, 'is_starting_point': True}");
  // A modified feature is given in full from both sides: `before` comes from the step's previous
  // features and `after` from its final ones, so the empty dict stored under `a` is enough.
  EXPECT_EQ(json.getitem(Value("steps")).getitem(Value(1)).getitem(Value("modified")).repr(),
            "{'a': {'before': {'function': 'F', 'feature_type': 'T', 'params': {}}, 'after': "
            "{'function': 'K', 'feature_type': 'T', 'params': {}}}}");
  // `zz` is named as added by the unchanged third step, but the JSON leaves `added` empty.
  EXPECT_EQ(json.getitem(Value("steps")).getitem(Value(2)).getitem(Value("added")).repr(), "{}");
  EXPECT_EQ(json.getitem(Value("final_state")).getitem(Value("feature_count")), Value(2));
  EXPECT_EQ(_generate_rewrite_summary_json({}).repr(), "{'steps': [], 'final_state': None}");
  // `removed` is required even when it would be empty: a step without the key makes the text
  // generator throw a KeyError and not treat it as an empty list.
  steps[1].as_dict().erase(Value("removed"));
  EXPECT_THROW(_generate_rewrite_summary_txt(steps), value::KeyError);
}

TEST(RewriteSummary, SnapshotsBecomeStepsAndTheWriterWritesThreeFiles) {
  RendererScope renderer;
  RequestScope request(true);
  auto lf = catalogue({{"A", "INPUT"}});
  // The lambda records the same `lf` each time, while the test changes it in between. That
  // `UNNAMED_X` later counts as added shows that an earlier record keeps the state it had when it
  // was made.
  auto snapshot = [&](const char* key, DebugStage stage) {
    add_output_data(key, Value(lf), {.stage = stage, .level = DebugLevel::DEBUG});
  };
  snapshot("before", DebugStage::REWRITES);
  lf->set("UNNAMED_X", feature("UNNAMED_X", "ADD"));
  snapshot("ignored_stage", DebugStage::OUTPUT);
  snapshot("after", DebugStage::REWRITES_USER);
  // The resolver reads the final catalogue: its generated names are annotated in the texts.
  snapshot("specific_final", DebugStage::OUTPUT);
  Value data = get_output_data();
  auto [steps, last] = _process_local_features_for_summary(data, "default");
  // Four snapshots were recorded, but just the two with a rewrite stage become steps. The two
  // recorded under OUTPUT are left out.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].getitem(Value("step_name")), Value("before"));
  EXPECT_EQ(steps[1].getitem(Value("added")).repr(), "['UNNAMED_X']");
  // The previous features of a step are the very value held as the final features of the step
  // before, not a copy of it.
  EXPECT_TRUE(
      steps[1].getitem(Value("previous_features")).is(steps[0].getitem(Value("final_features"))));
  // `last` is the position of the last rewrite snapshot among the recorded artifacts, counted from
  // 1. `before`, `ignored_stage` and `after` make it 3, which is where the `003.` in the file
  // names below comes from.
  EXPECT_EQ(last, 3);

  fs::path dir = temp_dir("rewrite");
  write_rewrite_summary(data, "default", dir.string());
  const std::string text = read(dir / "raw" / "003.local_features rewrites summary.txt");
  // The label appears in place of the name because `specific_final` holds the generated feature,
  // which the resolver reads, and the test's renderer is active.
  EXPECT_NE(text.find("f(UNNAMED_X) (internal: UNNAMED_X) : UNKNOWN := ADD("), std::string::npos);
  // The Markdown file wraps the text file's content unchanged in a code block, so the two cannot
  // differ in substance.
  EXPECT_EQ(read(dir / "_summary.md"),
            "# Rewrite summary \u2014 `default`\n\n```text\n" + text + "\n```\n");
  Value json = value::json_loads(read(dir / "raw" / "003.local_features rewrites summary.json"));
  EXPECT_EQ(json.getitem(Value("steps")).len(), 2u);
  // The JSON is keyed by the internal name, so it can be looked up without knowing the label that
  // the text shows.
  EXPECT_TRUE(
      json.getitem(Value("final_state")).getitem(Value("features")).contains(Value("UNNAMED_X")));

  // One snapshot, or none: nothing is written, not even the folder.
  fs::path none = temp_dir("rewrite_none");
  // One catalogue gives no difference to report, so the writer returns before it creates the
  // folder.
  write_rewrite_summary(Value::dict({{Value("default"), Value::dict({{Value("x"), Value(lf)}})}}),
                        "default", none.string());
  EXPECT_FALSE(fs::exists(none));
  fs::remove_all(dir);
}

// ---- story, compile tree, EXPLAIN summary
// --------------------------------------------------------

const char* kReadingGuide =
    "1. `_compile_tree.md` \u2014 namespace nesting\n"
    "2. `NNN-NNN.rewrites/_summary.md` \u2014 rewrite diffs (orchestrator)\n"
    "3. `nested/NNN-NNN.<namespace>/NNN-NNN.rewrites/_summary.md` \u2014 per-scope rewrite diffs\n"
    "4. Pipeline summaries (`extend` / `related` / `recurse`) under nested scope dirs\n"
    "5. Temporal summaries: `_mutation_log.md`, `_inference_rounds.md`, `_closure_evolution.md`\n";

TEST(DebugStory, EmptyOutputDataAndTheWorkedExample) {
  // With nothing recorded, the story still has its fixed sections. The status defaults to success
  // and the kind to select, while unknown values read as `?` and the query as `(not captured)`.
  EXPECT_EQ(generate_story_md(Value::dict(), "request_x"),
            std::string("# Debug story\n\n- **Request log**: `request_x`\n- **Status**: success\n"
                        "- **Request kind**: select\n- **Execution id**: `?`\n"
                        "- **Elapsed (s)**: ?\n\n## Query\n\n```quelm\n(not captured)\n```\n\n"
                        "## Where to read first\n\n") +
                kReadingGuide +
                "\n\n## Summary index\n\n- Root: `NNN-NNN.rewrites/_summary.md`, "
                "`NNN-NNN.inference/` (when present)\n\n");
  // `query_text` is present but empty, so the query falls back to `Q` from the global properties.
  // The mutation and inference lists are empty but still indexed, as the presence of the key is
  // what counts. `metadata` is not treated as a nested namespace.
  Value data = Value::dict(
      {{Value("default"), Value::dict({{"total_time_in_seconds", 0.42},
                                       {"used_global_properties", Value::dict({{"query", "Q"}})},
                                       {"query_text", ""},
                                       {"feature_mutations", Value::list()},
                                       {"inference_rounds", Value::list()},
                                       {"registry_feature_missing_diagnostic", 1},
                                       {"input_left_unrewritten_diagnostic", 1}})},
       {Value("default.inner"),
        Value::dict({{"query_sql", "  SELECT 1\n"}, {"feature_fetch__trace", Value::list({1})}})},
       {Value("metadata"), Value::dict()}});
  const std::string story = generate_story_md(data, "request_20250101_093000");
  EXPECT_NE(story.find("```quelm\nQ\n```"), std::string::npos);
  EXPECT_NE(story.find("- **Elapsed (s)**: 0.42\n"), std::string::npos);
  // The expected text is one unbroken piece, so it also fixes the order of the index lines and
  // shows that nothing stands between them. The trace is listed although it was recorded in the
  // nested namespace. The SQL comes from there too, as the root has none, and is trimmed of its
  // outer spaces and line break.
  EXPECT_NE(story.find("## Summary index\n\n- Root: `NNN-NNN.rewrites/_summary.md`, "
                       "`NNN-NNN.inference/` (when present)\n- Root temporal: `_mutation_log.md`\n"
                       "- Root temporal: `_inference_rounds.md`\n"
                       "- Diagnostic: `_input_left_unrewritten_diagnostic.md`\n"
                       "- Trace: `_feature_fetch_trace.md` (H8b load requests)\n"
                       "- Nested `default.inner`: "
                       "`nested/NNN-NNN.default.inner/NNN-NNN.rewrites/_summary.md`\n\n\n"
                       "## Final SQL (first scope with query_sql)\n\n```sql\n-- scope: "
                       "default.inner\nSELECT 1\n```\n"),
            std::string::npos)
      << story;
  // A failed EXPLAIN request: the short guide, the EXPLAIN root and the exception.
  Value failed =
      Value::dict({{Value("default"), Value::dict({{"request_kind", "explain"},
                                                   {"exception_traceback", "Traceback\nboom"},
                                                   {"query_sql", std::string(1300, 'x')}})}});
  // An exception traceback in the root is enough to turn the status to failed. The request kind
  // `explain` swaps the long reading guide for one of two entries and changes the root line of the
  // index.
  const std::string text = generate_story_md(failed, "r");
  EXPECT_NE(text.find("- **Status**: failed\n"), std::string::npos);
  EXPECT_NE(
      text.find("\n\n1. `_compile_tree.md` \u2014 namespace nesting\n2. "
                "`NNN-NNN.explain/_summary.md` \u2014 EXPLAIN graph and incremental plan\n\n\n"),
      std::string::npos);
  EXPECT_NE(text.find("- Root: `NNN-NNN.explain/_summary.md`\n"), std::string::npos);
  // The query has 1300 characters, of which 1200 are kept before the truncation mark, so a long
  // query does not swamp the story.
  EXPECT_NE(text.find(std::string(1200, 'x') + "\n-- ... (truncated)\n```\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n## Exception\n\n```\nTraceback\nboom\n```\n"));
}

TEST(DebugStory, ArtifactIndexSkipsClientOutputsAndStopsAtForty) {
  RequestScope request(true);
  // `answer` is flagged for the client and recorded first. It must be missing from the index and
  // must not use up one of its forty places.
  add("answer", Value(1), true);
  // Forty-one entries, `k0` to `k40`, are one more than the index takes: `k39` is the fortieth and
  // the last shown.
  for (int i = 0; i < 41; ++i)
    add("k" + std::to_string(i), Value(i), false);
  const std::string story = generate_story_md(get_output_data(), "r");
  EXPECT_EQ(story.find("default.answer"), std::string::npos);
  EXPECT_NE(story.find("- `default.k0` (OUTPUT, INFO): k0\n"), std::string::npos);
  // The closing backtick is part of the search, so the whole name has to match and not just the
  // start of a longer one.
  EXPECT_NE(story.find("default.k39`"), std::string::npos);
  EXPECT_EQ(story.find("default.k40`"), std::string::npos);
}

TEST(CompileTree, NamespacesByDepthThenName) {
  // Depth is the number of dots, and names are sorted within a depth by character code, which puts
  // `Z` before `default`. `default.rel` holds a dict and not a list and is left out. `a.b.` has
  // two dots and so sits at the third level, with an empty tail after the last one.
  Value index = Value::dict({{Value("default"), Value::list({1, 2, 3})},
                             {Value("q2"), Value::list({1})},
                             {Value("default.inference_for_a"), Value::list({1, 2})},
                             {Value("default.inference_for_a.sub"), Value::list()},
                             {Value("default.rel"), Value::dict()},
                             {Value("Z"), Value::list()},
                             {Value("a.b."), Value::list()}});
  EXPECT_EQ(generate_compile_tree_md(index),
            "# Compile tree\n\nDerived from `step_index` artifact order.\n\n"
            "- **Z** (0 artifacts)\n- **default** (3 artifacts)\n- **q2** (1 artifacts)\n"
            "  - **default.inference_for_a** (2 artifacts)\n"
            "    - **a.b.** (0 artifacts)\n      - reference tail: ``\n"
            "    - **default.inference_for_a.sub** (0 artifacts)\n      - reference tail: `sub`\n");
  // A step index that is no dict is reported as not available, while the empty dict checked below
  // is a valid index with nothing in it and gives the heading alone.
  for (const Value& none : {Value(), Value::list(), Value("x")})
    EXPECT_EQ(generate_compile_tree_md(none), "# Compile tree\n\n(step_index not available)\n");
  EXPECT_EQ(generate_compile_tree_md(Value::dict()),
            "# Compile tree\n\nDerived from `step_index` artifact order.\n\n");
}

TEST(ExplainSummary, WritesTheEXPLAINArtifactsOfAnEXPLAINRequestOnly) {
  fs::path dir = temp_dir("explain");
  // The data has an EXPLAIN artifact but no request kind. The kind decides, so not even the target
  // folder is made.
  write_explain_summary(dir.string(), ns_outputs({{Value("feature_details"), Value::dict()}}));
  EXPECT_FALSE(fs::exists(dir));
  // The sections follow a fixed order and not that of the dict: the parsed graph, recorded last,
  // comes first. A null artifact gets no section, whereas an empty list does, and a plain number
  // is printed as JSON too. The long text is there to make its section exceed the size limit.
  Value data =
      ns_outputs({{Value("request_kind"), Value("explain")},
                  {Value("query_dag_base"), Value()},
                  {Value("used_global_properties"), Value(42)},
                  {Value("feature_details"), Value::list()},
                  {Value("query_dag_parsed"), Value::dict({{"\u00e9", std::string(8001, 'y')}})}});
  write_explain_summary(dir.string(), data);
  const std::string text = read(dir / "explain" / "_summary.md");
  // The accented letter is written as an escape, so the JSON stays in ASCII. The cut falls within
  // the run of `y`, which is why the shortened block ends without its closing quote and brace.
  EXPECT_TRUE(text.starts_with("# EXPLAIN summary\n\nHuman-readable view of EXPLAIN artifacts in "
                               "the `default` namespace.\n\n## `query_dag_parsed`\n\n```json\n{\n  "
                               "\"\\u00e9\": \"yyy"));
  EXPECT_TRUE(
      text.ends_with("y\n... (truncated)\n```\n\n## `feature_details`\n\n```json\n[]\n```\n\n"
                     "## `used_global_properties`\n\n```json\n42\n```\n"));
  // With stage bounds the folder is named by the positions it covers.
  StageBounds bounds = {{{"default", "QUERY_DAG"}, {4, 7}}};
  // An EXPLAIN request without artifacts still gets its file, with the heading and the
  // introduction alone. The bounds 4 and 7 are padded to three digits in the folder name
  // `004-007.explain`; without bounds the name was just `explain`.
  write_explain_summary(dir.string(), ns_outputs({{Value("request_kind"), Value("explain")}}),
                        &bounds);
  EXPECT_EQ(read(dir / "004-007.explain" / "_summary.md"),
            "# EXPLAIN summary\n\nHuman-readable view of EXPLAIN artifacts in the `default` "
            "namespace.\n");
  fs::remove_all(dir);
}

} // namespace
} // namespace tarnvale::shared
