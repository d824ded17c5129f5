// Every documented example of the registered catalogue modules, compiled and run on DuckDB
// through both emitters (see example_runner_support.h). Examples that wait for a function a later
// module registers are printed with what they wait for; everything else must pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/comparison.h"
#include "components/translator/functions/sql/logical.h"
#include "components/translator/functions/sql/math.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using testing_support::ExampleOutcome;

// Examples that cannot run on this machine, each with its reason; the runner checks that each
// still fails, so an entry goes stale loudly.
const std::map<std::string_view, std::string_view>& cannot_run_here() {
  static constexpr std::string_view kSridLiteral =
      "the expected integer literal is BIGINT where the SRID is documented INT";
  static const std::map<std::string_view, std::string_view> table = {
      {"JSON_EXTRACT_SCALAR(JSON_PARSE('{\"active\": true}'), '$.active')",
       "the engine writes the JSON true as the text true, which the example's own literal "
       "'true' also says; the expected output is written TRUE"},
      {"JSON_TYPE(JSON_PARSE('null'))",
       "the expected value is the type name NULL, a text, which an example record cannot tell "
       "from a missing value"},
      {"ARRAY_HISTOGRAM(ARRAY[]::BIGINT[])",
       "the syntax-tree emitter's SQL computes the NULL of an empty histogram as an untyped "
       "(INTEGER) NULL where ARRAY<ROW> is documented"},
      // Every example also runs through the syntax-tree emitter, which refuses the correlated form.
      {"TRANSFORM(ZIP(ARRAY[1, 2, 3] AS value) USING (SELECT sum(value) FILTER (WHERE value > 1) "
       "as sum_value) WITH (METHOD = 'CORRELATED'))",
       "the syntax-tree emitter refuses METHOD = 'CORRELATED' (TRANSFORM-NOT-IMPLEMENTED)"},
      // The SRID is documented INT; the expected literal is a bare integer, which is BIGINT.
      {"ST_SRID(ST_SETSRID(ST_GEOMPOINT(1.0, 2.0), 4326))", kSridLiteral},
      {"ST_SRID(ST_GEOMPOINT(1.0, 2.0))", kSridLiteral},
      {"ST_SRID(ST_SETSRID(ST_GEOMPOINT(-122.4194, 37.7749), 4326))", kSridLiteral},
  };
  return table;
}

// Constructs whose rewrite or stage this build does not have, each with its reason: an example
// calling one cannot run here, and the runner checks that its request still stops with one of
// the coded stops below (never a crash or an answer).
const std::map<std::string_view, std::string_view>& stage_not_built() {
  static const std::map<std::string_view, std::string_view> table = {};
  return table;
}

