// The statement executor over parsed requests: statement checks, the FORMAT answer run on DuckDB,
// format before execution held per request, and the SELECT road to the actions with the stages
// that later parts of the build provide replaced by stand-ins.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/actions/select_features.h"
#include "components/orchestrator/exec_query.h"
#include "components/parser/parser_native.h"
#include "components/translator/closure.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "components/translator/query_dag.h"
#include "components/translator/static_analyses.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/orchestrator_closure_init.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/format_settings.h"
#include "shared/logging.h"
#include "shared/request_context.h"

namespace tarnvale::orchestrator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;

// Rows of a DuckDB query, each cell as text.
std::vector<std::vector<std::string>> duckdb_rows(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result result;
  std::vector<std::vector<std::string>> rows;
  if (duckdb_query(con, sql.c_str(), &result) != DuckDBSuccess) {
    ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
  } else {
    for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
      std::vector<std::string> row;
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* text = duckdb_value_varchar(&result, c, r);
        row.push_back(text ? text : "NULL");
        duckdb_free(text);
      }
      rows.push_back(std::move(row));
    }
  }
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return rows;
}

class ExecQueryTest : public ::testing::Test {
protected:
  shared::ContextScope scope_{std::make_shared<shared::RequestContext>()};
  void SetUp() override {
    shared::reset_context_vars();
    translator::functions::register_catalogue();
    // Other suites of this program swap the inference rules for their own and put back what they
    // found; the rules are installed again for each test.
    translator::install_inference_rules();
    translator::install_inference_operations();
    shared::set_output_data_stack("default");
  }

  parser::AntlrActions parse(const std::string& text) {
    auto parsed = parser::parse_actions(text, {});
    if (parsed.is_failure())
      throw parsed.failure_error();
    return parsed.unwrap();
  }
  // The record of the client response (namespace "default"), or none.
  Value answer(const std::string& key) {
    Value data = shared::get_output_data();
    Value ns = data.is_dict() ? data.as_dict().get(Value("default")) : Value();
    return ns.is_dict() ? ns.as_dict().get(Value(key)) : Value();
  }
  std::string run_error(const std::string& text, const ExecQueryOptions& args = {}) {
    auto actions = parse(text);
    try {
      exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text, args);
    } catch (const shared::UserException& e) {
      return e.code;
    } catch (const shared::ApplicationException& e) {
      return e.code;
    }
    return "";
  }
};

TEST_F(ExecQueryTest, StatementChecksComeFirst) {
  parser::AntlrActions none({});
  try {
    exec_query(none, LanguageEnum::DUCKDB, SqlEmitter::JINJA, "");
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "NO-ACTION-FOUND");
    EXPECT_TRUE(e.message.ends_with("valid Quelm.")) << e.message;
  }
  Value data = shared::get_output_data();
  EXPECT_TRUE(data.is_none() || !data.as_dict().contains(Value("default"))) << data.repr();

  EXPECT_EQ(run_error("CREATE FEATURES AS SELECT a := 1; CREATE FEATURES AS SELECT b := 2;"),
            "MULTISTATEMENT-QUERY-NOT-WRAPPED");
  // Wrapped, the same script gets past the check to the action that answers its statements
  // (which needs the registry store this request has not got).
  EXPECT_EQ(run_error("START TRANSACTION; CREATE FEATURES AS SELECT a := 1; CREATE FEATURES AS "
                      "SELECT b := 2; COMMIT;"),
            "NO-REGISTRY-STORE");
  // Two selections need no transaction: the request gets past the check.
  EXPECT_NE(run_error("SELECT a := 1; SELECT b := 2;"), "MULTISTATEMENT-QUERY-NOT-WRAPPED");
  // A name defined by two statements of one script is still refused.
  EXPECT_EQ(run_error("START TRANSACTION; SELECT a := 1; SELECT a := 2; COMMIT;"),
            "DUPLICATE-FEATURE-DEFINITION");
}

TEST_F(ExecQueryTest, FormatIsAnsweredByOneRowThatDuckDbReturns) {
  const std::string text = "FORMAT SELECT b := 'x', a := 1;";
  auto actions = parse(text);
  exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
  const Value sql = answer("query_sql");
  ASSERT_TRUE(sql.is_str()) << sql.repr();
  auto rows = duckdb_rows(sql.as_str());
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0], "SELECT\n    b := 'x',\n    a := 1\n;");
  EXPECT_EQ(answer("query_outputs"),
            Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})}));
}

