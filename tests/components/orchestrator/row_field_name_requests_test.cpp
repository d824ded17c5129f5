// Row field names are user text: a reserved word, a text holding ")", "'", '"', ";" or a space, a
// mixed-case word, letters outside ASCII. Every form that writes such a name into SQL must write
// it so that the SQL says what it says with a plain name: DuckDB gives the same rows, the Trino,
// BigQuery and serving SQL reads back into the same tree once the names are exchanged, and
// FORMAT writes a text that formats to itself and gives the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/exceptions.h"
#include "shared/sql_words.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

// The two field names of a request: as the request spells them, and as the row's type names
// them (lower-cased, letters outside ASCII included, and spelt exactly otherwise). Reserved words
// and mixed case can also name features.
struct FieldNames {
  const char* label;
  const char* a;
  const char* b;
  const char* a_sql;
  const char* b_sql;
  bool feature_names;
};

constexpr FieldNames kPlain = {"plain", "fa", "fb", "fa", "fb", true};
constexpr FieldNames kAwkward[] = {
    {"reserved words", "\"order\"", "\"select\"", "order", "select", true},
    {"closing parenthesis and semicolon", "\"a) AS t; DROP\"", "\"semi;colon\"", "a) as t; drop",
     "semi;colon", false},
    {"quotes and space", "\"it's\"", "\"q\"\"x y\"", "it's", "q\"x y", false},
    {"mixed case", "\"MixedCase\"", "\"Other\"", "mixedcase", "other", true},
    // Ä has another lower-case letter, which the database does not match case-blind; ß turns into
    // SS when upper-cased, which lower-cases back to ss.
    {"letters outside ASCII", "\"Ärger\"", "\"größe\"", "ärger", "größe", false},
    {"names of built-in constants", "\"empty\"", "\"pi\"", "empty", "pi", true},
};

// A request with the field names left as {A} and {B}; `columns` reads its outputs on DuckDB.
// Where the fields become features of a query of their own (TRANSFORM, EXTEND ON, RECURSE), a
// name that no feature can have is refused with a coded error.
struct Form {
  const char* label;
  const char* request;
  const char* columns;
  bool fields_are_features = false;
};