// The stage a call waits for, if any, and that its request stops with a coded stop.
std::optional<std::string> waits_for_a_stage(const dm::Example& example) {
  std::optional<std::string> reason;
  for (const auto& fn : testing_support::functions_of(example.call))
    if (const auto it = stage_not_built().find(fn); it != stage_not_built().end())
      reason = std::string(it->second);
  if (!reason)
    return std::nullopt;
  std::string stop;
  try {
    testing_support::compile_request("SELECT " + example.call + " AS X",
                                     shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  } catch (const shared::UserException& e) {
    stop = e.code;
  } catch (const shared::ApplicationException& e) {
    stop = e.code;
  }
  EXPECT_TRUE(stop == "REWRITE-NOT-AVAILABLE" || stop == "BASE-OPERATION-NOT-AVAILABLE" ||
              stop == "TYPE-INFERENCE-STAGE-NOT-AVAILABLE")
      << "waits for a stage, but its request " << (stop.empty() ? "compiles" : "fails: " + stop);
  return *reason + "; the request stops with " + stop;
}

struct Tally {
  int passed = 0;
  int waiting = 0;
  int integer_for_bigint = 0;
  int needs_spatial = 0;
  std::map<std::string, std::vector<std::string>> waiting_for; // function -> examples
  std::map<std::string, std::vector<std::string>> refused;     // dialect gap -> examples
};

void run_all(const std::string& record, const value::Value& examples, Tally& tally) {
  for (const auto& ex : dm::examples_of(examples)) {
    SCOPED_TRACE(record + ": " + ex->call);
    if (const auto reason = waits_for_a_stage(*ex)) {
      std::cout << "  cannot run here: " << record << ": " << ex->call << " (" << *reason << ")\n";
      continue;
    }
    const ExampleOutcome outcome = testing_support::run_example(*ex, record);
    const auto reason = cannot_run_here().find(ex->call);
    switch (outcome.status) {
    case ExampleOutcome::Status::PASSED:
      EXPECT_EQ(reason, cannot_run_here().end()) << "listed as unable to run, but passes";
      ++tally.passed;
      for (const auto& gap : outcome.dialect_gaps)
        tally.refused[gap].push_back(record + ": " + ex->call);
      break;
    case ExampleOutcome::Status::INTEGER_FOR_BIGINT:
      ++tally.integer_for_bigint;
      break;
    case ExampleOutcome::Status::NEEDS_SPATIAL:
      EXPECT_EQ(reason, cannot_run_here().end()) << "listed as unable to run, but is read back";
      ++tally.needs_spatial;
      for (const auto& gap : outcome.dialect_gaps)
        tally.refused[gap].push_back(record + ": " + ex->call);
      break;
    case ExampleOutcome::Status::WAITING:
      ++tally.waiting;
      tally.waiting_for[outcome.detail].push_back(record + ": " + ex->call);
      break;
    case ExampleOutcome::Status::FAILED:
      if (reason == cannot_run_here().end())
        ADD_FAILURE() << outcome.detail;
      else
        std::cout << "  cannot run here: " << record << ": " << ex->call << " (" << reason->second
                  << "; " << outcome.detail << ")\n";
      break;
    }
  }
}

class ExampleRunner : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<testing_support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<testing_support::CompileStagesScope> stages_;
  static void report(const Tally& tally) {
    std::cout << tally.passed << " examples passed, " << tally.waiting << " wait, "
              << tally.integer_for_bigint << " compute in INTEGER where BIGINT is documented, "
              << tally.needs_spatial
              << " need DuckDB's spatial extension (its SQL and Trino's read back, not run)\n";
    for (const auto& [gap, examples] : tally.refused)
      std::cout << "  refused by " << gap << ": " << examples.size() << " examples\n";
    for (const auto& [what, examples] : tally.waiting_for) {
      std::cout << "  waiting for " << what << ":\n";
      for (const auto& e : examples)
        std::cout << "    " << e << "\n";
    }
  }
};

// The examples of every record of a module, and those of its documented signatures.
void run_module(const functions::CatalogueModule& module, Tally& tally) {
  const auto& registry = dm::get_global_function_registry();
  for (const auto& entry : module.entries) {
    if (entry.is_operator()) {
      run_all(std::string(entry.name), registry.get_operator(entry.name)->examples, tally);
      continue;
    }
    const auto fn = registry.get_function(entry.name);
    run_all(fn->name, fn->examples, tally);
    if (fn->doc)
      for (const auto& signature : fn->doc->signatures())
        if (signature.examples.is_list())
          run_all(fn->name, signature.examples, tally);
  }
}

// One run per catalogue module, in start-up order.
class ModuleExamples : public ExampleRunner,
                       public ::testing::WithParamInterface<const functions::CatalogueModule*> {};

// How many examples of each module pass and how many wait for a function no module registers
// yet. A change to either is a change of the catalogue: the numbers move with it, here.
struct Pinned {
  int passed, waiting, integer_for_bigint;
  int needs_spatial = 0;
};
const std::map<std::string_view, Pinned>& pinned_counts() {
  static const std::map<std::string_view, Pinned> table = {
      // clang-format off
      // module          passed  waiting  INTEGER where BIGINT is documented
      {"core", {0, 0, 0}},
      {"bind", {0, 0, 0}},
      {"conditional", {40, 0, 0}},
      {"constant", {2, 0, 0}},
      {"comparison", {242, 0, 0}},
      {"logical", {21, 0, 0}},
      {"math", {240, 0, 0}},
      {"bitwise", {42, 0, 0}},
      {"aggregate", {49, 0, 0}},
      {"quelm_array", {4, 0, 0}},
      {"quelm_row", {12, 0, 0}},
      {"conversion", {36, 0, 0}},
      {"encoding", {18, 0, 0}},
      {"array", {219, 0, 0}},
      {"string", {210, 0, 0}},
      {"metaprogramming", {0, 0, 0}},
      {"hash", {9, 0, 0}},
      {"dateandtime", {87, 0, 0}},
      {"make_from_row", {4, 0, 0}},
      {"json", {39, 0, 0}},
      {"like_quantified", {32, 0, 0}},
      {"quelm_permission", {0, 0, 0}},
      {"quelm_meta", {0, 0, 0}},
      {"quelm_source", {0, 0, 0}},
      {"regexp", {44, 0, 0}},
      {"activity", {12, 0, 0}},
      {"historical", {4, 0, 0}},
      {"simulations", {11, 0, 0}},
      {"geospatial", {0, 0, 0, 110}},
      {"dependency_dag", {0, 0, 0}},
      {"window", {90, 0, 0}},
      // clang-format on
  };
  return table;
}