// FORMAT of a script formats each statement in turn, each with only its own items; a script
// wrapped in a transaction is not formatted and the answer says why.
TEST_F(ExecQueryTest, FormatOfAScriptFormatsEachStatement) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"FORMAT; SELECT a := 1; SELECT b := a + 1;",
       "SELECT\n    a := 1\n;\nSELECT\n    b := a + 1\n;"},
      {"FORMAT SELECT a := 1; SELECT b := 2, c := 'x';",
       "SELECT\n    a := 1\n;\nSELECT\n    b := 2,\n    c := 'x'\n;"},
      // Each statement shows its own WITH and FOR items only.
      {"FORMAT; WITH k := INPUT(BIGINT) SELECT v := k FOR k := BIND_VALUES(ARRAY[1]); "
       "WITH j := INPUT(BIGINT) SELECT w := j + 1 FOR j := BIND_VALUE(5);",
       "WITH\n    k := INPUT(BIGINT)\nSELECT\n    v := k\nFOR\n    k := BIND_VALUES(ARRAY[1])\n;\n"
       "WITH\n    j := INPUT(BIGINT)\nSELECT\n    w := j + 1\nFOR\n    j := BIND_VALUE(5)\n;"},
      {"FORMAT; START TRANSACTION; SELECT a := 1; SELECT b := 2; COMMIT;",
       "/* Formatting not supported for this query: multi-statement queries are not supported "
       "*/\nFORMAT; START TRANSACTION; SELECT a := 1; SELECT b := 2; COMMIT;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    auto actions = parse(c.text);
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, c.text);
    auto rows = duckdb_rows(answer("query_sql").as_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.expected);
  }
}

TEST_F(ExecQueryTest, FormatOfAStatementItCannotFormatExplainsWhy) {
  const std::string text = "FORMAT (ESCAPED) DROP FEATURES a;";
  auto actions = parse(text);
  exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
  auto rows = duckdb_rows(answer("query_sql").as_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "/* Formatting not supported for this query: only SELECT FEATURES or "
                        "CREATE FEATURES queries can be formatted for now */\nDROP FEATURES a;");
}

// A DESCRIBE or EXPLAIN beside a selection has no canonical layout: rather than answering with
// the selection alone, the answer says so and gives the script as written, statement by statement.
TEST_F(ExecQueryTest, FormatOfAScriptWithADescribeOrExplainKeepsEveryStatement) {
  const std::string why = "/* Formatting not supported for this query: DESCRIBE and EXPLAIN "
                          "statements cannot be formatted */\n";
  for (const std::string text :
       {"SELECT a := 1;\nDESCRIBE FEATURES;", "DESCRIBE FEATURES;\nSELECT a := 1;",
        "CREATE FEATURES IN tv.f AS SELECT a := 1; DESCRIBE FEATURES;",
        "SELECT a := 1; EXPLAIN; SELECT b := 2;"}) {
    SCOPED_TRACE(text);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    const std::string request = "FORMAT; " + text;
    auto actions = parse(request);
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, request);
    auto rows = duckdb_rows(answer("query_sql").as_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], why + request);
  }
}

// An EXPLAIN of one statement is laid out as that statement beneath its opening, options as
// written; the answer formatted again is the same answer.
TEST_F(ExecQueryTest, FormatOfAnExplainLaysOutTheStatementItExplains) {
  struct Case {
    std::string_view text, expected;
  };
  constexpr Case kCases[] = {
      {"FORMAT EXPLAIN SELECT a := 1, b:=a+1;", "EXPLAIN\nSELECT\n    a := 1,\n    b := a + 1\n;"},
      {"FORMAT explain (format json, fields (name)) select a := 'xY' -- c",
       "EXPLAIN (FORMAT JSON, FIELDS (NAME))\nSELECT\n    a := 'xY' -- c\n;"},
      {"FORMAT EXPLAIN CREATE FEATURES IN tv.f AS SELECT a := 1;",
       "EXPLAIN\nCREATE FEATURES IN TV.F AS\nSELECT\n    a := 1\n;"},
      {"FORMAT (ESCAPED) EXPLAIN (FORMAT JSON) SELECT a := 1;",
       "EXPLAIN (FORMAT JSON)\\nSELECT\\n    a := 1\\n;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    for (const std::string& request : {std::string(c.text), "FORMAT " + std::string(c.expected)}) {
      if (request != c.text && std::string_view(c.text).starts_with("FORMAT (ESCAPED)"))
        continue;
      SCOPED_TRACE(request);
      shared::reset_context_vars();
      shared::set_output_data_stack("default");
      auto actions = parse(request);
      exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, request);
      auto rows = duckdb_rows(answer("query_sql").as_str());
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], c.expected);
    }
  }
}

TEST_F(ExecQueryTest, EscapedFormatWritesLineBreaksAsBackslashN) {
  const std::string text = "FORMAT (ESCAPED) SELECT a := 1, b := 2;";
  auto actions = parse(text);
  exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
  auto rows = duckdb_rows(answer("query_sql").as_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "SELECT\\n    a := 1,\\n    b := 2\\n;");
}

