// The runner of the catalogue's documented examples. Each example's `call` and `quelm` texts are
// compiled end to end as the request `SELECT <text> AS X`, through the template emitter and the
// syntax-tree emitter. DuckDB runs both queries of both texts; the four answers must agree with
// each other and with the example's `out` (value text, and the inferred type of the call against
// the out type). The Trino, BigQuery and serving (DataFusion) queries of the call, of both
// emitters, are read back by the SQL library in their dialects.
//
// An example whose texts call a function the catalogue does not hold yet waits: the runner asks
// the registry for every function the parsed texts use and reports the missing ones, so the
// example runs as soon as they are registered; a name some catalogue module declares is no
// reason to wait. NULL agrees only with NULL; the DuckDB type of each answer is the documented
// one (a DOUBLE documented with a precision agrees when both round to it); a dialect refusal
// counts only when the example's own feature raised it, on each emitter.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/functions/catalogue.h"
#include "datamodel/functions/example.h"
#include "shared/backend_profile.h"
#include "shared/config.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::translator::functions::sql::testing_support {

struct ExampleOutcome {
  // INTEGER_FOR_BIGINT: everything agrees but DuckDB computes the value in INTEGER where BIGINT
  // is documented (bare integer literals). NEEDS_SPATIAL: a text computes geospatial values and
  // the examples' DuckDB has no spatial extension; its DuckDB SQL of both emitters is read back
  // instead of run, the other back ends as for every example, and a text without geospatial
  // values (the expected literal) still runs and must agree with `out`.
  enum class Status { PASSED, FAILED, WAITING, INTEGER_FOR_BIGINT, NEEDS_SPATIAL };
  Status status = Status::PASSED;
  // FAILED: what differed; WAITING: the missing function names, comma-separated.
  std::string detail;
  // PASSED: the dialects the definition refuses with its coded error ("bigquery: CODE").
  std::vector<std::string> dialect_gaps = {};
};

// While alive, the inference rules and the evaluation-strategy predicates are installed; the
// process's previous ones come back when it ends.
class CompileStagesScope {
public:
  CompileStagesScope();
  ~CompileStagesScope();
  CompileStagesScope(const CompileStagesScope&) = delete;
  CompileStagesScope& operator=(const CompileStagesScope&) = delete;

private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Requests through the production catalogue with the compile stages installed, one test at a time.
class CatalogueRequestTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<CompileStagesScope> stages_;
};

// The column and NULL forms of an example written as one call NAME(a, b, ...): in the column
// form every argument is an INPUT of the argument's type bound with BIND_VALUES to the argument's
// value; in each NULL form one such argument is bound to NULL of its type. DuckDB runs both
// emitters' SQL. An example of another shape, or whose arguments cannot be bound (an argument
// the definition takes only as written, a value the binding cannot hold), has no forms; nor have
// the type functions (a bound argument has another type than a written one). Without DuckDB's
// spatial extension the geospatial examples' forms are read back, not run.
struct ExampleForms {
  bool has_forms = false;
  // Where the column form and the literal form disagree, or the emitters do, or DuckDB refuses
  // the SQL: one line each.
  std::vector<std::string> column_faults;
  // The NULL forms that give NULL, and the arguments whose NULL gives something else (a value,
  // the engine's error or a refusal): one line each.
  int nulls_give_null = 0;
  std::vector<std::string> nulls_give_other;
  // The NULL forms of an example no engine here can run (geospatial SQL without DuckDB's spatial
  // extension): compiled for DuckDB and Trino through both emitters and read back, not run.
  int nulls_read_back = 0;
};
ExampleForms run_example_forms(const datamodel::Example& example);

// Runs one example in a request of its own, under a CompileStagesScope; the catalogue must be
// registered globally.
// `record` names the documented function or operator.
ExampleOutcome run_example(const datamodel::Example& example, std::string_view record = {});

// The answer a host reads for a request compiled end to end in a request of its own, at the
// optimisation level `optimize` and in the debug mode `debug`: the data under the reference
// ("query_sql", "query_outputs", ...). Errors of the compilation pass through.
value::Value request_details(const std::string& query, shared::LanguageEnum language,
                             shared::SqlEmitter emitter, const std::string& optimize = "default",
                             const std::string& debug = "off");
// Developer mode while it lives: the settings are the process's with developer mode on, the debug
// records written to a folder named after `folder` and the process, and `budget` (when given) as
// the compile memory budget; the settings before it come back and the folder goes with it.
class DeveloperModeSettings {
public:
  explicit DeveloperModeSettings(const std::string& folder,
                                 std::optional<std::size_t> budget = std::nullopt);
  ~DeveloperModeSettings();
  DeveloperModeSettings(const DeveloperModeSettings&) = delete;
  DeveloperModeSettings& operator=(const DeveloperModeSettings&) = delete;

private:
  shared::Settings saved_;
  std::string logs_;
};

// A request compiled end to end in a request of its own, at the optimisation level `optimize` and
// in the debug mode `debug`: the query's SQL text. Errors of the compilation pass through.
std::string compile_request(const std::string& query, shared::LanguageEnum language,
                            shared::SqlEmitter emitter, const std::string& optimize = "default",
                            const std::string& debug = "off");
// The features the UNUSED-FEATURE warnings of a DuckDB request name, through the request entry.
std::vector<std::string> unused_features(const std::string& query, shared::SqlEmitter emitter);
// The rows of a query on the examples' DuckDB, each row's columns cast to VARCHAR and joined by
// "|"; an error of DuckDB is returned as the one row "error: ...".
std::vector<std::string> duckdb_rows(const std::string& sql);
// The sorted rows of `columns` over a request's DuckDB SQL from both emitters at each optimisation
// level (every level when none are named): each answer is expected to equal the first, which is
// returned.
std::vector<std::string> rows_on_both_emitters(const std::string& query, const std::string& columns,
                                               const std::vector<std::string>& levels = {});

