/*
 * Sends small queries through the request entry and checks what comes back and what stays behind:
 * the response, the reference stack, the debug variables and the output data. The fixtures install
 * an executor that records its arguments, so a test decides what happens at the hand-over and can
 * start nested requests from there. Other tests call the helpers around the entry directly: error
 * translation for nested queries, reading a nested response, the format log and the upstream
 * walks. Executor, tracer, DAG reports and client response builder are installed by setters that
 * return the former one, which has to be put back. The last tests run eight threads side by side,
 * with a fresh context for each request.
 */
#include "components/orchestrator/orchestrator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "components/actions/utils.h"
#include "components/orchestrator/metaprogramming.h"
#include "components/translator/query_dag.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/logging.h"
#include "shared/tracing.h"
#include "shared/user_context_vars.h"

namespace tarnvale::orchestrator {
namespace {

using shared::ApplicationException;
using shared::UserException;
using value::Value;

// A value that is not a dict gives an empty Value, so lookups can be chained, as in
// dict_get(dict_get(r, "data"), ref): a level of the wrong kind then shows up in the final
// comparison.
Value dict_get(const Value& d, const std::string& key) {
  return d.is_dict() ? d.as_dict().get(Value(key)) : Value();
}

// A null stack reads as an empty one. The entries are copied, so a list taken inside the executor,
// such as stack_inside, keeps its content after the request has changed the stack.
std::vector<std::string> stack_entries() {
  auto stack = shared::get_output_data_stack();
  return stack ? *stack : std::vector<std::string>{};
}

// Each test runs in a request of its own, with an identity and a statement executor it chooses.
class RequestEntryTest : public ::testing::Test {
protected:
  // The scope comes first, so that the reset and the identity after it act on this test's own
  // context.
  void SetUp() override {
    scope_ = std::make_unique<shared::ContextScope>(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u1", "p1"}));
    // The arguments are recorded before exec_ runs, so seen_ also holds a hand-over whose exec_
    // throws. The lambda captures this fixture and must not stay installed after it.
    previous_ = set_exec_query([this](const ExecQueryArgs& a) {
      seen_.push_back(a);
      // With no exec_ set the executor does nothing, and the request goes on to succeed.
      if (exec_)
        exec_(a);
    });
  }
  // Puts the former executor back while the fixture that the installed lambda points to still
  // exists. This also covers tests that replace the executor themselves.
  void TearDown() override {
    set_exec_query(previous_);
    scope_.reset();
  }
  // Fills in all that the entry requires, so that a test for a missing argument can take away
  // exactly one field.
  static QueryRequest request(std::string query, std::string reference = "R",
                              std::string debug = "off") {
    return QueryRequest{.query = std::move(query),
                        .language = shared::LanguageEnum::DUCKDB,
                        .emitter = shared::SqlEmitter::JINJA,
                        .debug = std::move(debug),
                        .reference = std::move(reference)};
  }
  // Reads the output data of the current context, not a response, so it also works after a request
  // that threw.
  Value ns(const std::string& name) const { return dict_get(shared::get_output_data(), name); }

  std::unique_ptr<shared::ContextScope> scope_;
  ExecQueryFn previous_;
  // Runs at every hand-over, that of a nested request included, so an exec_ that starts nested
  // requests has to tell the calls apart.
  std::function<void(const ExecQueryArgs&)> exec_;
  std::vector<ExecQueryArgs> seen_;
};

TEST_F(RequestEntryTest, MissingArgumentsFailBeforeAnythingChanges) {
  struct Case {
    QueryRequest req;
    const char* code;
  };
  QueryRequest no_language = request("SELECT 1 AS X");
  no_language.language.reset();
  QueryRequest no_emitter = request("SELECT 1 AS X");
  no_emitter.emitter.reset();
  QueryRequest no_reference = request("SELECT 1 AS X");
  no_reference.reference.reset();
  const Case cases[] = {{no_language, "LANGUAGE-REQUIRED"},
                        {no_emitter, "EMITTER-REQUIRED"},
                        {no_reference, "REFERENCE-REQUIRED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      query_tv_helper(c.req);
      ADD_FAILURE() << "no error";
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code, c.code);
    }
    // These three checks come before the reference goes on the stack. Failures after that point
    // leave "R" there, as EarlyFailures shows.
    EXPECT_TRUE(stack_entries().empty());
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(RequestEntryTest, SuccessfulRequestHandsOverAndAnswers) {
  auto recorder = std::make_shared<shared::RecordingTracer>();
  auto before = shared::set_tracer(recorder);
  // The level is written "Debug" here and comes back as "debug" in the response, so its case does
  // not matter.
  Value response = query_tv_helper(request("SELECT 1 AS X", "R", "Debug"));
  // The former tracer goes back before the assertions, because a failing ASSERT returns from the
  // test at once.
  shared::set_tracer(before);

  ASSERT_EQ(seen_.size(), 1u);
  const ExecQueryArgs& a = seen_[0];
  // The request asked for no options; the entry supplies this one.
  EXPECT_EQ(a.options, (std::vector<std::string>{"optimize:default"}));
  EXPECT_TRUE(a.debug_mode);
  EXPECT_EQ(a.reference, std::optional<std::string>("R"));
  EXPECT_EQ(a.query, "SELECT 1 AS X");
  EXPECT_EQ(a.original_query, std::optional<std::string>("SELECT 1 AS X"));
  EXPECT_TRUE(a.transform_funcs.is_dict());
  EXPECT_TRUE(a.const_values.is_dict());
  ASSERT_TRUE(a.antlr_actions);
  EXPECT_EQ(a.antlr_actions->size(), 2u);

  // Collected into a list, so that the comparison covers the order of the response's keys as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& k : response.as_dict().keys())
    keys.push_back(k.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "errors", "debug", "reference"}));
  EXPECT_EQ(dict_get(response, "debug"), Value("debug"));
  EXPECT_EQ(dict_get(response, "reference"), Value("R"));
  EXPECT_TRUE(dict_get(response, "errors").is_none());
  EXPECT_TRUE(stack_entries().empty());