// An escaped answer is the plain answer with the backslashes, line feeds and tabs of each block
// written as escapes: a comment that the layout gives no place of its own is kept there as well.
TEST_F(ExecQueryTest, EscapedFormatKeepsEveryCommentOfThePlainAnswer) {
  struct Case {
    std::string_view request;
    std::string_view escaped;
  };
  constexpr Case kCases[] = {
      {"CONST -- c\n k := 1 SELECT x := EVAL_CONST(k + 1 AS BIGINT)",
       "CONST k := 1 -- c\\nSELECT\\n    x := EVAL_CONST(k + 1 AS BIGINT)\\n;"},
      {"CONST /* two\nlines */ k := 1 SELECT x := EVAL_CONST(k + 1 AS BIGINT)",
       "CONST k := 1 /* two\\nlines */\\nSELECT\\n    x := EVAL_CONST(k + 1 AS BIGINT)\\n;"},
      // A backslash is doubled, so that a literal holding a backslash and an n stays apart from
      // one holding a line feed and the escaped answer reads back as the plain one.
      {"SELECT a := 'x\\ny', b := 'x\ny'", "SELECT\\n    a := 'x\\\\ny',\\n    b := 'x\\ny'\\n;"},
      {"SELECT a := 'x\\ty', b := 'x\ty', c := 'x\\\\'",
       "SELECT\\n    a := 'x\\\\ty',\\n    b := 'x\\ty',\\n    c := 'x\\\\\\\\'\\n;"},
      // The line feed between the blocks of two statements stays a line feed.
      {"SELECT a := 1; -- after the first\nSELECT b := 'x\ty'",
       "SELECT\\n    a := 1\\n;\nSELECT\\n    -- after the first\\n    b := 'x\\ty'\\n;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    const auto formatted = [&](const std::string& options) {
      shared::reset_context_vars();
      shared::set_output_data_stack("default");
      const std::string text = "FORMAT (" + options + ") " + std::string(c.request);
      auto actions = parse(text);
      exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
      auto rows = duckdb_rows(answer("query_sql").as_str());
      EXPECT_EQ(rows.size(), 1u);
      return rows.empty() ? std::string() : rows[0][0];
    };
    EXPECT_EQ(formatted("ESCAPED"), c.escaped);
  }
}

// Format before execution: the inner run of one request runs unformatted, and the process
// settings are never written, so a concurrent request keeps formatting.
TEST_F(ExecQueryTest, FormatBeforeExecutionIsSwitchedOffForTheInnerRunOnly) {
  shared::cv_debug_mode.assign(true);
  shared::FORMAT_BEFORE_EXEC.enabled = true;
  struct Restore {
    ~Restore() { shared::FORMAT_BEFORE_EXEC.enabled = false; }
  } restore;
  const std::string text = "SELECT   a:=1;";
  ExecQueryOptions args;
  args.reference = "default";
  run_error(text, args); // the compilation stops at a stage this build lacks
  Value data = shared::get_output_data();
  const Value ns = data.as_dict().get(Value("default"));
  EXPECT_EQ(ns.as_dict().get(Value("format_before_exec_original")), Value(text));
  EXPECT_EQ(ns.as_dict().get(Value("format_before_exec_formatted")),
            Value("SELECT\n    a := 1\n;"));
  EXPECT_TRUE(shared::FORMAT_BEFORE_EXEC.enabled);
  EXPECT_FALSE(shared::cv_format_before_exec.get().has_value());

  // A script whose DESCRIBE the layout would drop runs as written.
  shared::reset_context_vars();
  shared::cv_debug_mode.assign(true);
  shared::set_output_data_stack("default");
  run_error("SELECT a := 1; DESCRIBE FEATURES;", args);
  EXPECT_FALSE(shared::get_output_data()
                   .as_dict()
                   .get(Value("default"))
                   .as_dict()
                   .contains(Value("format_before_exec_original")));

  // Another reference is not formatted.
  shared::reset_context_vars();
  shared::cv_debug_mode.assign(true);
  shared::set_output_data_stack("default");
  args.reference = "jdbc";
  run_error(text, args);
  data = shared::get_output_data();
  EXPECT_FALSE(data.as_dict()
                   .get(Value("default"))
                   .as_dict()
                   .contains(Value("format_before_exec_original")));
}

