// CONST blocks and the @eval_as_literal / @eval_as_text instructions, expanded at the request
// entry, compiled through both emitters and run on DuckDB.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue_examples_support.h"
#include "components/orchestrator/metaprogramming.h"
#include "components/orchestrator/orchestrator.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::orchestrator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;

class MetaprogrammingRequest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override {
    stages_ = std::make_unique<translator::functions::sql::testing_support::CompileStagesScope>();
    duckdb_open(nullptr, &db_);
    duckdb_connect(db_, &con_);
  }
  void TearDown() override {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
    stages_.reset();
  }
  Value respond(const std::string& query, SqlEmitter emitter) {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
    translator::install_inference_operations();
    QueryRequest request;
    request.query = query;
    request.language = LanguageEnum::DUCKDB;
    request.emitter = emitter;
    request.reference = "default";
    return query_tv_helper(request);
  }
  std::string compile(const std::string& query, SqlEmitter emitter) {
    return respond(query, emitter)
        .getitem(Value("data"))
        .getitem(Value("default"))
        .getitem(Value("query_sql"))
        .str();
  }
  // The column names, then the first row, of the SQL: "A, B: 1 | 2".
  std::string run(const std::string& sql) {
    duckdb_result result;
    std::string names;
    std::string out;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      out = std::string("error: ") + duckdb_result_error(&result);
    } else {
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        names += (c ? ", " : "") + std::string(duckdb_column_name(&result, c));
        char* v = duckdb_value_varchar(&result, c, 0);
        out += (c ? " | " : "") + std::string(v ? v : "NULL");
        duckdb_free(v);
      }
      out = names + ": " + out;
    }
    duckdb_destroy_result(&result);
    return out;
  }
  // The code of the error, and where it lies as "line:column".
  std::string failure(const std::string& query, std::string* where = nullptr) {
    try {
      compile(query, SqlEmitter::JINJA);
    } catch (const shared::UserException& e) {
      if (where && e.location && !e.location->empty())
        *where = std::to_string(e.location->front().line.value_or(-1)) + ":" +
                 std::to_string(e.location->front().column.value_or(-1));
      return e.code;
    } catch (const shared::ApplicationException& e) {
      return "application error " + e.code;
    }
    return "no error";
  }
  std::unique_ptr<translator::functions::sql::testing_support::CompileStagesScope> stages_;
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

TEST_F(MetaprogrammingRequest, ConstantsAndInstructionsFoldIntoTheQueryOnBothEmitters) {
  struct Case {
    const char* query;
    const char* row;
  };
  const Case cases[] = {
      {"CONST A := 1 + 1 SELECT X := @eval_as_literal(A * 2)", "X: 4"},
      // Each entry sees the ones before it; EVAL_CONST formulas see them all.
      {"CONST A := 1 + 1, B := A * 10, SELECT X := @eval_as_literal(B), "
       "Y := EVAL_CONST(A + B AS BIGINT)",
       "X, Y: 20 | 22"},
      {"CONST S := 'it''s', D := CAST('2024-01-15' AS DATE) "
       "SELECT T := @eval_as_literal(S), U := @EVAL_AS_LITERAL(D)",
       "T, U: it's | 2024-01-15"},
      {"CONST A := 2 WITH W := 3 SELECT X := W * @eval_as_literal(A)", "X: 6"},
      // A quoted name opens an entry after a comma as a plain one does.
      {"CONST A := 2, \"b.c\" := 5 SELECT X := @eval_as_literal(\"b.c\" * A)", "X: 10"},
      // An entry reads the earlier ones it names, in any case, inside its own
      // instructions too, and none that it does not name.
      {"CONST a := 2, Bb := 3, Unused := 'a b', C := A * bB + 1, "
       "D := @eval_as_literal(c) * a SELECT X := @eval_as_literal(D)",
       "X: 14"},
      // A constant may bear the name of a statement keyword: the block ends only where a
      // statement opens.
      {"CONST use := 2, start := use + 1, b := CASE WHEN start > 2 THEN use * start ELSE 0 END, "
       "SELECT X := @eval_as_literal(b)",
       "X: 6"},
      // A negative value stays one operand.
      {"SELECT X := 5 - @eval_as_literal(-2)", "X: 7"},
      // Nested instructions are evaluated inside out.
      {"SELECT X := @eval_as_literal(@eval_as_literal(2) + 1)", "X: 3"},
      // The text of @eval_as_text is parsed as part of the request: here a name and an operand.
      {"CONST N := 'Z' SELECT @eval_as_text(N) := 1 + @eval_as_text('2')", "Z: 3"},
      // Instruction markers in literals and comments are text.
      {"SELECT X := '@eval_as_literal(1)' -- @eval_as_literal(\n", "X: @eval_as_literal(1)"},
      {"CONST A := 1 SELECT X := 'CONST B := 2'", "X: CONST B := 2"},
      // Comments anywhere in a block are not part of a name or a value; a comment marker in a
      // text value is text.
      {"CONST A := 1 -- c\n, B := 2 SELECT X := @eval_as_literal(A + B)", "X: 3"},
      {"CONST -- c\n k := 1 SELECT X := EVAL_CONST(k + 1 AS BIGINT)", "X: 2"},
      {"CONST /* c */ A /* d */ := /* e */ 1 + -- f\n 2 /* g */, -- h\n B := 'x -- y' -- i\n"
       "SELECT X := @eval_as_literal(A), Y := @eval_as_literal(B), Z := EVAL_CONST(A * 2 AS "
       "BIGINT)",
       "X, Y, Z: 3 | x -- y | 6"},
      // Comments between an instruction's marker and its parenthesis, as the grammar allows them;
      // a parenthesis inside one is not the instruction's.
      {"CONST k := 3 SELECT X := @eval_as_literal -- c\n(k) + 1, "
       "Y := @eval_as_text /* ( */ ('2') * @eval_as_literal /* d */ -- e\n(k)",
       "X, Y: 4 | 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      try {
        const std::string sql = compile(c.query, emitter);
        EXPECT_EQ(run(sql), c.row) << sql;
      } catch (const shared::UserException& e) {
        ADD_FAILURE() << e.code << ": " << e.message;
      }
    }
  }
}