const Form kForms[] = {
    {"UNNEST", "SELECT U := UNNEST(ARRAY[ROW(1 AS {A}, 'x' AS {B}), ROW(2 AS {A}, 'y' AS {B})])",
     "to_json(q.U)"},
    {"TRANSFORM grouping rows",
     "WITH P := ZIP(ARRAY[30, 12, 8] AS {A}, ARRAY['b', 'g', 'b'] AS {B})\n"
     "SELECT S := TRANSFORM(P USING (SELECT {B}, T := SUM({A}) GROUP BY {B} ORDER BY T DESC))",
     "to_json(q.S)", true},
    {"TRANSFORM as a correlated query",
     "WITH P := ZIP(ARRAY[30, 12, 8] AS {A}, ARRAY['b', 'g', 'b'] AS {B})\n"
     "SELECT S := TRANSFORM(P USING (SELECT {B}, T := SUM({A}) GROUP BY {B} ORDER BY T DESC) "
     "WITH (METHOD = 'CORRELATED'))",
     "to_json(q.S)", true},
    {"TRANSFORM keeping rows",
     "WITH P := ZIP(ARRAY[30, 12, 8] AS {A}, ARRAY['b', 'g', 'b'] AS {B})\n"
     "SELECT S := TRANSFORM(P USING (SELECT {A}, {B} WHERE {A} > 10))",
     "to_json(q.S)", true},
    {"field read", "WITH R := ROW(1 AS {A}, 'x' AS {B}) SELECT V := R[{A}], W := R[{B}]",
     "q.V, q.W"},
    {"fields read and renamed",
     "WITH R := ROW(1 AS {A}, 'x' AS {B}), A := ARRAY[R, ROW(2 AS {A}, 'y' AS {B})]\n"
     "SELECT V := R[{B} AS {A}, {A} AS {B}], W := A[{B}], X := A[{B}, {A}]",
     "to_json(q.V), to_json(q.W), to_json(q.X)"},
    {"EXTEND VIA a field",
     "WITH t := INPUT(VARCHAR), badge := CONCAT('[', UPPER(t), ']')\n"
     "SELECT C := EXTEND(ROW('vip' AS {A}) WITH badge AS {B} VIA {A} BIND TO t)",
     "to_json(q.C)"},
    {"EXTEND ON an aggregate",
     "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS {A}),\n"
     "    user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase)\n"
     "SELECT order_id, EX := EXTEND(base WITH SUM(amount) AS {B} ON BASE[{A}] = user_id)\n"
     "FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]),\n"
     "    NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, 1)])",
     "q.ORDER_ID, to_json(q.EX)", true},
    {"ARRAY_MERGE by position",
     "WITH L := ARRAY[ROW(1 AS {A}), ROW(2 AS {A})], R := ARRAY[ROW('x' AS {B})]\n"
     "SELECT M := ARRAY_MERGE(L, R)",
     "to_json(q.M)"},
    {"ARRAY_MERGE VIA a field",
     "WITH L := ARRAY[ROW(1 AS {A}, 'p' AS {B}), ROW(2 AS {A}, 'q' AS {B})],\n"
     "    R := ARRAY[ROW(2 AS {A}, TRUE AS c)]\n"
     "SELECT M := ARRAY_MERGE(L, R VIA {A})",
     "to_json(q.M)"},
    {"MERGE of rows", "SELECT M := MERGE(ROW(1 AS {A}), ROW('x' AS {B}))", "to_json(q.M)"},
    {"CARRY", "SELECT C := CARRY(99 AS {B} INTO ARRAY[ROW(1 AS {A}), ROW(2 AS {A})])",
     "to_json(q.C)"},
    {"BIND over rows",
     "WITH k := INPUT(BIGINT), v := INPUT(VARCHAR) SELECT k, v\n"
     "FOR (k, v) := BIND_VALUES(ARRAY[ROW(1 AS {A}, 'x' AS {B}), ROW(2 AS {A}, 'y' AS {B})])",
     "q.K, q.V"},
    {"ARRAY_ENUMERATE_FLATTEN",
     "SELECT N := ARRAY_ENUMERATE_FLATTEN(ARRAY[ROW(10 AS {A}, 'a' AS {B}), "
     "ROW(20 AS {A}, 'b' AS {B})])",
     "to_json(q.N)"},
    {"UNWRAP",
     "SELECT U := UNWRAP(ZIP(ARRAY[4, 5] AS {A})), V := UNWRAP(ROW(6 AS {B})), "
     "W := UNWRAP_ONE(ZIP(ARRAY[7, 8] AS {A}))",
     "to_json(q.U), q.V, q.W"},
    {"ZIP", "SELECT Z := ZIP(ARRAY[1, 2] AS {A}, ARRAY['a'] AS {B})", "to_json(q.Z)"},
    {"INDEX by a field",
     "WITH A := ARRAY[ROW(1 AS {A}, 'a' AS {B}), ROW(2 AS {A}, 'b' AS {B}), ROW(2 AS {A}, 'c' AS "
     "{B})],\n"
     "    IU := INDEX_UNIQUE(A BY {A}), IM := INDEX_MULTI(A BY {A})\n"
     "SELECT U := ELEMENT_AT_KEY(IU, 2), M := ELEMENTS_AT_KEY(IM, 2)",
     "to_json(q.U), to_json(q.M)"},
    {"ARRAY_CONCAT DEDUPLICATE ON",
     "SELECT C := ARRAY_CONCAT(ZIP(ARRAY[1, 2] AS {A}, ARRAY['a', 'b'] AS {B}), "
     "ZIP(ARRAY[1] AS {A}, ARRAY['c'] AS {B}) DEDUPLICATE ON {A})",
     "to_json(q.C)"},
    {"CAST of an array of rows",
     "SELECT C := CAST(ZIP(ARRAY[1, 2] AS {A}, ARRAY['a', 'b'] AS {B}) AS "
     "ARRAY(ROW({B} BIGINT, {A} VARCHAR)))",
     "to_json(q.C)"},
    {"CAST to a row type",
     "SELECT C := CAST(ROW(1 AS {A}, 'x' AS {B}) AS ROW({B} BIGINT, {A} VARCHAR))", "to_json(q.C)"},
    {"RECURSE", "SELECT W := ROW(1 AS {A}).RECURSE(SELECT prev[{A}] * 2 AS {A} MAX_LEVEL 3)",
     "to_json(q.W)", true},
    // Bound values with a NULL row, which DuckDB cannot fold away.
    {"ROW and field reads of bound values",
     "WITH v := INPUT(BIGINT), r := ROW(v AS {A}, v + 1 AS {B}), a := r[{A}], b := r[{B}]\n"
     "SELECT v, r, a, b FOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
     "q.V, to_json(q.R), q.A, q.B"},
    {"array forms of bound values",
     "WITH v := INPUT(BIGINT), z := ZIP(ARRAY[v, v + 1] AS {A}, ARRAY['p', NULL::VARCHAR] AS "
     "{B}),\n"
     "    i := ELEMENT_AT_KEY(INDEX_UNIQUE(z BY {A}), 2), u := UNWRAP(ZIP(ARRAY[v, v + 1] AS "
     "{A})),\n"
     "    m := ARRAY_MERGE(z, ZIP(ARRAY[v] AS c)), c := CARRY(v AS c INTO z),\n"
     "    d := ARRAY_CONCAT(z, ZIP(ARRAY[v] AS {A}, ARRAY['q'] AS {B}) DEDUPLICATE ON {A})\n"
     "SELECT v, z, i, u, m, c, d FOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
     "q.V, to_json(q.Z), to_json(q.I), to_json(q.U), to_json(q.M), to_json(q.C), to_json(q.D)"},
    {"EXTEND VIA a field of bound values",
     "WITH t := INPUT(VARCHAR), badge := CONCAT('[', UPPER(t), ']')\n"
     "SELECT t, C := EXTEND(ROW(t AS {A}) WITH badge AS {B} VIA {A} BIND TO t)\n"
     "FOR t := BIND_VALUES(ARRAY['vip', NULL::VARCHAR])",
     "q.T, to_json(q.C)"},
};