// A whole request's expected rows of `columns` ("a|b" as DuckDB casts each to VARCHAR), in any
// order.
struct RequestRowsCase {
  std::string query;
  std::vector<std::string> columns;
  std::vector<std::string> rows;
};
// Each request compiled through both emitters for DuckDB, which runs it, and for BigQuery, whose
// texts of all the cases the GoogleSQL evaluator runs in one batch: every answer holds the rows.
void expect_rows_on_duckdb_and_bigquery(const std::vector<RequestRowsCase>& cases);
// Each request compiled through both emitters for Trino, its SQL read into DuckDB's dialect by the
// SQL library (which refuses what it cannot write with Trino's meaning) and run there: every answer
// holds the rows.
void expect_rows_on_trino_read_into_duckdb(const std::vector<RequestRowsCase>& cases);
// The serving runtime's SQL as DuckDB runs it: read in the runtime's dialect (so that its own
// defaults, such as its NULLs first in descending order, are written out) and written in DuckDB's,
// each make_array as DuckDB's variadic list constructor and each NAMED_STRUCT as DuckDB's struct
// literal, each EXTRACT_FIELD and get_field as DuckDB's struct_extract and each array_element as
// its list_extract, each FIRST_VALUE aggregate as its FIRST. A NAMED_STRUCT cast at once to a
// struct type of other field names, or of its names in another order, throws: the runtime's
// releases cast structs by position or by name, and such a cast answers differently under the two.
std::string serving_sql_on_duckdb(const std::string& serving);
// Every column of the request as DuckDB's text of it, on DuckDB and on the serving runtime (its
// SQL run as serving_sql_on_duckdb writes it), through both emitters at several levels: each must
// be `expected`, in any order.
void expect_duckdb_and_serving_rows(const std::string& query, std::vector<std::string> expected);
// The rows of `columns` of the request on DuckDB at every level, and on the serving runtime (its
// SQL run as serving_sql_on_duckdb writes it) through both emitters at several levels: each must
// be `expected`, in any order.
void expect_serving_rows_read_into_duckdb(const std::string& query, const std::string& columns,
                                          std::vector<std::string> expected);
// The rows of `columns` of the request on Trino, read into DuckDB's dialect, through both emitters
// at each of `levels`: each must be DuckDB's own answer, which must be `expected`. `check`, where
// given, is asked of every Trino text.
void expect_trino_rows_at_levels(const std::string& query, const std::string& columns,
                                 const std::vector<std::string>& expected,
                                 const std::vector<std::string>& levels,
                                 const std::function<void(const std::string&)>& check = {});
// Each request compiled through both emitters for the serving back end, its SQL run as
// serving_sql_on_duckdb writes it: every answer holds the rows.
void expect_rows_on_serving_in_duckdb(const std::vector<RequestRowsCase>& cases);
// Each request compiled through both emitters for Trino and for the serving back end, whose SQL
// the SQL library reads back in its dialect; a FOR binding the dialect lacks may refuse it with
// its *-NOT-SUPPORTED-DIALECT code. The texts that compiled.
std::vector<std::string>
expect_read_back_on_trino_and_serving(const std::vector<RequestRowsCase>& cases);
// Each case's rows from both emitters' DuckDB SQL at every optimisation level
// (rows_on_both_emitters), the columns cast to VARCHAR.
void expect_rows_at_every_level(const std::vector<RequestRowsCase>& cases);
// A BigQuery request that must stop while it runs, with a message holding `message`.
struct BigQueryStopCase {
  std::string query;
  std::string message;
};
// Each request's BigQuery SQL, through both emitters at each of `levels`, stops on the evaluator
// while it runs with a message that holds the case's text.
void expect_bigquery_stops(const std::vector<BigQueryStopCase>& cases,
                           const std::vector<std::string>& levels);
// The request's DuckDB SQL through the template emitter and through the syntax-tree emitter at
// every optimisation level: none binds a value by a lambda over a list written out
// (`list_transform([`), and each gives `rows` in its order, every column cast to VARCHAR.
void expect_lambda_free_rows_at_every_level(const std::string& query,
                                            const std::vector<std::string>& rows);

// The request refused on both emitters for DuckDB with `code`, a message holding `message` and,
// as the error's first place, the line and column of the first `written` in the query.
void expect_refused_where_written(const std::string& query, const std::string& written,
                                  const std::string& code, const std::string& message);

// Whether an engine's text of a value (nullopt for NULL, DuckDB's form of the value cast to
// VARCHAR) is the example's `out`, as the runner judges DuckDB's answers.
bool agrees_with_out(const std::optional<std::string>& text, const datamodel::Example& example);

// Whether a refusal of a dialect is the example's own: its feature X raised it, or the dialect
// refuses a function the example calls or the documented `record`.
bool refused_by_example(const shared::UserException& e, const std::string& text,
                        std::string_view record);

// The name and the argument texts of a text written as one call NAME(a, b, ...) and nothing
// after it; nullopt for any other shape. Commas inside quotes, parentheses and brackets belong
// to their argument.
std::optional<std::pair<std::string, std::vector<std::string>>> split_call(const std::string& text);

// Whether the examples' DuckDB runs geospatial functions (its spatial extension is loaded).
bool duckdb_has_spatial();

// The function names of the features that `SELECT <text> AS X` defines, in catalogue order, or
// the parse error.
std::vector<std::string> functions_of(const std::string& text);

} // namespace tarnvale::translator::functions::sql::testing_support
