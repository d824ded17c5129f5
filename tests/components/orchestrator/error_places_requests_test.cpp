// The coded errors a SELECT request can provoke stand at the token the user wrote (the missing
// name, the wrong argument, the literal, the unit), on both emitters: not at the start of the
// statement, nor nowhere. The CLI prints the place the error carries.
#include <gtest/gtest.h>

#include <string>

#include "catalogue_examples_support.h"

namespace tarnvale::translator {
namespace {

namespace ts = functions::sql::testing_support;

class ErrorPlaces : public ts::CatalogueRequestTest {};

constexpr const char* kHead = "WITH\n    x := INPUT(BIGINT),\n    t := INPUT(TIMESTAMP),\n"
                              "    r := INPUT(ROW<a BIGINT>)\nSELECT\n    y := ";
constexpr const char* kBound = "\nFOR (x, t, r) := BIND_VALUES(ARRAY[ROW(1, TIMESTAMP "
                               "'2024-01-01 00:00:00', ROW(1 AS a)), ROW(NULL::BIGINT, "
                               "NULL::TIMESTAMP, NULL::ROW<a BIGINT>)])";

TEST_F(ErrorPlaces, EachErrorStandsAtTheTokenWritten) {
  struct Case {
    std::string select; // the feature Y, then the clauses after the binding
    const char* tail;
    const char* at; // the text the error stands at, its first occurrence in the request
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"x + nosuch", "", "nosuch", "REGISTRY-FEATURE-MISSING", "Feature 'NOSUCH'"},
      {"SUM(x) OVER (PARTITION BY nosuch)", "", "nosuch", "REGISTRY-FEATURE-MISSING",
       "Feature 'NOSUCH'"},
      {"ROW_NUMBER() OVER (ORDER BY nosuch)", "", "nosuch", "REGISTRY-FEATURE-MISSING",
       "Feature 'NOSUCH'"},
      {"x", "\nWHERE nosuch > 1", "nosuch", "REGISTRY-FEATURE-MISSING", "Feature 'NOSUCH'"},
      // Read by ORDER BY alone, the missing name had no place at all.
      {"x", "\nORDER BY y, nosuch DESC", "nosuch", "REGISTRY-FEATURE-MISSING", "Feature 'NOSUCH'"},
      {"UPPER(x)", "", "x)", "FUNCTION-SIGNATURE-UNKNOWN_2", "when defining feature Y"},
      {"SUBSTR('a')", "", "SUBSTR", "FUNCTION-SIGNATURE-UNKNOWN_2", "when defining feature Y"},
      {"ROUND(x, 1, 2, 3)", "", "ROUND", "INVALID-ARGUMENT-COUNT", "ROUND()"},
      {"NOSUCHFUNC(x)", "", "NOSUCHFUNC", "REGISTRY-FUNCTION-NOT-FOUND", "'NOSUCHFUNC'"},
      {"DATE '2024-13-45'", "", "DATE '", "LITERAL-DATE-INVALID-FORMAT", "'2024-13-45'"},
      {"99999999999999999999999", "", "999", "LITERAL-INTEGER-INVALID-FORMAT", "BIGINT"},
      {"INTERVAL '1 fortnight'", "", "INTERVAL '", "LITERAL-INTERVAL-INVALID-FORMAT",
       "'1 fortnight'"},
      {"DATE_TRUNC(t, 'fortnight')", "", "'fortnight'", "DATE-TRUNC-NOT-SUPPORTED-DIALECT",
       "when defining feature Y"},
      {"DATE_ADD(t, 'fortnight', 1)", "", "'fortnight'", "DATE-ADD-NOT-SUPPORTED-DIALECT",
       "when defining feature Y"},
      // The template's refusal had no place, and did not name the feature.
      {"REGEX_EXTRACT_ALL(CAST(x AS VARCHAR), '(a)(b)?', x)", "", "REGEX_EXTRACT_ALL",
       "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT",
       "when the query runs is not available for SQL dialect DUCKDB when defining feature Y."},
      {"SUM(SUM(x))", "", "SUM(SUM", "NESTED-AGGREGATE-SAME-GROUPING", "feature Y"},
      {"COUNT(DISTINCT x, x)", "", "COUNT", "AGGREGATE-TOO-MANY-ARGS", "COUNT()"},
      {"MAX_BY(x)", "", "MAX_BY", "AGGREGATE-ORDERED-REQUIRES-TWO-ARGS", "MAX_BY()"},
      {"ROW_NUMBER(x) OVER (ORDER BY x)", "", "ROW_NUMBER", "WINDOW-ARGUMENT-COUNT",
       "when defining feature Y"},
      // The refused condition stood at the call, not at the condition written.
      {"IF(x, 1, 2)", "", "x, 1", "IF-CONDITION-NOT-BOOLEAN", "when defining feature Y"},
      {"SUM(x) FILTER (WHERE x) OVER (ORDER BY t)", "", "x) OVER", "WINDOW-WHERE-NOT-BOOLEAN",
       "defining feature Y must be a BOOLEAN"},
      {"x BETWEEN 'a' AND 2", "", "x BETWEEN", "COMPARISON-BETWEEN-TYPES-NOT-SAME",
       "when defining feature Y"},
      {"ARRAY[1, 'a']", "", "ARRAY[1", "ARRAY-CONSTRUCTOR-MIXED-TYPES", "when defining feature Y"},
      {"x[1]", "", "x[1]", "ELEMENT-AT-POS-ARG-NOT-ARRAY", "when defining feature Y"},
      {"RELATED(nosuch VIA x)", "", "nosuch", "REGISTRY-FEATURE-MISSING", "Feature 'NOSUCH'"},
      // A bare aggregate beside a selected input had no place at all.
      {"SUM(x) FILTER (WHERE x > 1),\n    x", "", "SUM(x) FILTER",
       "STATIC-ANALYSIS-IMPLICIT-GROUPING", "feature Y has no explicit GROUP BY"},
      // A bare aggregate beside a key, or under a row-level WHERE, had no place at all.
      {"SUM(x),\n    t", "", "SUM(x),", "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY",
       "listing the key in SELECT does not define the group."},
      {"SUM(x)", "\nWHERE x > 1", "SUM(x)", "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY",
       "does not define a single total"},
      // A sort term read from an input the aggregate is not grouped by stood nowhere: the rows
      // came back once per input row instead.
      {"COUNT(*)", "\nORDER BY y DESC, x * 2", "x * 2",
       "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY",
       "SELECT aggregates the whole input and ORDER BY reads X, which is no GROUP BY key"},
      {"COUNT(*) GROUP BY t", "\nORDER BY ABS(x)", "ABS(x)",
       "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY",
       "SELECT groups by T and ORDER BY reads X, which is no GROUP BY key"},
      // A WHERE read from an input the aggregate is not grouped by kept each group once per
      // input row that passed.
      {"COUNT(*) GROUP BY t", "\nWHERE x > 1", "x > 1",
       "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY",
       "SELECT groups by T and WHERE reads X, which is no GROUP BY key, so an aggregated row has "
       "no single value to filter on."},
      // A literal base of a VARIANT was refused as a broken invariant, with no place.
      {"VARIANT(3 REPLACING x WITH 5)", "", "VARIANT", "VARIANT-BASE-NOT-A-NAME",
       "The base of VARIANT Y names no feature"},
      // A literal before the brackets was refused as a broken invariant, with no place.
      {"'abc'[x]", "", "'abc'[x]", "EXTRACT-BASE-TYPE-EXPECTED3",
       "Field access `[...]` requires its base to be ROW or ARRAY(ROW(...)) when defining feature "
       "Y; got VARCHAR."},
      {"NULL[a]", "", "NULL[a]", "EXTRACT-BASE-TYPE-EXPECTED3", "when defining feature Y"},
      {"''[x, t]", "", "''[x, t]", "FIELD-NAMES-SOURCE-NOT-RIGHT-TYPE",
       "Field access requires its base to be ROW or ARRAY(ROW(...)) when defining feature Y; got "
       "VARCHAR."},
      // A set operation of a ROW beside an array of rows was refused as a broken invariant.
      {"ARRAY_UNION(r, ARRAY[r])", "", "r, ARRAY[r]", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "ARRAY_UNION() has no matching signature"},
      {"ARRAY_EXCEPT(ARRAY[r], r)", "", "ARRAY[r], r", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "ARRAY_EXCEPT() has no matching signature"},
      // A row type naming one field twice, letter case aside, reached the database.
      {"CAST(r AS ROW<a BIGINT, \"A\" VARCHAR>)", "", "ROW<a BIGINT, \"A\"",
       "ROW-TYPE-FIELD-NAME-DUPLICATED", "duplicated: A."},
      {"NULL::ARRAY<ROW<p BIGINT, q ROW<x BIGINT, X BIGINT>>>", "", "ROW<x",
       "ROW-TYPE-FIELD-NAME-DUPLICATED", "duplicated: X."},
      // A type after a comma, read as a name, was refused as a broken invariant.
      {"EVAL_CONST(2, BIGINT)", "", "EVAL_CONST", "EVAL-CONST-MISSING-TYPE",
       "EVAL_CONST() requires the type of its value after AS"},
      // A lookup through something that is no index was refused as a broken invariant.
      {"ELEMENT_AT_KEY(ARRAY[1], 5)", "", "ELEMENT_AT_KEY", "INDEX-WRONG-TYPE",
       "ELEMENT_AT_KEY() and ELEMENTS_AT_KEY() require the index argument to be INDEX_UNIQUE or "
       "INDEX_MULTI when defining feature Y; got ARRAY<BIGINT>."},
      {"ELEMENTS_AT_KEY(x, 5)", "", "ELEMENTS_AT_KEY", "INDEX-WRONG-TYPE", "; got BIGINT."},
      // A literal base of an EXTEND was refused as a broken invariant, or as a missing feature.
      {"EXTEND('' WITH x AS b)", "", "EXTEND", "EXTEND-BASE-TYPE-ERROR",
       "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining feature Y; got VARCHAR."},
      {"EXTEND(5 WITH x AS b)", "", "EXTEND", "EXTEND-BASE-TYPE-ERROR", "; got BIGINT."},
      // A value where the type of a cast or a parse belongs was refused as a broken invariant.
      {"CAST(x, 2)", "", "CAST", "CAST-INVALID-TARGET-TYPE",
       "CAST() requires a known scalar type in AS when defining feature Y; got 2, which is no "
       "type. Write CAST(value AS type)."},
      {"TRY_CAST(x, '')", "", "TRY_CAST", "CAST-INVALID-TARGET-TYPE", "TRY_CAST(value AS type)"},
      {"JSON_PARSE_AS('1', 2)", "", "2)", "JSON-PARSE-AS-INVALID-TARGET-TYPE",
       "JSON_PARSE_AS() requires a type as its second argument when defining feature Y; got 2, "
       "which is no type. Write JSON_PARSE_AS(text, TYPE 'BIGINT')."},
      // A history that is no array of records was refused as a broken invariant.
      {"SCD_AT_TIME(x, t)", "", "x, t", "EXPECTED-ARRAY-OF-ROWS",
       "SCD_AT_TIME() requires an array of state records ARRAY(ROW(...)) when defining feature Y; "
       "got BIGINT."},
      {"ACCUMULATION_AT_TIME(r, t)", "", "r, t", "EXPECTED-ARRAY-OF-ROWS",
       "ACCUMULATION_AT_TIME() requires an array of event records ARRAY(ROW(...)) when defining "
       "feature Y; got ROW<A BIGINT>."},
      // Records without the times read by name, or with a time of another type, stopped the
      // engine running the query, with no place in the text.
      {"SCD_AT_TIME(ARRAY[ROW(t AS since, 'A' AS value)], t)", "", "ARRAY[ROW(t AS since",
       "HISTORY-RECORD-FIELD-MISSING",
       "SCD_AT_TIME() requires state records with a field time_update when defining feature Y; "
       "got ARRAY<ROW<SINCE TIMESTAMP, VALUE VARCHAR>>."},
      {"SCD_AT_TIME(ARRAY[ROW('2024-01-01' AS time_update, 'A' AS value)], t)", "",
       "ARRAY[ROW('2024", "HISTORY-RECORD-FIELD-NOT-A-TIME",
       "SCD_AT_TIME() requires the field time_update of state records to be a TIMESTAMP or a DATE "
       "when defining feature Y; got ARRAY<ROW<TIME_UPDATE VARCHAR, VALUE VARCHAR>>."},
      {"SCD_AT_TIME(ARRAY[ROW(NULL AS time_update, x AS value)], t)", "", "ARRAY[ROW(NULL",
       "HISTORY-RECORD-FIELD-NOT-A-TIME", "got ARRAY<ROW<TIME_UPDATE UNSPECIFIED, VALUE BIGINT>>."},
      {"ACCUMULATION_AT_TIME(ARRAY[ROW(x AS id, t AS time_create)], t)", "", "ARRAY[ROW(x AS id",
       "HISTORY-RECORD-FIELD-MISSING",
       "ACCUMULATION_AT_TIME() requires event records with a field time_delete when defining "
       "feature Y; got ARRAY<ROW<ID BIGINT, TIME_CREATE TIMESTAMP>>."},
      {"ACCUMULATION_AT_TIME(ARRAY[ROW(x AS id, x AS time_create, t AS time_delete)], t)", "",
       "ARRAY[ROW(x AS id", "HISTORY-RECORD-FIELD-NOT-A-TIME",
       "ACCUMULATION_AT_TIME() requires the field time_create of event records to be a TIMESTAMP "
       "or a DATE"},
      // Read by position, the list joined its first argument VIA the second, or failed inside.
      {"RELATED(x, t, r)", "", "RELATED", "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
       "RELATED() cannot be written as RELATED(...); use RELATED(<add> VIA <base>"},
      {"RELATED_EXTEND(x, r)", "", "RELATED_EXTEND", "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
       "use RELATED_EXTEND(<add> VIA <base> [BIND TO <feature>])."},
      // A literal added by EXTEND was looked up as a feature of its value's name, with no place.
      {"EXTEND(r WITH x AS c, 1 AS b)", "", "EXTEND", "EXTEND-ADD-NOT-A-FEATURE",
       "a literal value names no feature when defining feature Y."},
      {"r.EXTEND(x, 'z')", "", "x, 'z'", "EXTEND-ADD-NOT-A-FEATURE", "when defining feature Y"},
      // A level bound that is not positive had no place.
      {"r.RECURSE(SELECT prev[a] + 1 AS a MAX_LEVEL 0)", "", "r.RECURSE",
       "RECURSE-INVALID-MAX-LEVEL",
       "MAX_LEVEL must be a positive integer when defining feature Y; got 0."},
      // A repeated inner output name had no place.
      {"TRANSFORM(ZIP(ARRAY[x] AS v, ARRAY[1] AS w) USING (SELECT v, w, z := v, w))", "",
       "TRANSFORM", "STATIC-ANALYSIS-TRANSFORM-DUPLICATE-OUTPUT", "duplicated name W."},
      // These had no place either.
      {"r.RECURSE(SELECT step[a] + 1 AS a MAX_LEVEL 3)", "", "r.RECURSE",
       "RECURSE-STEP-WITHOUT-TRAVERSAL", "step[field] requires VIA/FOLLOW traversal mode"},
      {"x.RECURSE(SELECT prev[a] + 1 AS a MAX_LEVEL 3)", "", "x.RECURSE", "RECURSE-SEED-NOT-ROW",
       "RECURSE seed must be a ROW expression when defining feature Y; got BIGINT."},
      // A body reading a feature of the query was told the feature is not defined, at the call.
      {"r.RECURSE(SELECT prev[a] + x AS a MAX_LEVEL 3)", "", "x AS a MAX_LEVEL",
       "RECURSE-FORBIDDEN-OUTER-FEATURE",
       "RECURSE() bodies cannot reference outer feature X when defining feature Y; a body reads "
       "the previous level as prev[field], the followed row as step[field] and its own WITH "
       "definitions. Carry the value in the seed row (ROW(..., x AS x)) and read prev[x]."},
      {"r.RECURSE(WITH d := prev[a]\n    SELECT d + t AS a MAX_LEVEL 3)", "", "t AS a MAX_LEVEL",
       "RECURSE-FORBIDDEN-OUTER-FEATURE", "outer feature T when defining feature Y;"},
      {"r.RECURSE(SELECT prev[a] + nosuch AS a MAX_LEVEL 3)", "", "nosuch AS a",
       "REGISTRY-FEATURE-MISSING", "Feature 'NOSUCH'"},
      {"TRANSFORM(ZIP(ARRAY[1] AS v) USING (SELECT w := v)),\n    x", "", "TRANSFORM",
       "TRANSFORM-MISSING-AGGREGATION-KEY", "TRANSFORM() with multi-row inputs requires KEY"},
      // A TRANSFORM imported into another's query was refused for a KEY no KEY could give, at
      // the imported one: it is a TRANSFORM inside a TRANSFORM, at the one that reads it.
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = "
       "ARRAY(FEATURE 'k'))),\n    k := ZIP(ARRAY[3] AS w).TRANSFORM(SELECT SUM(w)).UNWRAP_ONE()",
       "", "TRANSFORM", "TRANSFORM-FORBIDDEN-TRANSFORM",
       "TRANSFORM() inner queries cannot include TRANSFORM(); use successive TRANSFORM() calls"},
      // An IMPORT that is no list of features failed as an internal error, with no place.
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = k)),\n"
       "    k := 6",
       "", "TRANSFORM", "TRANSFORM-IMPORT-NOT-A-LIST",
       "TRANSFORM() IMPORT takes a list of features, such as ARRAY(FEATURE 'f1', FEATURE 'f2'), "
       "when defining feature Y."},
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = FEATURE "
       "'k')),\n    k := 6",
       "", "TRANSFORM", "TRANSFORM-IMPORT-NOT-A-LIST", "IMPORT takes a list of features"},
      // A list of values names no feature: its entries were looked up as features named 1, 2.
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = ARRAY(1, "
       "2))),\n    k := 6",
       "", "TRANSFORM", "TRANSFORM-IMPORT-NOT-A-LIST", "IMPORT takes a list of features"},
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = "
       "ARRAY(TRUE))),\n    k := 6",
       "", "TRANSFORM", "TRANSFORM-IMPORT-NOT-A-LIST", "IMPORT takes a list of features"},
      // An expression was imported under the name the request gave it, which nothing can read;
      // refused at the expression, beside a feature that is imported.
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = "
       "ARRAY(k + 1))),\n    k := 6",
       "", "k + 1", "TRANSFORM-IMPORT-NOT-A-LIST", "IMPORT takes a list of features"},
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = "
       "ARRAY(k, 1 + 1))),\n    k := 6",
       "", "1 + 1", "TRANSFORM-IMPORT-NOT-A-LIST", "IMPORT takes a list of features"},
      // An untyped NULL was looked up as a feature named NULL.
      {"TRANSFORM(ZIP(ARRAY[x, 2] AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = "
       "ARRAY(NULL))),\n    k := 6",
       "", "TRANSFORM", "TRANSFORM-IMPORT-NOT-A-LIST", "IMPORT takes a list of features"},
      {"EVAL_CONST(1.5 AS ARRAY(BIGINT))", "", "EVAL_CONST", "EVAL-CONST-TYPE-MISMATCH",
       "eval_const formula in Y evaluated to DECIMAL(2,1), expected ARRAY."},
      {"EVAL_CONST(nosuch + 1 AS BIGINT)", "", "EVAL_CONST", "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES",
       "1 EVAL_CONST feature uses constants that have not been defined in the CONST block"},
      {"EVAL_CONST(CAST('x' AS BIGINT) AS BIGINT)", "", "EVAL_CONST",
       "EVAL-CONST-EVALUATION-FAILED", "EVAL_CONST() evaluation failed"},
      // A method whose function the catalogue lacks failed as an unknown function, with no place.
      {"TRANSFORM(ZIP(ARRAY[x] AS v) USING (SELECT SUM(v) AS s) WITH (METHOD = 'ARRAY'))", "",
       "TRANSFORM", "TRANSFORM-NOT-IMPLEMENTED",
       "TRANSFORM() with METHOD := 'ARRAY' is not available when defining feature Y; leave METHOD "
       "out, or write METHOD = 'UNNEST'."},
      {"TRANSFORM(ZIP(ARRAY[x] AS v) USING (SELECT SUM(v) AS s) WITH (METHOD = 'LAMBDA'))", "",
       "TRANSFORM", "TRANSFORM-NOT-IMPLEMENTED", "METHOD := 'LAMBDA' is not available"},
      // VIA without BIND TO had no place at all.
      {"EXTEND(r WITH x AS b VIA a)", "", "EXTEND", "EXTEND-WRONG-BINDING",
       "got 1 fields and 0 features."},
  };
  for (const Case& c : cases) {
    const std::string query = kHead + c.select + kBound + c.tail + "\n;";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, c.at, c.code, c.message);
  }
  // A source an EXTERNAL_COLUMNS cannot read stood at the whole call.
  const struct {
    const char* source;
    const char* code;
  } sources[] = {
      {"TABLE(a..b)", "EXTERNAL-TABLE-INVALID-TABLE-NAME"},
      {"TABLE(a.b.c.d)", "EXTERNAL-TABLE-INVALID-TABLE-NAME"},
      {"VIEW(a-b)", "EXTERNAL-TABLE-INVALID-VIEW-NAME"},
      {"SQL(SELECT FROM WHERE)", "EXTERNAL-TABLE-SQL-PARSE-ERROR"},
  };
  for (const auto& c : sources) {
    const std::string query =
        std::string("WITH\n    k := INPUT(BIGINT),\n    s := EXTERNAL_COLUMNS(a BIGINT BIND TO k, "
                    "v BIGINT FROM ") +
        c.source + ")\nSELECT\n    k, w := s[v]\nFOR k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, c.source, c.code, "when defining feature S.");
  }
  // A field no feature can be named after failed inside the inner query, read or not, with no
  // place or as an internal error.
  for (const char* select : {"c", "\"a b\" + 1 AS d"}) {
    const std::string query =
        std::string("WITH\n    v := INPUT(BIGINT),\n    p := ZIP(ARRAY[v, 2] AS \"a b\", "
                    "ARRAY[3, v] AS c)\nSELECT\n    s := TRANSFORM(p USING (SELECT ") +
        select + "))\nFOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "TRANSFORM", "TRANSFORM-FIELD-NAME-NOT-VALID",
                                     "the field name \"A B\" is no feature name");
  }
  // A selected UDF, or an alias of one, was refused as a missing builder, with no place: it stands
  // where the function is defined.
  for (const char* select : {"f", "g", "f, y := f(v)"}) {
    const std::string query =
        std::string("WITH\n    v := INPUT(BIGINT),\n    f := UDF(SIGNATURE (p BIGINT) RETURNS "
                    "BIGINT IMPLEMENTED AS DUCKDB SQL (p + 1)),\n    g := f\nSELECT\n    ") +
        select + "\nFOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
    SCOPED_TRACE(query);
    const std::string selected = select == std::string("g") ? "g := f" : "UDF(";
    ts::expect_refused_where_written(query, selected, "UDF-SELECTED-NOT-CALLED",
                                     "is a user-defined function, which has no value to select");
  }
  // A declaration's refusals had no place: they stand at the body or RETURNS type that causes
  // them; a call with no body for the dialect was, on the template emitter, an internal refusal
  // with no place, and lost its place beside an alias call and a macro call on both.
  const struct {
    const char* udf;
    const char* select;
    const char* at;
    const char* code;
    const char* message;
  } udfs[] = {
      {"SIGNATURE (p BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (p + q)", "y := f(v)",
       "(p + q)", "UDF-UNKNOWN-COLUMN", "references column q that is not declared parameters (P)"},
      {"SIGNATURE (p VARCHAR) RETURNS BIGINT IMPLEMENTED AS TRINO SQL (1) IMPLEMENTED AS DUCKDB "
       "SQL (SELECT 1)",
       "y := f(v)", "(SELECT 1)", "UDF-EXPRESSION-NOT-SCALAR", "for dialect DUCKDB"},
      {"SIGNATURE (p BIGINT) RETURNS ROW(a BIGINT) IMPLEMENTED AS DUCKDB SQL ({'a': p})",
       "y := f(v)", "ROW(a", "UDF-SIGNATURE-ROW-RESULT", "cannot return a row"},
      {"SIGNATURE (p BIGINT) RETURNS BIGINT IMPLEMENTED AS TRINO SQL (p)", "v, y := f(v)", "f(v)",
       "UDF-NOT-SUPPORTED-DIALECT",
       "UDF \"F\" has no IMPLEMENTED AS DUCKDB SQL (...) body (implemented: TRINO) when defining "
       "feature Y. Add IMPLEMENTED AS DUCKDB SQL (...) for this backend."},
      {"SIGNATURE (p BIGINT) RETURNS BIGINT IMPLEMENTED AS TRINO SQL (p)",
       "v, y := f(v), z := g(v + 1), w := m(v)", "f(v)", "UDF-NOT-SUPPORTED-DIALECT",
       "when defining feature Y."},
  };
  for (const auto& c : udfs) {
    const std::string query = std::string("WITH\n    v := INPUT(BIGINT),\n    f := UDF(") + c.udf +
                              "),\n    g := f,\n    m := MACRO(v + 1 USING v)\nSELECT\n    " +
                              c.select + "\nFOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, c.at, c.code, c.message);
  }
  // A traversal whose clauses do not match had no place: it stands at the RECURSE feature.
  for (const auto& [traversal, code] :
       {std::pair{"VIA start, other BIND TO node FOLLOW next_node",
                  "RECURSE-VIA-BIND-FOLLOW-MISMATCH"},
        std::pair{"VIA nope BIND TO node FOLLOW next_node", "RECURSE-VIA-FIELD-NOT-IN-SEED_2"},
        std::pair{"VIA start FOLLOW next_node", "RECURSE-INCOMPLETE-TRAVERSAL"}}) {
    const std::string query =
        std::string("WITH\n    node := INPUT(BIGINT),\n    next_node := node + 1,\n    p := "
                    "ROW(node AS start, node AS other).RECURSE(SELECT step[next_node] AS hop ") +
        traversal + " MAX_LEVEL 3)\nSELECT\n    p\nFOR node := BIND_VALUES(ARRAY[1, 2]);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "ROW(node AS start", code, "when defining feature P");
  }
  // An inline extract had no place.
  ts::expect_refused_where_written(
      "SELECT\n    y := EXTERNAL_SQL_QUERY('SELECT 1');", "EXTERNAL_SQL_QUERY",
      "NOT-VALID-FOR-PERSISTENCE",
      "Generated SQL cannot inline EXTERNAL_SQL_* or EXTERNAL_VIEW_* extracts directly");
  // A second prepared statement was refused as a broken invariant, with no place.
  ts::expect_refused_where_written(
      "WITH\n    v := INPUT(BIGINT),\n    w := v + 1,\n    p := PREPARED_STATEMENT(w USING v),\n"
      "    q := PREPARED_STATEMENT(w USING v)\nSELECT\n    p, q;",
      "PREPARED_STATEMENT(w USING v)\nSELECT", "TOO_MANY_PREPARED_STATEMENTS",
      "There should be only one stored procedure in the DAG");
  // Two inputs of a statement that end in one name part would be replaced by one parameter, and
  // read the same value: refused at the second.
  ts::expect_refused_where_written(
      "WITH\n    tv.a.v := INPUT(BIGINT),\n    tv.b.v := INPUT(BIGINT),\n    w := tv.a.v - "
      "tv.b.v,\n    p := PREPARED_STATEMENT(w USING tv.a.v, tv.b.v)\nSELECT\n    p;",
      "tv.b.v)\nSELECT", "PREPARED-STATEMENT-INPUTS-SHARE-PARAMETER",
      "reads its inputs TV.A.V and TV.B.V from one parameter");
  // A name bound twice had no place: it stands at the binding that binds it again.
  ts::expect_refused_where_written(
      "WITH\n    v := INPUT(BIGINT)\nSELECT\n    v\nFOR v := BIND_VALUE(NULL::BIGINT),\n"
      "    v := BIND_VALUE(2);",
      "BIND_VALUE(2)", "DUPLICATE-BINDING-DEFINITION",
      "Feature binding 'V' is defined multiple times in the statement.");
  // A missing name written through an alias had no place.
  for (const char* select : {"_A.nosuch", "y := _A.nosuch + 1"}) {
    const std::string query = std::string("USE TV.A AS _A;\nSELECT\n    ") + select + ";";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "_A.nosuch", "REGISTRY-FEATURE-MISSING",
                                     "Feature 'TV.A.NOSUCH' is not defined in this query");
  }
  // An empty column name had no place on the template emitter.
  ts::expect_refused_where_written(
      "WITH\n    v := INPUT(VARCHAR)\nSELECT\n    v\nFOR v := BIND_COLUMNS(\"\" FROM SQL(SELECT "
      "NULL::VARCHAR AS v));",
      "BIND_COLUMNS", "SQL-IDENTIFIER-EMPTY",
      "An empty name cannot be written as an identifier in DUCKDB.");
  // A single value is a binding of one row: bound beside an array binding of the same name, it
  // was refused as a broken invariant of the types.
  for (const auto& [bindings, again] :
       {std::pair{"v := BIND_VALUES(ARRAY[1, NULL::BIGINT]),\n    v := BIND_VALUE(2)",
                  "BIND_VALUE("},
        std::pair{"v := BIND_VALUE(2),\n    v := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
                  "BIND_VALUES"}}) {
    const std::string query =
        std::string("WITH\n    v := INPUT(BIGINT)\nSELECT\n    v\nFOR\n    ") + bindings + ";";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(
        query, again, "DUPLICATE-BINDING-DEFINITION",
        "Feature binding 'V' is defined multiple times in the statement.");
  }
  // Rows of more or fewer values than the features bound were refused as a broken invariant with
  // no place, or failed in the template or the database.
  for (const auto& [row, held] : {std::pair{"ROW(1, 2, 3)", "3"}, std::pair{"ROW(1)", "1"}}) {
    const std::string query =
        std::string("WITH\n    v := INPUT(BIGINT),\n    w := INPUT(BIGINT)\nSELECT\n    v, w\nFOR "
                    "(v, w) := BIND_VALUES(ARRAY[") +
        row + "]);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(
        query, "BIND_VALUES", "BIND-FIELD-COUNT-MISMATCH",
        std::string("BIND_VALUES() binds 2 features, one to each value of a row, but its rows "
                    "hold ") +
            held + " when defining unnamed feature");
  }
  // Named columns pair with the bound features by position: one too few was refused as a broken
  // invariant with no place by the syntax-tree emitter and by the database on the template's SQL,
  // one too many by the database on both.
  for (const auto& [binding, message] :
       {std::pair{"(v, w) := BIND_COLUMNS(v FROM SQL(SELECT 1 AS v))",
                  "BIND_COLUMNS() binds 2 features, one to each named column, but names 1 column "
                  "when defining unnamed feature"},
        std::pair{"v := BIND_COLUMNS(v, w FROM CSV(v,w\n1,2))",
                  "BIND_COLUMNS() binds 1 feature, one to each named column, but names 2 "
                  "columns when defining unnamed feature"}}) {
    const std::string query =
        std::string("WITH\n    v := INPUT(BIGINT),\n    w := INPUT(BIGINT)\nSELECT\n    v\nFOR ") +
        binding + ";";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "BIND_COLUMNS", "BIND-FIELD-COUNT-MISMATCH", message);
  }
  // An array of scalars gives one column, so the second feature had none and the database
  // refused the query.
  for (const char* array : {"ARRAY[1, 2]", "ARRAY[1, NULL::BIGINT]"}) {
    const std::string query =
        std::string("WITH\n    v := INPUT(BIGINT),\n    w := INPUT(BIGINT)\nSELECT\n    v, w\nFOR "
                    "(v, w) := BIND_VALUES(") +
        array + ");";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "BIND_VALUES", "BOUND-FEATURE-WRONG-TYPE",
                                     "BIND_VALUES() binds 2 features, one to each value of a row, "
                                     "but its elements are BIGINT, not rows, when defining "
                                     "unnamed feature");
  }
  // Empty double quotes name no feature: defined, the name was refused with no place; read or
  // bound, as a broken invariant.
  const struct {
    const char* query;
    const char* code;
    const char* message;
  } empty_names[] = {
      {"SELECT\n    \"\" := 1;", "INVALID-FEATURE-DEFINITION",
       "Invalid definition of feature '': a feature needs a name"},
      {"SELECT\n    1 AS \"\";", "INVALID-FEATURE-DEFINITION",
       "Invalid definition of feature '': a feature needs a name"},
      {"WITH\n    v := INPUT(BIGINT)\nSELECT\n    y := \"\" + v\nFOR v := BIND_VALUES(ARRAY[1, "
       "NULL::BIGINT]);",
       "INVALID-FEATURE-NAME",
       "The name \"\" is not a valid feature name: a feature needs a name."},
      {"WITH\n    v := INPUT(BIGINT),\n    w := INPUT(BIGINT)\nSELECT\n    v, w\nFOR (w, \"\") := "
       "BIND_VALUES(ARRAY[ROW(1, 2)]);",
       "INVALID-FEATURE-NAME",
       "The name \"\" is not a valid feature name: a feature needs a name."},
  };
  for (const auto& c : empty_names) {
    SCOPED_TRACE(c.query);
    ts::expect_refused_where_written(c.query, "\"\"", c.code, c.message);
  }
  // A selected dotted name whose bare suffix is a local feature was refused as a broken
  // invariant, with no place: it names no feature of the request or the registry.
  for (const char* select : {"tv.v", "v, tv.v"}) {
    const std::string query = std::string("WITH\n    v := INPUT(BIGINT)\nSELECT\n    ") + select +
                              "\nFOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "tv.v", "REGISTRY-FEATURE-MISSING",
                                     "Feature 'TV.V' is not defined in this query");
  }
  ts::expect_refused_where_written(
      "WITH\n    b := ROW(1 AS k),\n    v := INPUT(BIGINT#p)\nSELECT\n    x := EXTEND(b WITH "
      "SUM(v) "
      "AS s ON BASE[k] = v)\nFOR NESTED v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
      "EXTEND", "EXTEND-ON-NO-OUTER-KEY", "requires an outer grain key");
  // A filter or a sort on an aggregate of another grain than the selected ones had no place: it
  // stands at the WHERE, and at the aggregate an ORDER BY names.
  for (const auto& [clause, at] :
       {std::pair{"WHERE c > 1", "c > 1"}, std::pair{"ORDER BY c", "COUNT(x) GROUP BY j"}}) {
    const std::string query =
        std::string("WITH\n    x := INPUT(BIGINT),\n    k := INPUT(VARCHAR),\n    j := "
                    "INPUT(BIGINT),\n    s := SUM(x) GROUP BY k,\n    c := COUNT(x) GROUP BY "
                    "j\nSELECT\n    k, s\nFOR (x, k, j) := BIND_VALUES(ARRAY[ROW(1, 'a', 1), "
                    "ROW(NULL::BIGINT, 'b', 2)])\n") +
        clause + ";";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, at, "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
                                     "at grain J while other presentation features use grain K.");
  }
  // A star in the SELECT list had no place.
  ts::expect_refused_where_written("WITH\n    v := INPUT(BIGINT)\nSELECT\n    v, *\nFOR v := "
                                   "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
                                   "*", "SELECT-STAR-NOT-SUPPORTED", "SELECT * is not supported");
  // A name the SELECT list repeats had no place: it stands where it is written again.
  ts::expect_refused_where_written(
      "WITH\n    v := INPUT(BIGINT)\nSELECT\n    v, w := v + 1, V\nFOR v := "
      "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
      "V\nFOR", "DUPLICATE-FEATURE-IN-OUTPUT",
      "Each returned feature name may appear only once in the SELECT list; duplicate 'V'.");
  // A sign of a name nothing defines, among a binding's values, was refused as a broken invariant.
  ts::expect_refused_where_written(
      "WITH\n    v := INPUT(BIGINT)\nSELECT\n    v\nFOR v := BIND_VALUES(ARRAY[1, -nosuch]);",
      "-nosuch", "UNARY-OPERAND-NOT-NUMERIC",
      "Unary minus (-) requires a numeric or INTERVAL operand when defining unnamed feature "
      "defined with -NOSUCH; got UNKNOWN.");
}