// A folded value keeps the type it was evaluated to, where its plain literal would not: an
// interval, a DECIMAL wider than a double, a typed NULL, the NULL elements of an array, an empty
// array, and the constants later instructions read.
TEST_F(MetaprogrammingRequest, LiteralsKeepTheTypeTheyEvaluatedTo) {
  struct Case {
    const char* query;
    const char* row; // the type and the text of X
  };
  const Case cases[] = {
      {"SELECT X := @eval_as_literal(INTERVAL '1 day')", "INTERVAL | 1 day"},
      {"SELECT X := @eval_as_literal(12345678901234567890.123456789)",
       "DECIMAL(29,9) | 12345678901234567890.123456789"},
      {"SELECT X := @eval_as_literal(NULL::BIGINT)", "BIGINT | NULL"},
      {"SELECT X := @eval_as_literal(ARRAY['x', NULL::VARCHAR])", "VARCHAR[] | [x, NULL]"},
      {"SELECT X := @eval_as_literal(ARRAY[]::BIGINT[])", "BIGINT[] | []"},
      {"SELECT X := @eval_as_literal(1.5E0)", "DOUBLE | 1.5"},
      {"CONST C := NULL::BIGINT SELECT X := @eval_as_literal(C + 1)", "BIGINT | NULL"},
      {"CONST C := INTERVAL '1 day' SELECT X := @eval_as_literal(C * 2)", "INTERVAL | 2 days"},
      // A row is the constructor of its fields, each of its own type.
      {"SELECT X := @eval_as_literal(ROW(1.5E0 AS a, NULL::DATE AS \"b c\"))",
       "STRUCT(a DOUBLE, \"b c\" DATE) | {'a': 1.5, 'b c': NULL}"},
      {"CONST C := ARRAY[ROW(INTERVAL '1 day' AS i)] SELECT X := @eval_as_literal(C)",
       "STRUCT(i INTERVAL)[] | [{'i': 1 day}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(emitter)));
      try {
        const std::string sql = compile(c.query, emitter);
        EXPECT_EQ(run("SELECT TYPEOF(\"X\") AS T, CAST(\"X\" AS VARCHAR) AS V FROM (" + sql + ")"),
                  std::string("T, V: ") + c.row)
            << sql;
      } catch (const shared::UserException& e) {
        ADD_FAILURE() << e.code << ": " << e.message;
      }
    }
  }
}