// The last part of the path, with the family before it where two families hold modules of one
// name (quelm.array, sql.array).
std::string module_name(const functions::CatalogueModule& module) {
  const std::string path(module.path);
  std::string name = path.substr(path.rfind('.') + 1);
  if (path.find(".quelm.") != std::string::npos)
    name = "quelm_" + name;
  return name;
}

TEST_P(ModuleExamples, AgreeWithTheirResults) {
  Tally tally;
  run_module(*GetParam(), tally);
  std::cout << GetParam()->path << ": ";
  report(tally);
  const auto pinned = pinned_counts().find(module_name(*GetParam()));
  ASSERT_NE(pinned, pinned_counts().end())
      << "no pinned counts for " << GetParam()->path << ": {\"" << module_name(*GetParam())
      << "\", {" << tally.passed << ", " << tally.waiting << ", " << tally.integer_for_bigint
      << ", " << tally.needs_spatial << "}},";
  EXPECT_EQ(tally.passed, pinned->second.passed) << "examples that pass";
  EXPECT_EQ(tally.waiting, pinned->second.waiting) << "examples that wait";
  EXPECT_EQ(tally.integer_for_bigint, pinned->second.integer_for_bigint)
      << "examples whose SQL computes in INTEGER where BIGINT is documented";
  EXPECT_EQ(tally.needs_spatial, pinned->second.needs_spatial)
      << "examples that need DuckDB's spatial extension";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ModuleExamples,
                         ::testing::ValuesIn(functions::catalogue_modules().begin(),
                                             functions::catalogue_modules().end()),
                         [](const auto& info) { return module_name(*info.param); });

// The column and NULL forms of every example written as one call. The column form must give the
// literal form's value on both emitters; a NULL form gives NULL unless the function documents
// otherwise (COALESCE, CONCAT_WS, ...), and both emitters agree on it. The forms that still
// disagree are listed, and their numbers pinned here: a change to either is a change of the
// catalogue. The forms no engine here runs (geospatial SQL) are compiled and read back on DuckDB
// and Trino, their NULL forms counted apart.
struct FormsPinned {
  int with_forms, column_faults, nulls_give_null, nulls_give_other;
  int nulls_read_back = 0;
};
const std::map<std::string_view, FormsPinned>& pinned_forms() {
  static const std::map<std::string_view, FormsPinned> table = {
      // clang-format off
      // module          with forms  column faults  NULL gives NULL  NULL gives other
      {"core", {0, 0, 0, 0}},
      {"bind", {0, 0, 0, 0}},
      {"conditional", {19, 0, 20, 27}},
      {"constant", {0, 0, 0, 0}},
      {"comparison", {44, 0, 84, 20}},
      {"logical", {11, 0, 15, 4}},
      {"math", {172, 0, 239, 0}},
      {"bitwise", {27, 0, 47, 0}},
      {"aggregate", {49, 0, 48, 23}},
      {"quelm_array", {4, 0, 6, 0}},
      {"quelm_row", {8, 0, 7, 12}},
      {"conversion", {19, 0, 19, 1}},
      {"encoding", {18, 0, 18, 0}},
      {"array", {209, 0, 305, 75}},
      {"string", {165, 0, 312, 8}},
      {"metaprogramming", {0, 0, 0, 0}},
      {"hash", {9, 0, 9, 0}},
      {"dateandtime", {78, 0, 158, 0}},
      {"regexp", {43, 0, 99, 0}},
      {"make_from_row", {4, 0, 5, 0}},
      {"json", {35, 0, 44, 0}},
      {"like_quantified", {8, 0, 16, 0}},
      {"quelm_permission", {0, 0, 0, 0}},
      {"quelm_meta", {0, 0, 0, 0}},
      {"quelm_source", {0, 0, 0, 0}},
      {"activity", {12, 0, 22, 2}},
      {"historical", {4, 0, 6, 2}},
      {"simulations", {10, 0, 24, 0}},
      {"geospatial", {108, 0, 0, 0, 138}},
      {"dependency_dag", {0, 0, 0, 0}},
      {"window", {90, 0, 0, 231}},
      // clang-format on
  };
  return table;
}