  Value mine = ns("R");
  for (const char* key : {"user", "query_text", "antlr_actions_native", "execution_id",
                          "total_time_in_seconds", "step_index"})
    EXPECT_TRUE(mine.as_dict().contains(Value(key))) << key;
  EXPECT_TRUE(dict_get(mine, "execution_id").is_uuid());
  // The index lists every namespace but "metadata" and "warnings", keys in writing order, and is
  // written before itself is recorded.
  Value index = dict_get(mine, "step_index");
  EXPECT_FALSE(index.as_dict().contains(Value("metadata")));
  EXPECT_EQ(dict_get(index, "R").items().front(), Value("user"));
  EXPECT_EQ(dict_get(index, "R").items().back(), Value("total_time_in_seconds"));

  // The first record is the span of the entry itself. Its attributes are read by position, so
  // their order is checked too; repr() keeps the quotes round the language's name.
  auto spans = recorder->records();
  std::vector<std::string> names;
  for (const auto& s : spans) {
    names.push_back(s.name);
    EXPECT_TRUE(s.ended) << s.name;
  }
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(names.front(), "query_tv_helper");
  EXPECT_NE(std::find(names.begin(), names.end(), "parse_actions"), names.end());
  ASSERT_EQ(spans[0].attributes.size(), 3u);
  EXPECT_EQ(spans[0].attributes[0].first, "quelm.query");
  EXPECT_EQ(spans[0].attributes[1].second.repr(), "'DUCKDB'");
  EXPECT_EQ(spans[0].attributes[2].second, Value(true));
}

// A debug request whose executor compiles a nested query with debug "off": the outer request
// keeps its debug mode and level afterwards, so its later records are still collected.
TEST_F(RequestEntryTest, NestedCompilationLeavesTheCallersDebugSetting) {
  // Counts the hand-overs: 0 for the outer request and 1 for the nested one.
  int depth = 0;
  Value nested_response;
  std::vector<std::string> stack_inside;
  exec_ = [&](const ExecQueryArgs&) {
    // The nested request reaches this same executor. It notes the stack and returns here; without
    // this branch each nested request would start another.
    if (depth++ > 0) {
      stack_inside = stack_entries();
      return;
    }
    nested_response = safe_query_tv_helper(request("SELECT 2 AS Y", "inner", "off"));
    // These checks run after the nested request has returned but while the outer one is still
    // running, so they see whether "off" has replaced "trace".
    EXPECT_TRUE(shared::cv_debug_mode.get());
    EXPECT_EQ(shared::cv_debug_level.get(), "trace");
    // A record like this is dropped when a request runs with debug "off", as the concurrent test
    // below shows. Finding it later under "outer" proves that collecting still worked after the
    // nested request.
    shared::add_output_data(
        "after_nested", Value(1),
        {.stage = shared::DebugStage::OUTPUT, .level = shared::DebugLevel::INFO});
  };
  Value response = query_tv_helper(request("SELECT 1 AS X", "outer", "trace"));
  // The stack holds plain names, outermost first. Joined with dots they give the nested reference,
  // "outer.inner".
  EXPECT_EQ(stack_inside, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(dict_get(nested_response, "reference"), Value("outer.inner"));
  EXPECT_EQ(dict_get(nested_response, "debug"), Value("off"));
  EXPECT_EQ(dict_get(response, "debug"), Value("trace"));
  EXPECT_EQ(dict_get(ns("outer"), "after_nested"), Value(1));
  EXPECT_TRUE(dict_get(ns("outer"), "step_index").is_dict());
  // Restored on exit: the context is as it was before the request.
  EXPECT_FALSE(shared::cv_debug_mode.get());
  EXPECT_TRUE(stack_entries().empty());
}

// A nested compilation indexes its own steps and those of the compilations nested in it; the
// request's index lists them all. "outer.in" runs after "outer.inner", whose name begins with its
// own: a sibling is not listed as nested.
TEST_F(RequestEntryTest, ANestedCompilationIndexesOnlyItsOwnSteps) {
  // Takes one entry for each hand-over and ends as outer, inner, deeper, in.
  std::vector<std::string> path;
  exec_ = [&](const ExecQueryArgs& a) {
    // The argument is the request's own name, not the joined one: the nested request arrives as
    // "inner", though its namespace is "outer.inner".
    path.push_back(*a.reference);
    // A size of 1 means the outer request, which starts two siblings one after the other; "inner"
    // starts "deeper" in turn. The other two start nothing, which ends the nesting.
    if (path.size() == 1) {
      // Both ask for debug "off", yet each still gets a step index inside this debug request.
      safe_query_tv_helper(request("SELECT 2 AS Y", "inner", "off"));
      safe_query_tv_helper(request("SELECT 3 AS Z", "in", "off"));
    } else if (*a.reference == "inner") {
      safe_query_tv_helper(request("SELECT 4 AS W", "deeper", "off"));
    }
  };
  query_tv_helper(request("SELECT 1 AS X", "outer", "debug"));
  // Gives the namespaces in the order the index holds them, so the comparisons below check order
  // as well.
  const auto namespaces = [](const Value& index) {
    std::vector<std::string> out;
    for (const auto& k : index.as_dict().keys())
      out.push_back(k.as_str());
    return out;
  };
  using Names = std::vector<std::string>;
  const Value inner = dict_get(ns("outer.inner"), "step_index");
  EXPECT_EQ(namespaces(inner), (Names{"outer.inner", "outer.inner.deeper"}));
  EXPECT_EQ(namespaces(dict_get(ns("outer.inner.deeper"), "step_index")),
            (Names{"outer.inner.deeper"}));
  EXPECT_EQ(namespaces(dict_get(ns("outer.in"), "step_index")), (Names{"outer.in"}));
  const Value whole = dict_get(ns("outer"), "step_index");
  // The order is that in which the requests began: "outer.inner.deeper" stands before "outer.in"
  // because "inner" ran to its end first.
  EXPECT_EQ(namespaces(whole), (Names{"outer", "outer.inner", "outer.inner.deeper", "outer.in"}));
  // What a nested index lists is what the request's index lists of that namespace up to the
  // nested index itself.
  Value listed = dict_get(whole, "outer.inner");
  ASSERT_EQ(listed.items().back(), Value("step_index"));
  listed.items().pop_back();
  EXPECT_EQ(listed, dict_get(inner, "outer.inner"));
  // "deeper" had finished, its own index included, before "inner" wrote an index. Both lists
  // therefore have the same length, with no last entry to take off.
  EXPECT_EQ(dict_get(whole, "outer.inner.deeper").items().size(),
            dict_get(inner, "outer.inner.deeper").items().size());
}

TEST_F(RequestEntryTest, FailureLeavesReferenceAndPropagatesTheSameError) {
  // The error carries an extension, so the test can tell that the same error comes out and not one
  // rebuilt from its code.
  exec_ = [](const ExecQueryArgs&) {
    throw UserException("SOME-ERROR", "broken", nullptr, Value::dict({{Value("k"), Value(1)}}));
  };
  try {
    query_tv_helper(request("SELECT 1 AS X", "R", "debug"));
    ADD_FAILURE() << "no error";
  } catch (const UserException& e) {
    EXPECT_EQ(e.code, "SOME-ERROR");
    EXPECT_EQ(dict_get(e.extensions, "k"), Value(1));
  }
  // A request that succeeds takes its reference off again, while a failing one leaves it. A test
  // that sends another request in the same context therefore resets the variables first, as the
  // loops below do.
  EXPECT_EQ(stack_entries(), (std::vector<std::string>{"R"}));
  Value tb = dict_get(ns("R"), "exception_traceback");
  ASSERT_TRUE(tb.is_str());
  EXPECT_NE(tb.as_str().find("SOME-ERROR"), std::string::npos);
  // The debug setting is restored on the failure road as well.
  EXPECT_FALSE(shared::cv_debug_mode.get());
}

// Covers failures that come after the reference is on the stack but before the hand-over.
TEST_F(RequestEntryTest, EarlyFailures) {
  struct Case {
    QueryRequest req;
    const char* code; // "" for a value error
  };
  // In order: a debug level that does not exist, an instruction whose bracket is never closed,
  // eval_as_text in a FORMAT request, and a text that does not parse. The FORMAT case also has
  // leading blanks and a lower-case word.
  const Case cases[] = {
      {request("SELECT 1 AS X", "R", "loud"), ""},
      {request("SELECT @eval_as_literal(1 AS X"), "METAPROGRAMMING-INSTRUCTION-NOT-CLOSED"},
      {request("  format SELECT @eval_as_text('a') AS X"), "FORMAT-EVAL-AS-TEXT-NOT-SUPPORTED"},
      {request("SELECT FROM WHERE ((("), "SYNTAX-ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.query);
    // The case before left "R" on the stack. Without the reset, the check for exactly one "R"
    // would fail from the second case on.
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u1", "p1"}));
    std::string code;
    try {
      query_tv_helper(c.req);
      ADD_FAILURE() << "no error";
    } catch (const UserException& e) {
      code = e.code;
    } catch (const ApplicationException& e) {
      code = e.code;
    } catch (const value::ValueError& e) {
      // A value error brings no code, so code stays empty, which is what the "loud" case expects.
      // Its text is checked instead.
      EXPECT_NE(std::string(e.what()).find("Unknown debug level"), std::string::npos);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(stack_entries(), (std::vector<std::string>{"R"}));
  }
  EXPECT_TRUE(seen_.empty());
}

// A request is a FORMAT request when its text begins, after blanks, with the word FORMAT in any
// case; a longer word is not it, and the request expands its instructions.
TEST_F(RequestEntryTest, FormatRequestsBeginWithTheWholeWord) {
  // The character after the word decides. A bracket or a line break ends it, while a letter, an
  // underscore or a digit makes it part of a longer word. In the last case a line comment comes
  // first, and that does not count as blanks.
  const std::pair<const char*, bool> cases[] = {
      {"\n\t\f\v\r FoRmAt(SELECT @eval_as_text('a') AS X", true},
      {"FORMAT\nSELECT @eval_as_text('a') AS X", true},
      {"FORMATS SELECT @eval_as_text('a') AS X", false},
      {"format_1 SELECT @eval_as_text('a') AS X", false},
      {"FORMAT9 SELECT @eval_as_text('a') AS X", false},
      {"-- FORMAT\nSELECT @eval_as_text('a') AS X", false},
  };
  for (const auto& [text, is_format] : cases) {
    SCOPED_TRACE(text);
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u1", "p1"}));
    std::string code;
    try {
      query_tv_helper(request(text));
    } catch (const UserException& e) {
      code = e.code;
    }
    // Each text uses @eval_as_text, which a FORMAT request refuses with this code, so the code
    // tells how the text was taken. The texts that are no FORMAT request may succeed or fail with
    // another user error.
    EXPECT_EQ(code == "FORMAT-EVAL-AS-TEXT-NOT-SUPPORTED", is_format) << code;
  }
}

TEST_F(RequestEntryTest, FormatWithLiteralInstructionsIsParsedAsWritten) {
  // The FORMAT statement keeps its instructions; the parse sees the text unchanged.
  const std::string q = "FORMAT SELECT 1 AS X -- @eval_as_literal(2)";
  EXPECT_FALSE(query_has_metaprogramming(q)); // inside a comment
  // The instruction is found in any case and with a blank before its bracket, but not inside a
  // comment or, as the next line shows, a string.
  EXPECT_TRUE(query_has_metaprogramming("SELECT @EVAL_AS_LITERAL (2) AS X"));
  EXPECT_FALSE(query_has_metaprogramming("SELECT '@eval_as_text(2)' AS X"));
  // This question is narrower than the one above: @eval_as_literal does not count.
  EXPECT_TRUE(query_contains_eval_as_text("SELECT @eval_as_text('x') AS X"));
  EXPECT_FALSE(query_contains_eval_as_text("SELECT @eval_as_literal(1) AS X"));
  // CONST blocks: the keyword as a word, then a name and ":=".
  const std::pair<const char*, bool> const_blocks[] = {
      {"CONST k := 2 SELECT x := k", true},
      {"const\n  \"Rate\" := 0.5\nSELECT x := 1", true},
      {"START TRANSACTION; CONST a := 1, b := 2 SELECT x := a; COMMIT;", true},
      {"SELECT x := EVAL_CONST(1 + 2 AS BIGINT)", false},
      {"SELECT x := 'CONST k := 2'", false},
      {"SELECT x := 1 -- CONST k := 2", false},
      {"SELECT const := 1", false},
      {"SELECT x := my_const", false},
  };
  // A block may follow another statement, as after "START TRANSACTION;". EVAL_CONST and my_const
  // hold the letters inside a longer name, "const := 1" has no name between the keyword and ":=",
  // and strings and comments are passed over.
  for (const auto& [text, expected] : const_blocks)
    EXPECT_EQ(query_has_const_block(text), expected) << text;
}

TEST_F(RequestEntryTest, WithoutExecutorTheHandOffNamesIt) {
  // Takes out the executor that SetUp installed. TearDown puts back the one from before SetUp, so
  // nothing has to be restored here.
  set_exec_query(nullptr);
  try {
    query_tv_helper(request("SELECT 1 AS X"));
    ADD_FAILURE() << "no error";
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "EXEC-QUERY-NOT-AVAILABLE");
  }
}

TEST_F(RequestEntryTest, MissingIdentityFailsAfterTheParse) {
  // The query itself is valid, so the missing identity is the one reason to fail. The empty seen_
  // below shows that it is noticed before the hand-over.
  shared::cv_user_context.assign(nullptr);
  try {
    query_tv_helper(request("SELECT 1 AS X"));
    ADD_FAILURE() << "no error";
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "UNAUTHORIZED");
  }
  EXPECT_TRUE(seen_.empty());
}

// ---- EXPLAIN recovery ----

class ExplainRecoveryTest : public RequestEntryTest {
protected:
  // The one OUTPUT value of the recovery's answer, run on DuckDB.
  std::string answer() {
    // The recovery leaves its answer in the "default" namespace, not under the request's own
    // reference "R".
    Value sql = dict_get(ns("default"), "query_sql");
    EXPECT_TRUE(sql.is_str());
    // The SQL is run and not compared as text, so a test depends on the payload alone and not on
    // how the statement is written.
    Value rows = actions::query_duckdb_local(sql.as_str());
    EXPECT_EQ(rows.len(), 1u);
    return dict_get(rows.items().at(0), "OUTPUT").as_str();
  }
  // Lets one test send several requests: the next one starts without the stack and variables of
  // the one before. exec_ and seen_ stay as they are.
  void fresh_request() {
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u1", "p1"}));
  }
};

TEST_F(ExplainRecoveryTest, FailingExplainAnswersWithTheErrorPayload) {
  exec_ = [](const ExecQueryArgs&) {
    // A nested compilation that failed inside the request leaves its reference behind.
    shared::set_output_data_stack("nested");
    throw UserException("BROKEN-STAGE", "it broke");
  };
  // The executor throws, yet the call returns normally: for an EXPLAIN request the failure becomes
  // the answer, and "errors" stays none.
  Value response = query_tv_helper(request("EXPLAIN SELECT 1 AS X"));
  EXPECT_TRUE(dict_get(response, "errors").is_none());
  EXPECT_EQ(dict_get(response, "reference"), Value("R"));
  // Both "R" and the "nested" entry left by the executor are gone, unlike after a failure that
  // propagates.
  EXPECT_TRUE(stack_entries().empty());
  EXPECT_EQ(answer(), R"({"error": {"code": "BROKEN-STAGE", "message": "it broke"}, )"
                      R"("inference_error": {"code": "BROKEN-STAGE", "message": "it broke"}})");
  EXPECT_EQ(dict_get(ns("default"), "query_outputs").repr(), "[('OUTPUT', 'VARCHAR')]");

  fresh_request();
  // FIELDS narrows the payload to the keys it names, so "inference_error" drops out while "error"
  // stays as it was.
  query_tv_helper(request("EXPLAIN (FIELDS (error)) SELECT 1 AS X"));
  EXPECT_EQ(answer(), R"({"error": {"code": "BROKEN-STAGE", "message": "it broke"}})");

  // A failure that is not a user error is named by its class.
  fresh_request();
  exec_ = [](const ExecQueryArgs&) { throw std::runtime_error("plain"); };
  query_tv_helper(request("EXPLAIN SELECT 1 AS X"));
  // The first 46 characters end just after the "pl" of the message. They cover the code and the
  // start of the message, and leave the rest of the payload open.
  EXPECT_EQ(answer().substr(0, 46), R"({"error": {"code": "Exception", "message": "pl)");
}

// With the parsed catalogue recorded, the recovery builds the partial graph; a report the build
// lacks ends the protected block with its debug line, keeping what was already answered.
TEST_F(ExplainRecoveryTest, PartialGraphFromTheParsedCatalogue) {
  // Records a catalogue with one constant feature and then fails. The record is what sets this
  // case apart from the test above, whose answer has no graph.
  exec_ = [](const ExecQueryArgs&) {
    datamodel::FeatureMap m;
    m.set("X", datamodel::create_feature_or_raise(
                   datamodel::FeatureFields{.name = "X", .function = "CONSTANT"}));
    auto lf = std::make_shared<datamodel::LocalFeatures>(m);
    // The request runs with debug "off", where an ordinary record is dropped; this one is flagged
    // for the client response, and the recovery finds it.
    shared::add_output_data("local_features_parsing", Value(std::shared_ptr<value::Object>(lf)),
                            {.stage = shared::DebugStage::PARSING,
                             .level = shared::DebugLevel::DEBUG,
                             .for_client_response = true});
    throw UserException("BROKEN-STAGE", "it broke");
  };
  // With no reports installed, the later step of the recovery fails after the graph has been
  // built. That is the case under test: a debug line is logged and the partial answer survives.
  auto before = translator::set_query_dag_reports({});
  shared::ScopedLogCapture logs;
  query_tv_helper(request("EXPLAIN SELECT 1 AS X"));
  translator::set_query_dag_reports(before);
  EXPECT_NE(answer().find(R"("partial": true)"), std::string::npos) << answer();
  bool logged = false;
  // Other events may be logged as well, so the whole capture is searched for this one.
  for (const auto& r : logs.records())
    logged |= r.event == "explain_recovery_incremental_queries_failed";
  EXPECT_TRUE(logged);
}

TEST_F(ExplainRecoveryTest, NonExplainUnparsedAndUnanswerableRequestsPropagate) {
  exec_ = [](const ExecQueryArgs&) { throw std::runtime_error("plain failure"); };
  // Without EXPLAIN there is no recovery, and the executor's exception comes out with its own
  // type.
  EXPECT_THROW(query_tv_helper(request("SELECT 1 AS X")), std::runtime_error);
  fresh_request();
  try {
    // The text begins with EXPLAIN but does not parse, so the syntax error is raised and not
    // turned into an answer.
    query_tv_helper(request("EXPLAIN SELECT FROM ((("));
    ADD_FAILURE() << "no error";
  } catch (const UserException& e) {
    EXPECT_EQ(e.code, "SYNTAX-ERROR");
  }
  // A FIELDS name outside the allow-list: the request's own failure, not the projection's.
  fresh_request();
  exec_ = [](const ExecQueryArgs&) { throw UserException("BROKEN-STAGE", "it broke"); };
  try {
    query_tv_helper(request("EXPLAIN (FIELDS (nonsense)) SELECT 1 AS X"));
    ADD_FAILURE() << "no error";
  } catch (const UserException& e) {
    EXPECT_EQ(e.code, "BROKEN-STAGE");
  }
  // As the recovery gave no answer, the request ends like any other failure and keeps its
  // reference on the stack.
  EXPECT_EQ(stack_entries(), (std::vector<std::string>{"R"}));
}

// ---- nested-query error wrapper ----

struct WrapCase {
  const char* name;
  // Called inside the wrapper; it throws in each case of the table.
  std::function<void()> raise;
  // The options of the nested run, with nullopt for none given. Having "transform_u" among them
  // changes how some errors are translated.
  std::optional<std::vector<std::string>> options;
  const char* expected_code;
  // This also fixes the class that must come out: a UserException leaves the wrapper as a
  // UserException, anything else as an ApplicationException.
  bool user; // the raised error is a UserException
};

TEST(NestedQueryWrapper, TranslatesInnerFailures) {
  using Opts = std::optional<std::vector<std::string>>;
  // The returned function holds its own copies of code and message, so it can be called after this
  // lambda has returned.
  auto user = [](std::string code, std::string message = "inner message \n") {
    return [=] { throw UserException(code, message); };
  };
  // "transform_u" stands beside another option, so it has to be found within the list.
  const Opts tu = std::vector<std::string>{"optimize:flat", "transform_u"};
  // An inner user error normally becomes INTERNAL-NESTED-QUERY-FAILED. The dialect, template and
  // availability codes pass unchanged; "FUNCTION-NOT-AVAILABLE_2" still counts as availability,
  // "FUNCTION-NOT-AVAILABLE-X" does not. With "transform_u", static analysis codes pass as well,
  // and a missing feature gets a code of its own, provided the message names the feature. An
  // application error keeps its code.
  const WrapCase cases[] = {
      {"static analysis, not transform_u", user("STATIC-ANALYSIS-X"), std::nullopt,
       "INTERNAL-NESTED-QUERY-FAILED", true},
      {"static analysis, empty options", user("STATIC-ANALYSIS-X"),
       Opts(std::vector<std::string>{}), "INTERNAL-NESTED-QUERY-FAILED", true},
      {"static analysis, transform_u", user("STATIC-ANALYSIS-X"), tu, "STATIC-ANALYSIS-X", true},
      {"missing outer feature",
       user("REGISTRY-FEATURE-MISSING", "Feature 'ORDERS.TOTAL' is not defined"), tu,
       "TRANSFORM-FORBIDDEN-OUTER-FEATURE", true},
      {"missing feature, no name", user("REGISTRY-FEATURE-MISSING", "gone"), tu,
       "INTERNAL-NESTED-QUERY-FAILED", true},
      {"dialect", user("ARRAY-DISTINCT-NOT-SUPPORTED-DIALECT"), std::nullopt,
       "ARRAY-DISTINCT-NOT-SUPPORTED-DIALECT", true},
      {"no template", user("NO-TEMPLATE-FOUND"), std::nullopt, "NO-TEMPLATE-FOUND", true},
      {"availability", user("FUNCTION-NOT-AVAILABLE"), std::nullopt, "FUNCTION-NOT-AVAILABLE",
       true},
      {"availability_", user("FUNCTION-NOT-AVAILABLE_2"), std::nullopt, "FUNCTION-NOT-AVAILABLE_2",
       true},
      {"availability-", user("FUNCTION-NOT-AVAILABLE-X"), std::nullopt,
       "INTERNAL-NESTED-QUERY-FAILED", true},
      {"application", [] { throw ApplicationException("APP-X", "m"); }, std::nullopt, "APP-X",
       false},
      {"other", [] { throw std::runtime_error("boom"); }, std::nullopt,
       "INTERNAL-NESTED-QUERY-FAILED", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NestedRunInfo info{.reference = "ref", .options = c.options, .query = "SELECT 1"};
    try {
      _with_query_error_handling_wrapper(
          [&]() -> Value {
            c.raise();
            // Never reached, since each raise throws; the wrapper expects a function that returns
            // a Value.
            return Value::dict();
          },
          info);
      ADD_FAILURE() << "no error";
    } catch (const UserException& e) {
      EXPECT_TRUE(c.user);
      EXPECT_EQ(e.code, c.expected_code);
    } catch (const ApplicationException& e) {
      EXPECT_FALSE(c.user);
      EXPECT_EQ(e.code, c.expected_code);
    }
  }
}

TEST(NestedQueryWrapper, WrappedErrorCarriesTheCause) {
  Value ext = Value::dict({{Value("hint"), Value("try this")}});
  auto locs = shared::make_locations(std::vector<datamodel::Location>{datamodel::Location{}});
  // The message takes its context from the last part of this reference: "inference_for_PRICE"
  // becomes "type inference for feature PRICE".
  NestedRunInfo info{
      .reference = "outer.inference_for_PRICE", .options = std::nullopt, .query = "SELECT PRICE"};
  try {
    _with_query_error_handling_wrapper(
        [&]() -> Value { throw UserException("INNER-X", "went wrong\n\n", locs, ext); }, info);
  } catch (const UserException& e) {
    EXPECT_EQ(e.code, "INTERNAL-NESTED-QUERY-FAILED");
    // The inner code stands in brackets, and the line breaks at the end of "went wrong\n\n" are
    // gone before the query is added.
    EXPECT_EQ(e.message, "Nested query failure in type inference for feature PRICE: [INNER-X] "
                         "went wrong Query: SELECT PRICE");
    EXPECT_EQ(e.location, locs);
    EXPECT_EQ(dict_get(e.extensions, "nested_reference"), Value("outer.inference_for_PRICE"));
    EXPECT_EQ(dict_get(e.extensions, "nested_query"), Value("SELECT PRICE"));
    EXPECT_EQ(dict_get(e.extensions, "cause_code"), Value("INNER-X"));
    // The inner error's own extensions are carried over with "cause_" before their names, so
    // "hint" becomes "cause_hint" and cannot clash with the wrapper's keys.
    EXPECT_EQ(dict_get(e.extensions, "cause_hint"), Value("try this"));
  }
  // Without a reference or a query the wrapper writes "<unknown>" for the query. A plain exception
  // has no extensions either, so no "cause_hint" appears.
  NestedRunInfo unknown;
  try {
    _with_query_error_handling_wrapper([&]() -> Value { throw std::runtime_error("boom"); },
                                       unknown);
  } catch (const ApplicationException& e) {
    EXPECT_NE(e.message.find("boom Query: <unknown>"), std::string::npos) << e.message;
    EXPECT_EQ(dict_get(e.extensions, "nested_query"), Value("<unknown>"));
    EXPECT_FALSE(e.extensions.as_dict().contains(Value("cause_hint")));
  }
}

TEST(NestedQueryWrapper, MissingFeatureNameFromRegistryMessages) {
  // The second case holds both forms: "Feature 'A' is not defined" wins over feature_name='B',
  // although it comes later in the text.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Feature 'ORDERS.TOTAL' is not defined", "ORDERS.TOTAL"},
      {"x feature_name='B' and Feature 'A' is not defined", "A"},
      {"lookup failed for feature_name='B'", "B"},
      {"nothing here", std::nullopt},
  };
  for (const auto& [msg, name] : cases) {
    SCOPED_TRACE(msg);
    EXPECT_EQ(_extract_missing_feature_name_from_registry_error(msg), name);
  }
  auto remapped = _try_remap_transform_u_user_exception(
      UserException("REGISTRY-FEATURE-MISSING", "Feature 'ORDERS.TOTAL' is not defined"),
      std::vector<std::string>{"transform_u"});
  ASSERT_TRUE(remapped);
  // The first 71 characters end after the semicolon and its blank, so they include the feature's
  // name; the advice that follows is left open.
  EXPECT_EQ(remapped->message.substr(0, 71),
            "TRANSFORM() inner queries cannot reference outer feature ORDERS.TOTAL; ");
}

// ---- nested responses ----

TEST(NestedResponse, ReadsOneReferencesOutputs) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  Value inner = Value::dict({{Value("query_sql"), Value("SELECT 1")}});
  Value empty = Value::dict();
  // "a.b" is one key, not a path through two dicts. "n" holds a number: it is listed among the
  // known references, yet asking for it fails because it is no dict.
  Value data = Value::dict({{Value("a.b"), inner}, {Value("e"), empty}, {Value("n"), Value(3)}});
  Value response = Value::dict({{Value("data"), data}, {Value("reference"), Value("a.b")}});
  // Without a name, the response's own reference is used. The check is for the same object, not an
  // equal one.
  EXPECT_TRUE(get_details_from_response(response).is(inner));
  // A name that is given goes before the response's reference, and an empty dict counts as found.
  EXPECT_TRUE(get_details_from_response(response, "e").is(empty));

  // Joins code and message, so one comparison covers both. Any other kind of exception leaves the
  // lambda and fails the test.
  auto code_of = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const ApplicationException& e) {
      return e.code + ": " + e.message;
    }
    return std::string("no error");
  };
  // The installed client payload finds nothing flagged in data without a "default" namespace.
  EXPECT_EQ(code_of([&] { get_details_from_response(response, "n"); }),
            "REFERENCE-NOT-FOUND: Reference n not found in ['a.b', 'e', 'n']");
  // A response without data is reported as such, even though a reference was given.
  EXPECT_EQ(code_of([&] { get_details_from_response(Value::dict(), "x"); }),
            "DATA-NOT-FOUND: Data not found in response={}");
  Value no_ref = Value::dict({{Value("data"), data}, {Value("reference"), Value()}});
  EXPECT_EQ(code_of([&] { get_details_from_response(no_ref); }).substr(0, 53),
            "REFERENCE-NOT-FOUND: Reference not found in response=");