TEST_F(MetaprogrammingRequest, RefusesWhatDoesNotFoldWhereItIsWritten) {
  struct Case {
    const char* query;
    const char* code;
    const char* where; // "" when not checked
  };
  const Case cases[] = {
      // A constant is injected, never referenced as a feature.
      {"CONST A := 1 + 1 SELECT X := A * 2", "CONST-USED-AS-FEATURE", ""},
      // Where the definition reads it: it stood at the definition's name.
      {"CONST k := 2 SELECT x := k", "CONST-USED-AS-FEATURE", "1:25"},
      {"CONST k := 2 SELECT y := 1, x := y,\n  z := k", "CONST-USED-AS-FEATURE", "2:7"},
      // Under USE a bare name reads in the namespace, a constant's too: still the constant.
      {"USE tv.s; CONST k := 2 SELECT x := k + 1", "CONST-USED-AS-FEATURE", "1:35"},
      {"CONST k := 2 SELECT x := tv.s.k", "REGISTRY-FEATURE-MISSING", "1:25"},
      // Named by the SELECT list or ORDER BY alone, it had no place.
      {"CONST k := 2 SELECT k", "CONST-USED-AS-FEATURE", "1:20"},
      {"CONST k := 2 SELECT x := 1,\n  k", "CONST-USED-AS-FEATURE", "2:2"},
      {"CONST k := 2 WITH x := INPUT(BIGINT) SELECT x FOR x := BIND_VALUES(ARRAY(1, 2)) ORDER BY k",
       "CONST-USED-AS-FEATURE", "1:89"},
      {"CONST A := 1,\n  B := NOT_A_FEATURE + 1 SELECT X := 1", "CONST-EVALUATION-FAILED", "2:2"},
      // An entry sees only those before it.
      {"CONST A := 1,\n  B := C + 1, C := 2 SELECT X := 1", "CONST-EVALUATION-FAILED", "2:2"},
      {"SELECT Y := 1,\n X := @eval_as_literal(UPPER(1))", "METAPROGRAMMING-EVALUATION-FAILED",
       "2:6"},
      {"SELECT X := @eval_as_literal(1", "METAPROGRAMMING-INSTRUCTION-NOT-CLOSED", "1:12"},
      {"SELECT X := @eval_as_text('@eval_as_literal(1)')", "METAPROGRAMMING-INJECTED-INSTRUCTION",
       ""},
      // The blanked CONST block and an expanded instruction keep the positions of what follows,
      // on its line and on the lines after it.
      {"CONST A := 1\nSELECT X := @eval_as_literal(A), Y := 1 + 'a'",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "2:38"},
      {"SELECT X := @eval_as_literal(1 + 1), Y := 'a' + 1", "FUNCTION-SIGNATURE-UNKNOWN_2", "1:42"},
      {"SELECT X := @eval_as_literal(1 +\n 1), Y := 'a' + 1", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "2:10"},
      // A value longer than its instruction, or an injected text shorter: what follows is placed
      // where the user wrote it; a fault inside the value stands at its instruction.
      {"CONST c := 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv'\nSELECT x := "
       "@eval_as_literal(c), y := UPPER(1)",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "2:44"},
      {"CONST c := 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv'\nSELECT x := "
       "@eval_as_literal(c) || @eval_as_literal(c), y := UPPER(1)",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "2:67"},
      {"CONST c := 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv'\nSELECT x := "
       "@eval_as_literal(c),\n  y := UPPER(1)",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "3:13"},
      {"CONST c := 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv'\nSELECT y := 1, x := "
       "@eval_as_literal(c) + 1",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "2:20"},
      {"SELECT x := @eval_as_text('1'), y := UPPER(1)", "FUNCTION-SIGNATURE-UNKNOWN_2", "1:43"},
      {"CONST c := 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv'\nSELECT x := "
       "@eval_as_literal(c), y := 1 + ;",
       "SYNTAX-ERROR", "2:42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string where;
    EXPECT_EQ(failure(c.query, &where), c.code);
    if (*c.where) {
      EXPECT_EQ(where, c.where);
    }
  }
  // A message that names the place names the one the user wrote.
  try {
    compile("CONST c := 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv'\nSELECT x := "
            "@eval_as_literal(c), y := 1 + ;",
            SqlEmitter::SQLGLOT);
    ADD_FAILURE() << "the request compiled";
  } catch (const shared::UserException& e) {
    EXPECT_TRUE(e.message.starts_with("Syntax error at line 2:42 - ")) << e.message;
  }
  // The refusal names the user's own error inside the value, not the evaluation that met it.
  for (const char* query :
       {"CONST A := UPPER(1) SELECT X := 1", "SELECT X := @eval_as_literal(UPPER(1))"}) {
    SCOPED_TRACE(query);
    try {
      compile(query, SqlEmitter::JINJA);
      ADD_FAILURE() << "the request compiled";
    } catch (const shared::UserException& e) {
      EXPECT_NE(e.message.find("at compile time: FUNCTION-SIGNATURE-UNKNOWN_2: UPPER()"),
                std::string::npos)
          << e.message;
      EXPECT_EQ(e.message.find("METAPROGRAMMING_VALUE"), std::string::npos) << e.message;
    }
  }
}

// A CONST block opens its query, before WITH and SELECT: elsewhere it is refused at its keyword
// as the parser refuses it in the text as written (what FORMAT reads), instructions or not.
TEST_F(MetaprogrammingRequest, ConstBlocksStandOnlyWhereAQueryOpens) {
  for (const char* query :
       {"WITH F := 2 CONST K := 1 SELECT F", "WITH F := ABS(2) CONST K := 1 SELECT F",
        "WITH F := 2 CONST K := 1 SELECT F, G := @eval_as_literal(K)",
        "WITH F := 2 CONST K := 1 SELECT F, G := @eval_as_text('1')"}) {
    SCOPED_TRACE(query);
    std::string where;
    EXPECT_EQ(failure(query, &where), "SYNTAX-ERROR");
    EXPECT_EQ(where, std::string(query).find("CONST") == 12 ? "1:12" : "1:17");
  }
  // FORMAT opens a request and ends the value before it, which it does not join: the block is
  // refused at FORMAT, as the parser refuses the text written so. A FORMAT call is a value.
  for (const char* query : {"CONST RATE := 3 FORMAT SELECT 1", "CONST A := 1, RATE := 3\n"
                                                               "FORMAT SELECT X := 1"}) {
    SCOPED_TRACE(query);
    std::string where;
    EXPECT_EQ(failure(query, &where), "SYNTAX-ERROR");
    EXPECT_EQ(where, std::string(query).find('\n') == std::string::npos ? "1:16" : "2:0");
  }
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(run(compile("CONST R := FORMAT('%d', 3) SELECT G := @eval_as_literal(R)", emitter)),
              "G: 3");
  // Where a query opens: the start (after a comment), after a semicolon, before WITH.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(run(compile("/* c */ CONST K := 2 -- d\nWITH F := 1 SELECT F, G := "
                          "@eval_as_literal(K) * F",
                          emitter)),
              "F, G: 1 | 2");
  }
}