// While one request's inner run is unformatted, a request running at the same time in another
// context still sees formatting switched on.
TEST_F(ExecQueryTest, AConcurrentRequestKeepsFormattingDuringAnotherRequestsInnerRun) {
  shared::FORMAT_BEFORE_EXEC.enabled = true;
  struct Restore {
    ~Restore() { shared::FORMAT_BEFORE_EXEC.enabled = false; }
  } restore;
  std::promise<void> inner_started, checked;
  std::shared_future<void> checked_future = checked.get_future().share();
  bool inner_seen = false;
  // The catalogue hook runs in both runs of the request; the inner one waits for the check.
  Value hook = Value::function("hook", [&](const value::CallArgs& args) {
    if (!shared::current_format_before_exec().enabled && !inner_seen) {
      inner_seen = true;
      inner_started.set_value();
      checked_future.wait();
    }
    return args.args.at(0);
  });
  std::thread request([&] {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    ExecQueryOptions args;
    args.reference = "default";
    args.transform_funcs = Value::dict({{Value("local_features_parsing"), hook}});
    run_error("SELECT a := 1;", args);
  });
  inner_started.get_future().wait();
  bool other_enabled = false;
  std::thread other([&] {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    other_enabled = shared::current_format_before_exec().enabled;
  });
  other.join();
  checked.set_value();
  request.join();
  EXPECT_TRUE(inner_seen);
  EXPECT_TRUE(other_enabled);
}

// EXPLAIN answers with one row: the base graph's explain form (here a stand-in for the reports),
// keyset resolutions and warnings, cut down to the FIELDS asked for.
TEST_F(ExecQueryTest, ExplainAnswersWithOneJsonRowCutToItsFields) {
  install_road_stages(); // installs the real reports, which the stand-in then replaces
  auto previous = translator::set_query_dag_reports(
      {[](const translator::QueryDag& dag) {
         return Value::dict(
             {{Value("stage"), Value(dag.stage())},
              {Value("features"), Value(static_cast<std::int64_t>(dag.nodes().size()))}});
       },
       nullptr});
  struct Restore {
    translator::QueryDagReports previous;
    ~Restore() { translator::set_query_dag_reports(previous); }
  } restore{previous};
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"EXPLAIN WITH u := 2 SELECT x := 1;",
       "{\"stage\": \"base\", \"features\": 2, \"keyset_resolutions\": [], \"warnings\": "
       "[{\"code\": \"UNUSED-FEATURE\", \"message\": \"Feature 'U' is defined but not used by any "
       "selected output. (acknowledge with ACK-FA57)\", \"feature\": \"U\", \"ack\": "
       "\"ACK-FA57\"}], \"incremental_queries\": [{\"feature_added\": \"X\", \"query\": "
       "\"SELECT\\n    X := 1\\n;\", \"expected_columns\": [\"X\"], "
       "\"layer\": 0, \"is_nested_boundary\": false, \"hint\": \"adds VALUE()\", "
       "\"literal_kind\": \"literal\"}]}"},
      {"EXPLAIN (FIELDS(STAGE, incremental_queries)) SELECT x := 1;",
       "{\"stage\": \"base\", \"incremental_queries\": [{\"feature_added\": \"X\", \"query\": "
       "\"SELECT\\n    X := 1\\n;\", \"expected_columns\": [\"X\"], \"layer\": 0, "
       "\"is_nested_boundary\": false, \"hint\": \"adds VALUE()\", \"literal_kind\": "
       "\"literal\"}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    auto actions = parse(c.text);
    ExecQueryOptions args;
    args.reference = "default";
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, c.text, args);
    auto rows = duckdb_rows(answer("query_sql").as_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.json);
  }
  ExecQueryOptions args;
  args.reference = "default";
  EXPECT_EQ(run_error("EXPLAIN (FIELDS(BOGUS)) SELECT x := 1;", args), "QUERY-TOOL-FIELDS-UNKNOWN");
}

// A caller that shows an EXPLAIN as its text gets the text it would get beside the document, with
// the request's warnings; the document is not built.
TEST_F(ExecQueryTest, AnExplainShownAsItsTextAnswersWithTheTextAlone) {
  const std::string text = "EXPLAIN WITH u := 2 SELECT x := 1, y := x + 1;";
  std::string beside_document;
  for (bool text_only : {false, true}) {
    SCOPED_TRACE(text_only);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    cv_explain_text_only.assign(text_only);
    auto actions = parse(text);
    ExecQueryOptions args;
    args.reference = "default";
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text, args);
    const Value shown = answer("explain_text");
    ASSERT_TRUE(shown.is_str());
    EXPECT_NE(shown.as_str().find("Y: ADD()"), std::string::npos) << shown.as_str();
    const Value warnings = answer("warnings");
    ASSERT_TRUE(warnings.is_list());
    ASSERT_EQ(warnings.items().size(), 1u);
    EXPECT_EQ(warnings.items()[0].getitem(Value("code")).str(), "UNUSED-FEATURE");
    if (!text_only) {
      beside_document = shown.as_str();
      EXPECT_TRUE(answer("explain_document").is_str());
      EXPECT_TRUE(answer("query_sql").is_str());
      continue;
    }
    EXPECT_EQ(shown.as_str(), beside_document);
    EXPECT_TRUE(answer("explain_document").is_none());
  }
  // A field the document lacks is refused in either form.
  const std::string unknown = "EXPLAIN (FIELDS (final_nodes,\n  nope)) SELECT x := 1;";
  for (bool text_only : {false, true}) {
    SCOPED_TRACE(text_only);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    cv_explain_text_only.assign(text_only);
    auto actions = parse(unknown);
    ExecQueryOptions args;
    args.reference = "default";
    try {
      exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, unknown, args);
      ADD_FAILURE() << "an unknown field was accepted";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "QUERY-TOOL-FIELDS-UNKNOWN");
      EXPECT_NE(e.message.find("unknown field: NOPE."), std::string::npos) << e.message;
    }
  }
}