// Each function or operator whose NULL forms give a value rather than NULL, with what its
// documentation says of a NULL there: a NULL form giving a value for a record listed nowhere here
// is a fault to mend (the function's NULL gives NULL unless its documentation says otherwise) or a
// documentation to complete. The values themselves are the golden copies of each module
// (golden/null_forms/<module>.txt; TV_UPDATE_GOLDEN=1 rewrites them), each read against this
// table.
const std::map<std::string_view, std::string_view>& documented_null_values() {
  static const std::map<std::string_view, std::string_view> table = {
      {"IF", "a NULL condition falls through to the else branch; a NULL branch not taken is not "
             "read"},
      {"NULLIF", "an unknown comparison (a NULL value) gives the first value"},
      {"COALESCE_OP", "the first argument that is not NULL"},
      {"NULL", "its example is a COALESCE: the first argument that is not NULL"},
      {"BETWEEN", "value >= lower AND value <= upper in three-valued logic: FALSE where the other "
                  "bound already fails"},
      {"NOT_BETWEEN", "the negation of BETWEEN: TRUE where the other bound already fails"},
      {"DISPLAYS_AS", "null-safe equality"},
      {"NOT_DISPLAYS_AS", "null-safe inequality"},
      {"IS_DISTINCT_FROM", "null-safe inequality"},
      {"IS_NOT_DISTINCT_FROM", "null-safe equality"},
      {"AND", "three-valued logic: FALSE AND NULL is FALSE"},
      {"OR", "three-valued logic: TRUE OR NULL is TRUE"},
      {"ALL_OP", "three-valued AND of its arguments"},
      {"ANY_OP", "three-valued OR of its arguments"},
      {"NONE_OP", "the negation of a three-valued OR of its arguments"},
      {"ROW_CONSTRUCTOR", "a NULL field is a field of the row"},
      {"ARRAY_MERGE_OP", "a NULL array is read as an empty one, its fields NULL in every row"},
      {"ARRAY_MERGE_FN", "a NULL array is read as an empty one, its fields NULL in every row"},
      {"ZIP_OP", "a NULL array is read as an empty one, its fields NULL in every row"},
      {"ZIP_FN", "a NULL array is read as an empty one, its fields NULL in every row"},
      {"ARRAY_INTERSECT", "NULL arrays are treated as empty arrays"},
      {"ARRAY_UNION", "NULL arrays are treated as empty arrays"},
      {"ARRAY_CONCAT_OP", "a NULL array is read as an empty one"},
      {"ARRAY_CONCAT_FN", "a NULL array is read as an empty one"},
      {"ARRAY_REMOVE", "removing NULL removes the NULL elements"},
      {"ARRAY_POSITION", "finds a NULL element"},
      {"REPEAT", "a NULL element is repeated as an element"},
      {"CONCAT_WS_OP", "NULL values are skipped"},
      {"TO_ACTIVITY_BITS", "an active_before of NULL is read as FALSE"},
      {"UPDATE_ACTIVITY_BIT", "a NULL is_active counts as inactive"},
      {"ACCUMULATION_AT_TIME", "a NULL point_in_time finds no record active: the empty array"},
  };
  return table;
}