  // A missing reference falls back on the client-facing answer when it is not empty.
  bool seen_debug = true;
  auto before = set_client_response_builder([&](const Value&, bool debug) {
    // The variable starts as true, so finding false afterwards shows both that the builder ran and
    // what it was passed.
    seen_debug = debug;
    return Value::dict({{Value("query_sql"), Value("client")}});
  });
  EXPECT_EQ(dict_get(get_details_from_response(response, "missing"), "query_sql"), Value("client"));
  EXPECT_FALSE(seen_debug); // no "debug" in the response counts as "off"
  // The installed builder refers to the local seen_debug, so it has to go before this test
  // returns.
  set_client_response_builder(before);
}

// ---- format comparison log and upstream functions ----

TEST(FormatCompareLog, AppendsThreeRecordsPerCall) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("tv_fmt_cmp_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path before = fs::current_path();
  // The log is written below the current directory. That setting belongs to the whole process, so
  // it is changed here and put back at the end.
  fs::current_path(dir);
  _log_format_compare("SELECT 1 AS X  \n\n\n", "SELECT\n  1 AS X\n");
  // The same pair again: the files must grow, and the second entry must have the same marker as
  // the first.
  _log_format_compare("SELECT 1 AS X  \n\n\n", "SELECT\n  1 AS X\n");
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  fs::path logs = dir / "logs" / "format_compare";
  std::string original = read(logs / "original.txt");
  const std::string marker = original.substr(0, original.find('\n') + 1);
  // The marker is the first line with its line break. Its length is checked against a sample,
  // since the eight characters in the middle are not fixed by this test.
  EXPECT_EQ(marker.size(), std::string("--* QUERY 01234567 *--\n").size());
  // An entry ends in exactly two line breaks: the three of the original are cut to two, and the
  // one of the formatted text below is raised to two. Blanks at the end of a line stay.
  EXPECT_EQ(original, marker + "SELECT 1 AS X  \n\n" + marker + "SELECT 1 AS X  \n\n");
  EXPECT_EQ(read(logs / "original_formatted.txt").substr(marker.size()),
            "\n--- ORIGINAL ---\nSELECT 1 AS X  \n\n--- FORMATTED ---\nSELECT\n  1 AS X\n\n" +
                marker +
                "\n--- ORIGINAL ---\nSELECT 1 AS X  \n\n--- FORMATTED ---\nSELECT\n  1 "
                "AS X\n\n");
  // The process has to leave the directory before it is removed.
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(ClosureUpstream, StructuralAndFullUpstreamSets) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  datamodel::FeatureMap m;
  auto add = [&](const std::string& name, datamodel::Params params) {
    m.set(name, datamodel::create_feature_or_raise(
                    datamodel::FeatureFields{.name = name, .function = "ZZ", .params = params}));
  };
  add("A", {});
  add("B", {{"x", datamodel::Expression::Identifier("A")}});
  add("C", {{"x", datamodel::Expression::Identifier("B")}});
  auto lf = std::make_shared<datamodel::LocalFeatures>(m);
  // This dependency stands in no parameter of A, yet both walks follow it: whatever reaches A also
  // reaches X.
  lf->additional_dependencies.set("A", datamodel::FeatureDependencyList{"X"});
  add("X", {});
  // D holds B's definition as a literal and does not refer to B by name.
  add("D", {{"x", datamodel::Expression::LiteralFeature(m.at("B"))}});
  // The catalogue was built from m before X and D were added, so they are set on it separately.
  lf->features.set("X", m.at("X"));
  lf->features.set("D", m.at("D"));
  UpstreamFns fns = closure_upstream_functions(lf);
  // Only the full walk follows the feature literal of D into the definition it carries.
  EXPECT_TRUE(fns.structural_upstream_fn("D").empty());
  // The walk goes into the carried definition of B, finds A in its parameter and X behind A. B
  // itself is not in the set, since D never names it.
  EXPECT_EQ(fns.full_upstream_fn("D"), (std::set<std::string>{"A", "X"}));
  // From C the names lead to B, then A, then X by the additional dependency. With no literal on
  // the way, both walks agree.
  EXPECT_EQ(fns.structural_upstream_fn("C"), (std::set<std::string>{"A", "B", "X"}));
  EXPECT_EQ(fns.full_upstream_fn("C"), (std::set<std::string>{"A", "B", "X"}));
  EXPECT_TRUE(fns.structural_upstream_fn("X").empty());
}