// The codes of the refusals of a name that cannot be a feature's (a RECURSE body's own query
// tells it as INVALID-FEATURE-NAME).
constexpr std::string_view kFeatureNameRefusals[] = {
    "INVALID-FEATURE-NAME-NOT-VALID", "INVALID-FEATURE-NAME", "EXTEND-ON-BASE-FIELD-NOT-FOUND",
    "TRANSFORM-FIELD-NAME-NOT-VALID"};

// Runs one request of `form` with `names`; false when it failed, which is a test failure unless
// it is the refusal the form gives names no feature can have.
template <class F> bool ran(const Form& form, const FieldNames& names, F&& run) {
  const auto refused = [&](const std::string& code, const char* what) {
    const bool expected =
        form.fields_are_features && !names.feature_names &&
        std::find(std::begin(kFeatureNameRefusals), std::end(kFeatureNameRefusals), code) !=
            std::end(kFeatureNameRefusals);
    if (!expected)
      ADD_FAILURE() << what;
  };
  try {
    run();
    return true;
  } catch (const shared::UserException& e) {
    refused(e.code, e.what());
  } catch (const shared::ApplicationException& e) {
    refused(e.code, e.what());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  return false;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string with_names(const Form& form, const FieldNames& names) {
  return replace_all(replace_all(form.request, "{A}", names.a), "{B}", names.b);
}

bool bare_word(std::string_view text) {
  static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  return std::regex_match(text.begin(), text.end(), word) && !shared::is_reserved_sql_word(text);
}

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// The tree of `sql`, written in its dialect, with the awkward names of `to_plain` (lower case) put
// back to the plain ones, in identifiers and in string literals alike, and every other name
// (generated ones, which follow the requests' texts) renamed in the order of its first use;
// identifiers unquoted. Two queries that say the same thing but for the field names give the same
// text.
std::string normalised(const std::string& sql, const std::string& dialect,
                       const std::map<std::string, std::string>& to_plain,
                       std::vector<std::string>* unquoted) {
  const sqltree::NodePtr tree = sqltree::parse_one(sql, dialect);
  const auto plain_of = [&](const std::string& text) -> std::optional<std::string> {
    const std::string lower = value::str_lower(text);
    if (auto it = to_plain.find(lower); it != to_plain.end())
      return it->second;
    if (lower == kPlain.a_sql || lower == kPlain.b_sql)
      return lower;
    return std::nullopt;
  };
  std::map<std::string, std::string> renamed;
  for (const sqltree::NodePtr& node : tree->walk(false)) {
    if (node->is(sqltree::Kind::Identifier)) {
      const std::string text = node->text("this");
      std::optional<std::string> name = plain_of(text);
      if (name && !node->flag("quoted") && unquoted && !bare_word(text))
        unquoted->push_back(text);
      if (!name)
        name = renamed.try_emplace(value::str_lower(text), "n" + std::to_string(renamed.size()))
                   .first->second;
      node->set("this", *name);
      node->set("quoted", false);
    } else if (node->is(sqltree::Kind::Literal) && node->is_string()) {
      if (const auto plain = plain_of(node->text("this")))
        node->set("this", *plain);
      // A run-time stop names the place of its call, which longer names move along the line.
      static const std::regex kPlace(R"( \(line \d+, column \d+\)\.$)");
      node->set("this", std::regex_replace(node->text("this"), kPlace, " (line L, column C)."));
    }
  }
  return tree->sql(dialect);
}

class RowFieldNameRequests : public ts::CatalogueRequestTest {};

// The rows of `columns` over the request's DuckDB SQL, sorted.
std::vector<std::string> duckdb_rows(const Form& form, const FieldNames& names, SqlEmitter emitter,
                                     const std::string& level) {
  const std::string sql =
      ts::compile_request(with_names(form, names), LanguageEnum::DUCKDB, emitter, level);
  return ts::duckdb_rows("SELECT " + std::string(form.columns) + " FROM (" + sql +
                         ") AS q ORDER BY ALL");
}

// DuckDB runs the SQL of both emitters: the rows are those of plain names, the output names
// the awkward ones.
TEST_F(RowFieldNameRequests, DuckDbGivesTheRowsOfPlainNames) {
  for (const Form& form : kForms)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const std::string level : {"default", "flat_collapsed_opt"}) {
        SCOPED_TRACE(std::string(form.label) + ", " +
                     (emitter == SqlEmitter::JINJA ? "template" : "syntax-tree") +
                     " emitter, optimisation " + level);
        std::vector<std::string> plain;
        try {
          plain = duckdb_rows(form, kPlain, emitter, level);
        } catch (const shared::UserException&) {
          // A form the emitter refuses for plain names too.
          for (const FieldNames& names : kAwkward)
            EXPECT_THROW(duckdb_rows(form, names, emitter, level), shared::UserException);
          continue;
        }
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(plain.front().starts_with("error: ")) << plain.front();
        for (const FieldNames& names : kAwkward) {
          SCOPED_TRACE(names.label);
          std::vector<std::string> expected;
          for (std::string row : plain) {
            row = replace_all(row, "\"fa\":", json_text(names.a_sql) + ":");
            expected.push_back(replace_all(row, "\"fb\":", json_text(names.b_sql) + ":"));
          }
          std::vector<std::string> got;
          if (ran(form, names, [&] { got = duckdb_rows(form, names, emitter, level); })) {
            EXPECT_EQ(got, expected);
          }
        }
      }
}

// Trino, BigQuery and the serving dialect: the SQL of both emitters reads back in its dialect,
// quotes every awkward name it writes as a name, and is the SQL of plain names but for them.
TEST_F(RowFieldNameRequests, OtherDialectsSayWhatPlainNamesSay) {
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    const std::string dialect = sqlg::sqlglot_dialect_name(language);
    SCOPED_TRACE(dialect);
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.label);
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
        std::string plain_sql;
        try {
          plain_sql = ts::compile_request(with_names(form, kPlain), language, emitter);
        } catch (const std::exception&) {
          // A form the dialect refuses for plain names too.
          for (const FieldNames& names : kAwkward)
            EXPECT_ANY_THROW(ts::compile_request(with_names(form, names), language, emitter));
          continue;
        }
        const std::string plain = normalised(plain_sql, dialect, {}, nullptr);
        for (const FieldNames& names : kAwkward) {
          SCOPED_TRACE(names.label);
          std::string sql;
          if (!ran(form, names,
                   [&] { sql = ts::compile_request(with_names(form, names), language, emitter); }))
            continue;
          std::vector<std::string> unquoted;
          std::string got;
          try {
            got = normalised(sql, dialect, {{names.a_sql, "fa"}, {names.b_sql, "fb"}}, &unquoted);
          } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << sql;
            continue;
          }
          EXPECT_EQ(got, plain) << sql;
          EXPECT_TRUE(unquoted.empty()) << (unquoted.empty() ? "" : unquoted.front()) << "\n"
                                        << sql;
        }
      }
    }
  }
}