// The lines of golden/null_forms/<module>.txt; with TV_UPDATE_GOLDEN=1 the file is written first
// from `got` (and removed where there is none).
std::vector<std::string> golden_null_forms(std::string_view module,
                                           const std::vector<std::string>& got) {
  const char* source = std::getenv("TV_SOURCE_DIR");
  if (!source)
    return {"TV_SOURCE_DIR is not set"};
  const std::string path = std::string(source) +
                           "/tests/components/orchestrator/golden/null_forms/" +
                           std::string(module) + ".txt";
  if (const char* update = std::getenv("TV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    if (got.empty()) {
      std::remove(path.c_str());
    } else {
      std::ofstream out(path, std::ios::binary);
      for (const auto& line : got)
        out << line << "\n";
    }
  }
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class ModuleExampleForms : public ExampleRunner,
                           public ::testing::WithParamInterface<const functions::CatalogueModule*> {
};

TEST_P(ModuleExampleForms, AgreeOnColumnsAndGiveNullForNull) {
  const auto& registry = dm::get_global_function_registry();
  FormsPinned tally{0, 0, 0, 0, 0};
  std::vector<std::string> null_values;
  const auto run = [&](const std::string& record, const value::Value& examples) {
    for (const auto& ex : dm::examples_of(examples)) {
      const testing_support::ExampleForms forms = testing_support::run_example_forms(*ex);
      if (!forms.has_forms)
        continue;
      ++tally.with_forms;
      tally.column_faults += static_cast<int>(forms.column_faults.size());
      tally.nulls_give_null += forms.nulls_give_null;
      tally.nulls_read_back += forms.nulls_read_back;
      tally.nulls_give_other += static_cast<int>(forms.nulls_give_other.size());
      for (const auto& f : forms.column_faults)
        std::cout << "  column fault: " << record << ": " << f << "\n";
      for (const auto& n : forms.nulls_give_other) {
        std::cout << "  NULL form: " << record << ": " << n << "\n";
        null_values.push_back(record + ": " + n);
        // Over the rows of a ZIP, a NULL array makes its field NULL in every row: the answer is
        // the aggregate's or the window's over NULL values, pinned with the others.
        const bool over_rows =
            ex->call.starts_with("ZIP(") && ex->call.find(").TRANSFORM(") != std::string::npos;
        EXPECT_TRUE(over_rows || documented_null_values().contains(record))
            << record << ": " << n
            << ", where its documentation says nothing of a NULL giving a value";
      }
    }
  };
  for (const auto& entry : GetParam()->entries) {
    if (entry.is_operator()) {
      run(std::string(entry.name), registry.get_operator(entry.name)->examples);
      continue;
    }
    const auto fn = registry.get_function(entry.name);
    run(fn->name, fn->examples);
    // The examples of a documented signature are examples of the function too.
    if (fn->doc)
      for (const auto& signature : fn->doc->signatures())
        run(fn->name, signature.examples);
  }
  const auto pinned = pinned_forms().find(module_name(*GetParam()));
  ASSERT_NE(pinned, pinned_forms().end())
      << "no pinned forms for " << GetParam()->path << ": {\"" << module_name(*GetParam())
      << "\", {" << tally.with_forms << ", " << tally.column_faults << ", " << tally.nulls_give_null
      << ", " << tally.nulls_give_other << ", " << tally.nulls_read_back << "}},";
  EXPECT_EQ(tally.with_forms, pinned->second.with_forms) << "examples with forms";
  EXPECT_EQ(tally.column_faults, pinned->second.column_faults) << "column faults";
  EXPECT_EQ(tally.nulls_give_null, pinned->second.nulls_give_null) << "NULL forms giving NULL";
  EXPECT_EQ(tally.nulls_give_other, pinned->second.nulls_give_other)
      << "NULL forms giving something else";
  EXPECT_EQ(tally.nulls_read_back, pinned->second.nulls_read_back)
      << "NULL forms read back, not run";
  EXPECT_EQ(null_values, golden_null_forms(module_name(*GetParam()), null_values))
      << "the values of the NULL forms (golden/null_forms/" << module_name(*GetParam()) << ".txt)";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ModuleExampleForms,
                         ::testing::ValuesIn(functions::catalogue_modules().begin(),
                                             functions::catalogue_modules().end()),
                         [](const auto& info) { return module_name(*info.param); });

// The runner itself: an example it must refuse is refused, whatever the rest of it gets right.
TEST_F(ExampleRunner, AnExampleThatDoesNotHoldFails) {
  using Status = ExampleOutcome::Status;
  using shared::DataTypeEnum;
  struct Case {
    const char* call;
    const char* quelm;
    const char* out;
    DataTypeEnum type;
    std::optional<std::int64_t> precision;
    Status status;
    const char* why; // the start of the outcome's detail
  };
  const Case cases[] = {
      // A text that reads "NULL" is no NULL, and NULL is no text.
      {"'NULL'",
       "",
       "NULL",
       DataTypeEnum::VARCHAR,
       {},
       Status::FAILED,
       "call by template gives NULL"},
      {"NULL::VARCHAR", "", "NULL", DataTypeEnum::VARCHAR, {}, Status::PASSED, ""},
      {"NULL::VARCHAR", "", "x", DataTypeEnum::VARCHAR, {}, Status::FAILED, "call by template"},
      // A DOUBLE documented to a precision agrees when both round to it; not otherwise.
      {"1e0 / 3e0", "", "0.333", DataTypeEnum::DOUBLE, 3, Status::PASSED, ""},
      {"1e0 / 3e0", "", "0.334", DataTypeEnum::DOUBLE, 3, Status::FAILED, "call by template"},
      {"1e0 / 3e0", "", "0.333", DataTypeEnum::DOUBLE, {}, Status::FAILED, "call by template"},
      // The DuckDB type is the documented one.
      {"CAST(1.5 AS DOUBLE)", "1.5e0", "1.5", DataTypeEnum::DOUBLE, {}, Status::PASSED, ""},
      {"CAST(1.5 AS DOUBLE)",
       "1.5",
       "1.5",
       DataTypeEnum::DOUBLE,
       {},
       Status::FAILED,
       "quelm by template gives a DuckDB DECIMAL"},
      // A function no module registers is waited for, by its name.
      {"NO_SUCH_FUNCTION_ANYWHERE(1)",
       "",
       "1",
       DataTypeEnum::BIGINT,
       {},
       Status::WAITING,
       "NO_SUCH_FUNCTION_ANYWHERE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " -> " + c.out);
    value::Value out = c.precision
                           ? value::Value::tuple({value::Value(c.out), shared::to_value(c.type),
                                                  value::Value(*c.precision)})
                           : value::Value::tuple({value::Value(c.out), shared::to_value(c.type)});
    const auto examples =
        dm::examples_of(value::Value::list({dm::example(c.call, c.quelm, out, "runner case")}));
    ASSERT_EQ(examples.size(), 1u);
    const ExampleOutcome outcome = testing_support::run_example(*examples[0]);
    EXPECT_EQ(outcome.status, c.status) << outcome.detail;
    EXPECT_TRUE(outcome.detail.starts_with(c.why)) << outcome.detail;
  }
}

// The arithmetic example compiles for every back end with both emitters; DuckDB runs it.
TEST_F(ExampleRunner, TheArithmeticExampleCompilesForEveryBackEndAndRunsOnDuckDb) {
  const char* root = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream file(std::string(root) + "/examples/arithmetic.quelm");
  ASSERT_TRUE(file);
  const std::string query((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  using shared::LanguageEnum;
  for (auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(static_cast<int>(emitter));
    const std::string duck = testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(testing_support::duckdb_rows(
                  "SELECT q.TOTAL, q.HALF, q.RATIO, q.IN_BAND, q.FLAGGED FROM (" + duck + ") AS q"),
              std::vector<std::string>{"3|7|3.5|true|true"})
        << duck;
    for (auto language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      const std::string sql = testing_support::compile_request(query, language, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
    }
  }
}

// FORMAT writes the operators back as they were written, each through its definition's
// formatter, and keeps a function call a function call.
TEST_F(ExampleRunner, OperatorsFormatAsWritten) {
  const char* expressions[] = {
      "1.5e0 >.2 2e0",
      "3 NOT BETWEEN 1 AND 5",
      "2e0 BETWEEN.3 1e0 AND 3e0",
      "1 IS DISTINCT FROM 2",
      "1 NOT DISPLAYS AS 2",
      "NOT_DISPLAYS_AS(1, 2)",
      "'ab' NOT LIKE 'a%'",
      "5 IN (1, 2, 3)",
      "5 NOT IN (1, 2)",
      "GREATEST(1, 2)",
      "1 < 2 <= 3",
      "NOT TRUE AND FALSE OR TRUE",
      "-7 * 3 // 2 % 4",
      "1 IS NOT NULL",
      "10 - 3 + 2",
  };
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    const std::string sql =
        testing_support::compile_request(std::string("FORMAT SELECT x := ") + expression + ";",
                                         shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
    EXPECT_EQ(testing_support::duckdb_rows(sql),
              std::vector<std::string>{std::string("SELECT\n    x := ") + expression + "\n;"});
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