// ---- concurrent requests ----

// Eight threads, each with its own context, run requests whose executor records, nests and
// checks what it sees: no request sees another's reference, debug setting or output data.
TEST(ConcurrentRequests, ContextsStayApart) {
  // Installed once before the threads start and seen by all of them, so it keeps no state of its
  // own and works from its arguments and the thread's context.
  auto before = set_exec_query([](const ExecQueryArgs& a) {
    const std::string ref = *a.reference;
    // A nested request comes through here too, for example as "innerT3_7". Returning at once ends
    // the nesting after one level.
    if (ref.starts_with("inner"))
      return;
    shared::add_output_data(
        "mine", Value(ref),
        {.stage = shared::DebugStage::OUTPUT, .level = shared::DebugLevel::INFO});
    // Gives other threads a chance to run between the record and the nested request, where state
    // shared by mistake would show.
    std::this_thread::yield();
    Value nested = safe_query_tv_helper(QueryRequest{.query = "SELECT 2 AS Y",
                                                     .language = shared::LanguageEnum::DUCKDB,
                                                     .emitter = shared::SqlEmitter::JINJA,
                                                     .reference = "inner" + ref});
    // For "T3_7" the nested reference must be "T3_7.innerT3_7". An exception thrown here fails the
    // outer request and ends up in the thread's entry of failures.
    if (dict_get(nested, "reference").as_str() != ref + ".inner" + ref)
      throw std::runtime_error("nested reference crossed: " + nested.repr());
    if (shared::get_current_reference() != ref)
      throw std::runtime_error("stack crossed");
  });
  // One entry for each thread, made before the threads start: each writes to its own string, so no
  // lock is needed, and the main thread reads them after the join.
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 20; ++i) {
        // A new context for each pass, so a request cannot find the stack or output data of the
        // pass before.
        shared::ContextScope scope(std::make_shared<shared::RequestContext>());
        shared::reset_context_vars();
        shared::cv_user_context.assign(std::make_shared<const shared::IdentityCtx>(
            shared::IdentityCtx{"u" + std::to_string(t), "p"}));
        const std::string ref = "T" + std::to_string(t) + "_" + std::to_string(i);
        // Odd threads collect debug records and even ones do not, so a setting that leaks between
        // threads changes what is recorded.
        const std::string debug = t % 2 ? "debug" : "off";
        try {
          Value r = query_tv_helper(QueryRequest{.query = "SELECT 1 AS X",
                                                 .language = shared::LanguageEnum::DUCKDB,
                                                 .emitter = shared::SqlEmitter::JINJA,
                                                 .debug = debug,
                                                 .reference = ref});
          Value data = dict_get(r, "data");
          Value mine = dict_get(data, ref);
          const bool recorded = dict_get(mine, "mine") == Value(ref);
          // The record must be there for odd threads and absent for even ones, so a mismatch in
          // either direction is reported.
          if (recorded != (t % 2 == 1))
            failures[t] = "output data lost: " + data.repr();
          // Namespaces of the nested request begin with the outer reference too, so they pass.
          // References of two threads differ in the digit after "T", so a foreign one is noticed.
          // The two excepted names are not built from a reference.
          for (const auto& k : data.as_dict().keys())
            if (k.as_str() != "metadata" && k.as_str() != "warnings" &&
                !k.as_str().starts_with(ref))
              failures[t] = "output data crossed: " + data.repr();
          if (dict_get(r, "debug") != Value(t % 2 ? "debug" : "off"))
            failures[t] = "debug crossed";
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      }
    });
  for (auto& th : threads)
    th.join();
  // The executor is exchanged after the join, when no thread can still be using it.
  set_exec_query(before);
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