// The base is rewritten in place, and the parsed catalogue is read after it as parsed (by the
// checks of the FOR bindings and the persistence of definitions): a step that changes the base's
// features in place, a catalogue operation of the base or a stage the base is handed to, leaves
// the parsed catalogue as it was. Each step here marks every feature it reaches as persisted;
// were the parsed catalogue to see that, the request would persist its definitions.
TEST_F(ExecQueryTest, TheParsedCatalogueNeverSeesTheBasesEdits) {
  const std::string text = "WITH a := INPUT(BIGINT), c := a * 2 SELECT b := c + 1 FOR (a) := "
                           "BIND_VALUES(ARRAY[1, 2]);";
  const auto compile = [&] {
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    auto actions = parse(text);
    ExecQueryOptions args;
    args.reference = "default";
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text, args);
    return answer("query_sql");
  };
  const Value expected = compile();
  ASSERT_TRUE(expected.is_str()) << expected.repr();
  const auto mark_persisted = [](datamodel::LocalFeatures& lf) {
    for (const auto& [name, feature] : lf.iter_full_closure())
      if (feature && feature->properties.is_dict())
        feature->properties.as_dict().set(Value("mode_temporary"), Value("PERSISTENT"));
  };
  {
    SCOPED_TRACE("a catalogue operation of the base");
    const std::string name = "compute_local_features_base";
    struct Restore {
      std::string name;
      datamodel::LocalFeaturesOperation operation;
      ~Restore() { datamodel::register_local_features_operation(name, operation); }
    } restore{name, datamodel::get_local_features_operation(name)};
    datamodel::register_local_features_operation(
        name, [&](datamodel::LocalFeatures& lf, const value::CallArgs& call) {
          Value out = restore.operation(lf, call);
          mark_persisted(lf);
          return out;
        });
    EXPECT_EQ(compile(), expected);
  }
  {
    SCOPED_TRACE("the grain checks of the selection");
    const actions::CompileStages built_in = actions::compile_stages();
    struct Restore {
      actions::CompileStages stages;
      ~Restore() { actions::set_compile_stages(stages); }
    } restore{built_in};
    actions::CompileStages marking = built_in;
    marking.validate_aggregate_grain =
        [&](datamodel::LocalFeatures& base, const datamodel::QueryAttributes& qa,
            bool in_transform_u, const std::optional<actions::Names>& user_select) {
          mark_persisted(base);
          built_in.validate_aggregate_grain(base, qa, in_transform_u, user_select);
        };
    actions::set_compile_stages(marking);
    EXPECT_EQ(compile(), expected);
  }
}

// The SELECT road with the stages of later parts stood in for: the rewrites keep the catalogue,
// the base checks give the issues a test asks for, the fetch returns a fixed query.
class SelectRoadTest : public ExecQueryTest {
protected:
  std::vector<std::string> calls_;
  actions::CompileStages previous_;
  std::vector<translator::ValidationIssue> issues_;
  std::vector<std::string> fetched_select_, fetched_final_nodes_;
  // What a test's fetch does to the catalogue it is given, before it answers.
  std::function<void(datamodel::LocalFeatures&)> on_fetch_;