TEST_F(ErrorPlaces, InOverAnUnlistedTypeNamesTheTypesThatFit) {
  // DECIMAL and DOUBLE have no membership signature; the refusal must not read as if any T fit.
  constexpr const char* kFits =
      "IN (ARRAY<T>) -> BOOLEAN with T in [BIGINT, VARCHAR, BOOLEAN, DATE, TIMESTAMP, ROW, "
      "ARRAY<BIGINT>, ARRAY<ROW>].";
  for (const char* select : {"d IN (1.5, 2.5)", "f NOT IN (1.5e0)", "d IN (d, 2.5)"}) {
    const std::string query =
        std::string("WITH\n    d := INPUT(DECIMAL(10, 2)),\n    f := INPUT(DOUBLE)\nSELECT\n"
                    "    y := ") +
        select +
        "\nFOR (d, f) := BIND_VALUES(ARRAY[ROW(1.5, 1.5e0), ROW(NULL::DECIMAL(10, 2), "
        "NULL::DOUBLE)])\n;";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, select, "FUNCTION-SIGNATURE-UNKNOWN_2", kFits);
  }
}

// The precision of a floating-point comparison is fixed when the query compiles: anything but an
// integer literal is refused as a precision outside the range, at the call, rather than failing
// without a place while it is read as a number.
TEST_F(ErrorPlaces, APrecisionThatIsNoIntegerLiteralIsRefusedAtTheComparison) {
  struct Case {
    const char* select;
    const char* code;
    const char* got;
  };
  const Case cases[] = {
      {"EQUALS(d, d, a)", "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE",
       "; got an expression that is not an integer literal."},
      {"LESS_THAN(d, d, 1.5)", "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE", "; got 1.5."},
      {"EQUALS(d, d, 'x')", "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE", "; got 'x'."},
      {"EQUALS(d, d, NULL::BIGINT)", "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE",
       "; got an expression that is not an integer literal."},
      {"EQUALS(d, d, 2 + 1)", "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE",
       "; got an expression that is not an integer literal."},
      {"EQUALS(d, d, 16)", "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE", "; got 16."},
      {"BETWEEN(d, d, d, a)", "COMPARISON-BETWEEN-DIGITS-OUT-OF-RANGE",
       "; got an expression that is not an integer literal."},
  };
  for (const Case& c : cases) {
    const std::string query =
        std::string("WITH\n    d := INPUT(DOUBLE),\n    a := INPUT(BIGINT)\nSELECT\n    y := ") +
        c.select +
        "\nFOR (d, a) := BIND_VALUES(ARRAY[ROW(1.5e0, 3), ROW(NULL::DOUBLE, NULL::BIGINT)])\n;";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(
        query, c.select, c.code,
        std::string("must be a BIGINT between 0 and 15 when defining feature Y") + c.got);
  }
}