// The same with the real statement executor: FORMAT requests compiled end to end, their answers
// run on DuckDB.
TEST(ConcurrentRequests, FormatRequestsEndToEnd) {
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 5; ++i) {
        shared::ContextScope scope(std::make_shared<shared::RequestContext>());
        shared::reset_context_vars();
        shared::cv_user_context.assign(
            std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u", "p"}));
        // Gives each request a number of its own, as i stays below 100: thread 3 in pass 2 sends
        // 302 and expects "v302 := 302".
        const int n = t * 100 + i;
        try {
          Value r =
              query_tv_helper(QueryRequest{.query = fmt::format("FORMAT SELECT {} AS V{}", n, n),
                                           .language = shared::LanguageEnum::DUCKDB,
                                           .emitter = shared::SqlEmitter::JINJA,
                                           .reference = fmt::format("T{}", n)});
          // A FORMAT request answers with SQL in the "default" namespace. Running it gives one row
          // whose OUTPUT is the formatted text.
          Value sql = dict_get(dict_get(dict_get(r, "data"), "default"), "query_sql");
          Value rows = actions::query_duckdb_local(sql.as_str());
          const std::string text = dict_get(rows.items().at(0), "OUTPUT").as_str();
          // The formatter writes the name in lower case: "v<n> := <n>".
          if (text.find(fmt::format("v{} := {}", n, n)) == std::string::npos)
            failures[t] = "answer crossed: " + text;
          if (dict_get(r, "reference") != Value(fmt::format("T{}", n)))
            failures[t] = "reference crossed";
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      }
    });
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

} // namespace
} // namespace tarnvale::orchestrator