  void SetUp() override {
    ExecQueryTest::SetUp();
    install_road_stages(); // the stand-ins below replace some of them
    for (const char* op :
         {"rewrite_transform_method", "rewrite_eval_const", "rewrite_element_at_key_or_keys",
          "rewrite_features_related_batch", "rewrite_related", "compute_local_features_base",
          "validate_entity_marker_features", "validate_input_row_entity_annotations",
          "validate_external_columns_field_entities", "rewrite_bind_value",
          "rewrite_bound_feature_definitions", "rewrite_external_table", "rewrite_bind_keyset",
          "rewrite_bind_columns", "rewrite_function_external"}) {
      std::string name = op;
      replaced_operations_.emplace_back(name, datamodel::get_local_features_operation(name));
      datamodel::register_local_features_operation(
          name, [this, name](datamodel::LocalFeatures& lf, const value::CallArgs&) {
            calls_.push_back(name + (lf.is_frozen() ? "(frozen)" : ""));
            return Value();
          });
    }
    bool first = true;
    for (const auto& slot : translator::static_analyses::BASE_CHECK_ORDER) {
      replaced_checks_.emplace_back(std::string(slot.id), nullptr);
      replaced_checks_.back().second = translator::static_analyses::set_static_check(
          slot.id, [this, first](const translator::QueryDag&, const translator::CheckContext&) {
            return first ? issues_ : std::vector<translator::ValidationIssue>{};
          });
      first = false;
    }
    actions::CompileStages stages;
    stages.validate_aggregate_grain = [](datamodel::LocalFeatures&,
                                         const datamodel::QueryAttributes&, bool,
                                         const std::optional<actions::Names>&) {};
    stages.fetch_sql_query =
        [this](const datamodel::QueryAttributes& qa, const datamodel::LocalFeaturesPtr& lf,
               const Value&, std::optional<LanguageEnum>,
               const std::optional<std::vector<std::string>>&, bool,
               const std::optional<std::string>&, const translator::CatalogueLayering&) {
          calls_.push_back("fetch");
          EXPECT_FALSE(lf->is_frozen());
          fetched_select_.clear();
          for (const Value& n : qa.select->get_inner_values(lf.get()).iterate())
            fetched_select_.push_back(n.str());
          fetched_final_nodes_ = lf->final_nodes;
          if (on_fetch_)
            on_fetch_(*lf);
          actions::FetchResult r;
          r.query = "SELECT 1 AS X";
          r.outputs = Value::list({Value("X")});
          (void)qa;
          return r;
        };
    previous_ = actions::set_compile_stages(stages);
  }
  // The stand-ins hold the fixture; what they replaced comes back before it goes.
  void TearDown() override {
    actions::set_compile_stages(previous_);
    for (auto& [name, operation] : replaced_operations_)
      datamodel::register_local_features_operation(name, std::move(operation));
    for (auto& [id, run] : replaced_checks_)
      translator::static_analyses::set_static_check(id, std::move(run));
  }
  std::vector<std::pair<std::string, datamodel::LocalFeaturesOperation>> replaced_operations_;
  std::vector<std::pair<std::string, translator::static_analyses::CheckRun>> replaced_checks_;
};

TEST_F(SelectRoadTest, ASelectionReachesTheFetchAndItsAnswerIsRecorded) {
  const std::string text = "WITH unused := 2 SELECT x := 1;";
  auto actions = parse(text);
  exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
  EXPECT_EQ(answer("query_sql"), Value("SELECT 1 AS X"));
  EXPECT_EQ(answer("query_outputs"), Value::list({Value("X")}));
  EXPECT_EQ(duckdb_rows(answer("query_sql").as_str()),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // The user-level and canonical steps run on the base, the internal rewrites on its frozen
  // copy's clone (not frozen), then the action fetches.
  const std::vector<std::string> expected = {"rewrite_transform_method",
                                             "rewrite_eval_const",
                                             "rewrite_element_at_key_or_keys",
                                             "rewrite_features_related_batch",
                                             "rewrite_related",
                                             "compute_local_features_base",
                                             "validate_entity_marker_features",
                                             "validate_input_row_entity_annotations",
                                             "validate_external_columns_field_entities",
                                             "rewrite_bind_value",
                                             "rewrite_bound_feature_definitions",
                                             "rewrite_external_table",
                                             "rewrite_bind_keyset",
                                             "rewrite_bind_columns",
                                             "rewrite_function_external",
                                             "fetch"};
  EXPECT_EQ(calls_, expected);
  const Value warnings = answer("warnings");
  ASSERT_TRUE(warnings.is_list()) << warnings.repr();
  ASSERT_EQ(warnings.len(), 1u);
  EXPECT_EQ(warnings.items()[0].getitem(Value("code")), Value("UNUSED-FEATURE"));
  EXPECT_EQ(warnings.items()[0].getitem(Value("message")),
            Value("Feature 'UNUSED' is defined but not used by any selected output."));
}

// The graphs' explain forms and the frozen base are debug records: built when the request keeps
// them, and then the later stages get a copy of the base, not the one the records hold.
TEST_F(SelectRoadTest, TheGraphsAndTheFrozenBaseAreRecordedOnlyInDebugMode) {
  const std::string text = "WITH unused := 2 SELECT x := 1;";
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    shared::cv_debug_mode.assign(debug);
    auto actions = parse(text);
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
    EXPECT_EQ(answer("query_sql"), Value("SELECT 1 AS X"));
    for (const char* key : {"query_dag_parsed", "query_dag_base", "frozen_canonical_base"})
      EXPECT_EQ(answer(key).is_none(), !debug) << key;
    if (debug) {
      const Value frozen = answer("frozen_canonical_base");
      ASSERT_TRUE(frozen.is_dict());
      EXPECT_TRUE(frozen.as_dict().contains(Value("X")));
    }
    const auto base = shared::get_local_features_base();
    ASSERT_TRUE(base);
    EXPECT_FALSE(base->is_frozen());
    EXPECT_TRUE(base->contains("X"));
  }
}