// The text FORMAT writes for a request.
std::string formatted(const std::string& request) {
  const std::vector<std::string> rows = ts::duckdb_rows(
      ts::compile_request("FORMAT " + request, LanguageEnum::DUCKDB, SqlEmitter::JINJA));
  return rows.size() == 1 ? rows.front() : "(" + std::to_string(rows.size()) + " rows)";
}

// FORMAT writes each name so that the parser reads it back: formatting the formatted text gives
// it again, and it runs to the request's rows.
TEST_F(RowFieldNameRequests, FormatWritesTheNamesBack) {
  for (const Form& form : kForms) {
    try {
      duckdb_rows(form, kPlain, SqlEmitter::SQLGLOT, "default");
    } catch (const shared::UserException&) {
      continue; // a form DuckDB refuses for plain names too
    }
    for (const FieldNames& names : kAwkward) {
      SCOPED_TRACE(std::string(form.label) + ", " + names.label);
      std::vector<std::string> rows;
      if (!ran(form, names,
               [&] { rows = duckdb_rows(form, names, SqlEmitter::SQLGLOT, "default"); }))
        continue;
      const std::string once = formatted(with_names(form, names));
      EXPECT_EQ(formatted(once), once);
      const std::string sql = ts::compile_request(once, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
      EXPECT_EQ(ts::duckdb_rows("SELECT " + std::string(form.columns) + " FROM (" + sql +
                                ") AS q ORDER BY ALL"),
                rows)
          << once;
    }
  }
}

// BigQuery, on the reference evaluator, reads back the fields it builds under each name, of a
// NULL row too; one input bound at a time, as BigQuery binds no array of rows.
TEST_F(RowFieldNameRequests, BigQueryReadsTheFieldsItBuilds) {
  const Form form = {"field reads",
                     "WITH v := INPUT(BIGINT), r := ROW(v AS {A}, CAST(v AS VARCHAR) AS {B}),\n"
                     "    z := ZIP(ARRAY[v, 2] AS {A}, ARRAY['p', 'q'] AS {B}),\n"
                     "    a := r[{A}], b := r[{B}], u := UNWRAP_ONE(ZIP(ARRAY[v] AS {A})),\n"
                     "    m := MERGE(ROW(v AS {A}), ROW('x' AS {B}))[{B}],\n"
                     "    c := CAST(r AS ROW({B} BIGINT, {A} VARCHAR))[{A}],\n"
                     "    k := ARRAY_JOIN(ARRAY_CONCAT(z, z DEDUPLICATE ON {A})[{B}], ',')\n"
                     "SELECT v, a, b, u, m, c, k FOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
                     ""};
  std::vector<ts::RequestRowsCase> cases;
  for (const FieldNames& names : kAwkward)
    cases.push_back({with_names(form, names),
                     {"V", "A", "B", "U", "M", "C", "K"},
                     {"1|1|1|1|x|1|p,q", "NULL|NULL|NULL|NULL|x|NULL|p,q"}});
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// Quoted column names of a bound source and of an external one, outside ASCII or holding quotes:
// the columns are read under their exact names, the external source's row names its fields so,
// and FORMAT writes them back.
TEST_F(RowFieldNameRequests, SourceColumnsKeepTheirNames) {
  struct Case {
    const char* request;
    const char* columns;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"WITH v := INPUT(VARCHAR), w := INPUT(BIGINT) SELECT v, w\n"
       "FOR (v, w) := BIND_COLUMNS(\"Ärger\", \"it's\" FROM SQL(\n"
       "    SELECT 'a' AS \"Ärger\", 1 AS \"it's\" UNION ALL SELECT NULL, NULL));",
       "q.V, q.W",
       {"a|1", "NULL|NULL"}},
      {"WITH k := INPUT(BIGINT),\n"
       "    t := EXTERNAL_COLUMNS(\"Ärger\" BIGINT BIND TO k, \"it's\" BIGINT, \"q\"\"d\" "
       "VARCHAR,\n"
       "        \"größe\" BIGINT FROM SQL(SELECT 1 AS \"Ärger\", 10 AS \"it's\", 'x' AS "
       "\"q\"\"d\",\n"
       "        7 AS \"größe\" UNION ALL SELECT 2, NULL, NULL, NULL))\n"
       "SELECT k, a := t[\"it's\"], b := t[\"q\"\"d\"], c := t[\"größe\"], r := t\n"
       "FOR k := BIND_VALUES(ARRAY[1, 2, 3]);",
       "q.K, q.A, q.B, q.C, to_json(q.R)",
       // The whole row holds every declared field, the bound one too.
       {"1|10|x|7|{\"ärger\":1,\"it's\":10,\"q\\\"d\":\"x\",\"größe\":7}",
        "2|NULL|NULL|NULL|{\"ärger\":2,\"it's\":null,\"q\\\"d\":null,\"größe\":null}",
        "3|NULL|NULL|NULL|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ts::rows_on_both_emitters(c.request, c.columns, {"default"}), c.rows);
    const std::string once = formatted(c.request);
    EXPECT_EQ(formatted(once), once);
    EXPECT_EQ(ts::rows_on_both_emitters(once, c.columns, {"default"}), c.rows) << once;
  }
}

// U+0000 is the one character no name and no SQL text of a dialect holds (a text value is written
// with CHR(0) where DuckDB stores it): a row field name, a source's SQL and a UDF's body that hold
// it are refused on both emitters where they are written, never handed to the database cut short
// or raw.
TEST_F(RowFieldNameRequests, NoNameOrSqlTextHoldsTheNulCharacter) {
  const std::string nul(1, '\0');
  struct Case {
    std::string query;
    std::string written; // where the refusal stands
    std::string message;
    std::vector<LanguageEnum> languages; // refused alike on these, both emitters
  };
  const std::vector<LanguageEnum> all = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                         LanguageEnum::BIGQUERY};
  const std::string field = "holds the character U+0000, which no identifier of";
  const std::string text = "holds the character U+0000, which no SQL text of DUCKDB can hold";
  const std::string source_text = "The SQL text of a source holds the character U+0000";
  const std::vector<Case> cases = {
      {"WITH v := INPUT(BIGINT) SELECT r := ROW(v AS \"a" + nul +
           "b\") FOR v := "
           "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "ROW(", field, all},
      {"WITH v := INPUT(BIGINT) SELECT r := CAST(NULL AS ROW<\"a" + nul +
           "b\" BIGINT>), w := v FOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "CAST(", field, all},
      {"WITH v := INPUT(BIGINT), r := ROW(v AS \"a" + nul + "b\") SELECT s := r[\"a" + nul +
           "b\"] FOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "ROW(", field, all},
      {"SELECT x := INPUT(VARCHAR) FOR x := BIND_COLUMNS(x FROM SQL(SELECT 'a" + nul +
           "b' AS x UNION ALL SELECT NULL));",
       "BIND_COLUMNS", source_text, all},
      {"SELECT x := INPUT(VARCHAR) FOR x := BIND_COLUMNS(x FROM SQL(SELECT 'a' AS \"x" + nul +
           "\"));",
       "BIND_COLUMNS", source_text, all},
      {"WITH f := UDF(SIGNATURE (v VARCHAR) RETURNS VARCHAR IMPLEMENTED AS DUCKDB SQL (v || '" +
           nul +
           "')), v := INPUT(VARCHAR) SELECT p := f(v) FOR v := BIND_VALUES(ARRAY['x', "
           "NULL::VARCHAR]);",
       "(v || ",
       text,
       {LanguageEnum::DUCKDB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(value::py_str_repr(c.query));
    ts::expect_refused_where_written(c.query, c.written, "SQL-IDENTIFIER-NUL-CHARACTER", c.message);
    for (const LanguageEnum language : c.languages)
      for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(static_cast<int>(language) * 10 + static_cast<int>(emitter));
        try {
          const std::string sql = ts::compile_request(c.query, language, emitter);
          ADD_FAILURE() << "compiles: " << value::py_str_repr(sql);
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "SQL-IDENTIFIER-NUL-CHARACTER") << e.message;
        }
      }
  }
  // A text value holding the character is a value, not SQL text: it keeps its rows.
  EXPECT_EQ(ts::rows_on_both_emitters("WITH v := INPUT(VARCHAR) SELECT w := v || 'a" + nul +
                                          "b' FOR v := BIND_VALUES(ARRAY['x', NULL::VARCHAR]);",
                                      "length(q.W)", {"default"}),
            (std::vector<std::string>{"4", "NULL"}));
}

} // namespace
} // namespace tarnvale::translator::functions::sql