TEST(MetaprogrammingExpansion, TextsWithoutInstructionsPassUnchanged) {
  for (const char* text : {"SELECT X := 1", "SELECT X := 'CONST A := 1'", "SELECT CONSTANT := 1"}) {
    auto [to_parse, constants] = replace_metaprogramming_instructions(text);
    EXPECT_EQ(to_parse, text);
    EXPECT_TRUE(constants.is_dict() && constants.as_dict().empty());
  }
}

TEST(MetaprogrammingRecords, CarryNoSqlAndStayOutOfTheDocumentation) {
  translator::functions::register_catalogue();
  const auto& registry = datamodel::get_global_function_registry();
  const auto literal = registry.get_function("EVAL_AS_LITERAL");
  const auto definition = registry.get_function("CONST_DEFINITION");
  ASSERT_TRUE(literal && definition);
  EXPECT_EQ(*literal->positions, (std::vector<std::string>{"expr"}));
  EXPECT_EQ(*definition->positions, (std::vector<std::string>{"name", "value"}));
  for (const auto& fn : {literal, definition}) {
    EXPECT_EQ(fn->template_for(LanguageEnum::DUCKDB), nullptr);
    EXPECT_TRUE(fn->has_operator_form);
    EXPECT_TRUE(fn->signatures.empty());
    EXPECT_TRUE(fn->doc->has_tag(datamodel::Tag::SKIP_DOC_GENERATION));
  }
}

} // namespace
} // namespace tarnvale::orchestrator