// The closure set-up snapshot has three readers: the debug-mode record, a log capture and a
// debug log sink. It is built for any of them and for nobody else.
TEST_F(SelectRoadTest, TheClosureSnapshotIsBuiltForEachOfItsReadersOnly) {
  const std::string text = "WITH unused := 2 SELECT x := 1;";
  struct Case {
    bool debug, capture;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message() << "debug " << c.debug << " capture " << c.capture);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    shared::cv_debug_mode.assign(c.debug);
    std::optional<shared::ScopedLogCapture> logs;
    if (c.capture)
      logs.emplace();
    EXPECT_EQ(shared::orchestrator_closure_init_wanted(), c.debug || c.capture);
    auto actions = parse(text);
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
    EXPECT_EQ(answer("query_sql"), Value("SELECT 1 AS X"));
    EXPECT_EQ(answer("orchestrator_closure_init").is_none(), !c.debug);
    if (logs) {
      std::vector<Value> finals;
      for (const auto& r : logs->records())
        if (r.event == "orchestrator_closure_init")
          for (const auto& [key, value] : r.fields)
            if (key == "final_nodes")
              finals.push_back(value);
      ASSERT_EQ(finals.size(), 1u);
      EXPECT_EQ(finals[0], Value::list({Value("X")}));
    }
  }
}

TEST_F(SelectRoadTest, IssuesBeforeTheFirstErrorAreWarningsAndTheErrorEndsTheRequest) {
  issues_ = {{"X", "W1", "first", "warning"},
             {"X", "E1", "broken", "error"},
             {"X", "W2", "lost", "warning"}};
  const std::string text = "SELECT x := 1;";
  auto actions = parse(text);
  try {
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "E1");
    EXPECT_EQ(e.message, "broken");
  }
  const Value warnings = answer("warnings");
  ASSERT_EQ(warnings.len(), 1u);
  EXPECT_EQ(warnings.items()[0].getitem(Value("code")), Value("W1"));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "fetch"), 0);
}

// Inside a TRANSFORM_U body a star stands for the body's inputs: the executor's closure seeds and
// the action's selected names come from the same expansion.
TEST_F(SelectRoadTest, TransformUStarStandsForTheInputsInBothSteps) {
  const std::string text = "WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT *, c := a;";
  EXPECT_EQ(run_error(text), "SELECT-STAR-NOT-SUPPORTED");
  shared::reset_context_vars();
  shared::set_output_data_stack("default");
  ExecQueryOptions args;
  args.options = std::vector<std::string>{"transform_u"};
  args.reference = "outer.transform"; // a TRANSFORM body's inputs are bound by the outer query
  auto actions = parse(text);
  exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text, args);
  EXPECT_EQ(fetched_select_, (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_GE(fetched_final_nodes_.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(fetched_final_nodes_.begin(), fetched_final_nodes_.begin() + 3),
      fetched_select_);
}

// The fetch rewrites its compilation in place, the graph's rewrites their copy of the base: the
// base that the fetch's stages read sees neither, and the fetch sees nothing of the graph's copy
// but what its own inference would give.
TEST_F(SelectRoadTest, TheFetchAndTheGraphNeverSeeEachOthersEdits) {
  const auto functions = [](const datamodel::LocalFeatures& lf) {
    std::map<std::string, std::string> out;
    for (const auto& [name, feature] : lf.iter_all())
      out[name] = feature->function.value_or("");
    return out;
  };
  struct Case {
    std::string_view text;
    bool graph_edits; // the graph's rewrite has a binding to rewrite
  };
  constexpr Case kCases[] = {
      {"SELECT y := 1 + 1;", false},
      {"WITH k := INPUT(BIGINT) SELECT y := k + 1 FOR (k) := BIND_VALUE(1);", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    // The graph's bind rewrite turns each single value into a list of values, in place.
    datamodel::register_local_features_operation(
        "rewrite_bind_value", [](datamodel::LocalFeatures& lf, const value::CallArgs&) {
          for (const auto& [name, feature] : lf.iter_full_closure())
            if (feature && feature->function == "BIND_VALUE")
              feature->function = "BIND_VALUES";
          return Value();
        });
    std::map<std::string, std::string> at_fetch;
    bool typed_at_fetch = false;
    on_fetch_ = [&](datamodel::LocalFeatures& lf) {
      at_fetch = functions(lf);
      typed_at_fetch = !lf.at("Y")->feature_type->is_unknown();
      for (const auto& [name, feature] : lf.iter_all())
        feature->function = "EDITED";
      lf.set("ADDED", lf.at("Y")->clone());
    };
    auto actions = parse(std::string(c.text));
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, std::string(c.text));
    ASSERT_FALSE(at_fetch.empty());
    const auto base = shared::get_local_features_base();
    ASSERT_TRUE(base);
    const std::map<std::string, std::string> in_base = functions(*base);
    EXPECT_FALSE(in_base.contains("ADDED"));
    for (const auto& [name, function] : in_base)
      EXPECT_NE(function, "EDITED") << name;
    EXPECT_EQ(at_fetch, in_base);
    if (c.graph_edits) {
      EXPECT_TRUE(
          std::ranges::any_of(at_fetch, [](const auto& e) { return e.second == "BIND_VALUE"; }));
    } else {
      // Nothing for the graph's rewrites to change: the fetch gets the graph's copy, whose types
      // the graph's layering inferred already.
      EXPECT_TRUE(typed_at_fetch);
    }
  }
}

// A script's SELECT statements are fetched one after the other, each with its own select list.
TEST_F(SelectRoadTest, TheSelectionsOfAScriptAreFetchedInTurn) {
  for (const std::string text :
       {"SELECT a := 1; SELECT b := 2, c := a;",
        "START TRANSACTION; SELECT a := 1; SELECT b := 2, c := a; COMMIT;"}) {
    SCOPED_TRACE(text);
    calls_.clear();
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    auto actions = parse(text);
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "fetch"), 2);
    EXPECT_EQ(fetched_select_, (std::vector<std::string>{"B", "C"})); // the last fetch
    EXPECT_EQ(answer("query_sql"), Value("SELECT 1 AS X"));
  }
}