// A column bound to a feature that computes its value is refused at the binding, whatever the
// source: CSV and TSV columns have no type but the feature's, and an SQL source would replace the
// value unseen. An INPUT bound beside it changes nothing; bound values are refused alike.
TEST_F(ErrorPlaces, AColumnBoundToAComputedFeatureStandsAtTheBinding) {
  const std::string head = "WITH\n    x := INPUT(BIGINT),\n    y := x + 1\nSELECT\n    x, y\nFOR\n"
                           "    (x, y) := ";
  const char* sources[] = {
      "BIND_COLUMNS(x, y FROM CSV(x,y\n1,2 /* inside */\n,\n))",
      "BIND_COLUMNS(x, y FROM TSV(x\ty\n1\t2\n))",
      R"(BIND_COLUMNS(x, y FROM JSON([{"x": 1, "y": 2}, {"x": null, "y": null}])))",
      "BIND_COLUMNS(x, y FROM SQL(SELECT 1 AS x, 2 AS y /* inside */))",
      "BIND_VALUES(ARRAY[ROW(1, 2), ROW(NULL::BIGINT, NULL::BIGINT)])",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    ts::expect_refused_where_written(head + source + ";", "BIND_", "BOUND-FEATURE-NOT-INPUT",
                                     "Feature 'Y' is bound but not defined as INPUT. When binding "
                                     "an intermediary feature, you must explicitly define it as "
                                     "an INPUT. Add this definition: Y := INPUT(");
  }
  // Bound to INPUTs, the sources give their rows: the comment marker is text of the CSV, a JSON
  // null is NULL.
  const std::string inputs = "WITH\n    x := INPUT(BIGINT),\n    z := INPUT(VARCHAR),\n"
                             "    y := x + 1\nSELECT\n    x, y, z\nFOR\n    (x, z) := ";
  EXPECT_EQ(
      ts::rows_on_both_emitters(inputs + "BIND_COLUMNS(x, z FROM CSV(x,z\n1,2 /* inside */\n));",
                                "q.X, q.Y, q.Z", {"none", "flat_collapsed_opt"}),
      (std::vector<std::string>{"1|2|2 /* inside */"}));
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          inputs + R"(BIND_COLUMNS(x, z FROM JSON([{"x": 1, "z": "a"}, {"x": null, "z": null}]));)",
          "q.X, q.Y, q.Z", {"none", "flat_collapsed_opt"}),
      (std::vector<std::string>{"1|2|a", "NULL|NULL|NULL"}));
}

} // namespace
} // namespace tarnvale::translator