// The parse records of the definitions, counted over the statements that define features.
std::size_t definition_records(const parser::AntlrActions& actions) {
  std::size_t n = 0;
  for (const auto& action : actions)
    if (const auto kind = action.get_action_type();
        kind == shared::QuelmActionType::CREATE_FEATURES ||
        kind == shared::QuelmActionType::CREATE_FEATURE)
      n += action.get("features", Value::list()).len();
  return n;
}

// Once the catalogue is read from them, the executor lets go of the definitions' records in its
// own statements only: a holder of the same statements keeps them as parsed. EXPLAIN, which
// answers from its statements, keeps them too.
TEST_F(SelectRoadTest, TheDefinitionRecordsAreLetGoOfOnlyInTheExecutorsOwnStatements) {
  for (const std::string text : {"WITH y := 2 SELECT x := y + 1;", "SELECT x := 1, z := 2;"}) {
    SCOPED_TRACE(text);
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    auto actions = parse(text);
    const parser::AntlrActions kept = actions; // shares the statements' mappings
    const std::size_t parsed = definition_records(actions);
    ASSERT_GT(parsed, 0u);
    exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, text);
    EXPECT_EQ(answer("query_sql"), Value("SELECT 1 AS X"));
    EXPECT_EQ(definition_records(actions), 0u);
    EXPECT_EQ(definition_records(kept), parsed);
    EXPECT_EQ(kept, parse(text));
  }
  const std::string explain = "EXPLAIN SELECT x := 1;";
  shared::reset_context_vars();
  shared::set_output_data_stack("default");
  auto actions = parse(explain);
  const std::size_t parsed = definition_records(actions);
  exec_query(actions, LanguageEnum::DUCKDB, SqlEmitter::JINJA, explain);
  EXPECT_EQ(definition_records(actions), parsed);
}

// The entry's hand-over: arguments that share the statements with another holder leave them whole;
// arguments holding the only reference hand them to the executor, which takes them.
TEST_F(SelectRoadTest, TheExecutorTakesTheStatementsOnlyFromTheirOnlyHolder) {
  const std::string text = "WITH y := 2 SELECT x := y + 1;";
  auto args = [&](std::shared_ptr<parser::AntlrActions> actions) {
    ExecQueryArgs a;
    a.antlr_actions = std::move(actions);
    a.language = LanguageEnum::DUCKDB;
    a.emitter = SqlEmitter::JINJA;
    a.query = text;
    a.reference = "default";
    return a;
  };
  auto shared_actions = std::make_shared<parser::AntlrActions>(parse(text));
  const std::size_t parsed = definition_records(*shared_actions);
  {
    const ExecQueryArgs with_holder = args(shared_actions);
    orchestrator::exec_query(with_holder);
    EXPECT_EQ(answer("query_sql"), Value("SELECT 1 AS X"));
  }
  EXPECT_EQ(definition_records(*shared_actions), parsed);
  EXPECT_EQ(*shared_actions, parse(text));

  shared::reset_context_vars();
  shared::set_output_data_stack("default");
  const ExecQueryArgs only = args(std::move(shared_actions));
  orchestrator::exec_query(only);
  EXPECT_EQ(answer("query_sql"), Value("SELECT 1 AS X"));
  EXPECT_EQ(only.antlr_actions->size(), 0u); // taken, not copied
}

} // namespace
} // namespace tarnvale::orchestrator
