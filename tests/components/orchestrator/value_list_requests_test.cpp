// A call whose list of values (COALESCE's values, FORMAT's values, CONCAT's pieces) is empty or
// holds one value: SQL that every back end runs with the same rows, or a coded refusal at the
// call, never SQL the database refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/parser/explicit_call_form.h"
#include "components/translator/functions/sql/string.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "serving_sql_log_support.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator {
namespace {

namespace ts = functions::sql::testing_support;
namespace gsql = tarnvale::testing_support::googlesql;
using shared::LanguageEnum;
using shared::SqlEmitter;
using Rows = std::vector<std::string>;

class ValueLists : public ts::CatalogueRequestTest {};

const char* emitter_name(SqlEmitter emitter) {
  return emitter == SqlEmitter::JINJA ? "template" : "syntax tree";
}

// The calls of every catalogue function that takes a list of values (its last parameter, or the
// values of a variadic form such as COALESCE(...)), made from its first example of each shape:
// the list left out, written empty, and holding the example's first value only; in the variadic
// form, no value and the first one.
std::vector<std::string> short_list_calls() {
  std::map<std::string, std::string> head_of;
  for (const auto& [head, function] : parser::get_operators_that_look_like_functions())
    if (function.ends_with("_FN"))
      head_of.emplace(function, head);
  std::vector<std::string> calls;
  datamodel::FunctionRegistry registry;
  functions::register_catalogue(registry);
  for (const auto& [name, config] : registry.get_all_functions()) {
    const auto head = head_of.find(name);
    const bool last_is_list =
        config->positions && !config->positions->empty() && config->eval_strategy &&
        config->eval_strategy->size() == config->positions->size() &&
        config->eval_strategy->back() == shared::EvalStrategyEnum::DYNAMIC_ARRAY &&
        config->category != shared::FunctionCategoryEnum::CORE__STRUCTURAL;
    if (!last_is_list && head == head_of.end())
      continue;
    // The variadic form's examples are documented with its operator record.
    std::vector<std::shared_ptr<const datamodel::Example>> examples =
        datamodel::examples_of(config->examples);
    for (const auto& [op_name, op] : registry.get_all_operators())
      if (op->linked_functions && std::ranges::count(*op->linked_functions, name))
        for (const auto& example : datamodel::examples_of(op->examples))
          examples.push_back(example);
    bool function_form = false, variadic_form = false;
    for (const auto& example : examples) {
      const auto call = ts::split_call(example->call);
      if (!call)
        continue;
      const std::vector<std::string>& args = call->second;
      if (!function_form && (last_is_list || head != head_of.end()) && call->first == name &&
          args.size() == config->positions->size()) {
        std::string list = args.back();
        if (list.starts_with("ARRAY[") && list.ends_with("]"))
          list = "ARRAY(" + list.substr(6, list.size() - 7) + ")";
        const auto values = ts::split_call(list);
        if (!values || values->first != "ARRAY" || values->second.empty())
          continue;
        std::string start = name + "(";
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
          start += (i ? ", " : "") + args[i];
        const std::string comma = args.size() > 1 ? ", " : "";
        calls.push_back(start + ")");
        calls.push_back(start + comma + "ARRAY())");
        calls.push_back(start + comma + "ARRAY(" + values->second.front() + "))");
        function_form = true;
      } else if (!variadic_form && head != head_of.end() && call->first == head->second) {
        // The separator and the format stand apart from the values they join or fill.
        const std::size_t fixed = name == "CONCAT_WS_FN" || name == "FORMAT_FN" ? 1 : 0;
        if (args.size() <= fixed)
          continue;
        std::string start = head->second + "(";
        for (std::size_t i = 0; i < fixed; ++i)
          start += args[i];
        calls.push_back(start + ")");
        calls.push_back(start + (fixed ? ", " : "") + args[fixed] + ")");
        variadic_form = true;
      }
    }
  }
  return calls;
}

TEST_F(ValueLists, EveryCatalogueListLeftOutEmptyOrOfOneValue) {
  const orchestrator::request_testing::BigQueryLogPause not_kept;
  const std::vector<std::string> calls = short_list_calls();
  EXPECT_GE(calls.size(), 3u * 8);
  struct Pending {
    std::string trace, sql;
    Rows rows;
  };
  std::vector<Pending> bigquery;
  for (const std::string& call : calls) {
    const std::string query = "SELECT y := " + call + ";";
    // The DuckDB answer of the template emitter is the one every other back end must give.
    std::optional<Rows> expected;
    std::string refused;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query + " on DuckDB, " + emitter_name(emitter));
      try {
        const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        const Rows rows = ts::duckdb_rows("SELECT CAST(q.Y AS VARCHAR) FROM (" + sql + ") AS q");
        ASSERT_FALSE(rows.empty());
        EXPECT_FALSE(rows.front().starts_with("error:")) << rows.front() << "\n" << sql;
        EXPECT_TRUE(refused.empty()) << "the other emitter refused with " << refused;
        if (!expected)
          expected = rows;
        EXPECT_EQ(rows, *expected) << sql;
      } catch (const shared::UserException& e) {
        EXPECT_FALSE(e.code.empty());
        EXPECT_TRUE(e.location && !e.location->empty()) << e.code << ": " << e.message;
        EXPECT_FALSE(expected) << "the other emitter compiled; this one refused with " << e.code;
        refused = e.code;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a coded user error: " << e.what();
      }
    }
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string trace = query + " on " + std::string(shared::member_name(language)) +
                                  ", " + emitter_name(emitter);
        SCOPED_TRACE(trace);
        std::string sql;
        try {
          sql = ts::compile_request(query, language, emitter);
        } catch (const shared::UserException& e) {
          // A refusal of the call stands on every back end; a dialect may also lack the function.
          EXPECT_TRUE(!expected || e.code.find("DIALECT") != std::string::npos ||
                      e.code.find("NOT-AVAILABLE") != std::string::npos)
              << e.code << ": " << e.message;
          continue;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "not a coded user error: " << e.what();
          continue;
        }
        if (!expected) {
          ADD_FAILURE() << "DuckDB refused it with " << refused << ", this back end compiles it";
          continue;
        }
        if (language == LanguageEnum::BIGQUERY) {
          bigquery.push_back({trace, "SELECT q.Y FROM (\n" + sql + "\n) AS q", *expected});
          continue;
        }
        // Where DuckDB cannot run a dialect's text (a Trino form the SQL library writes in no
        // DuckDB form or leaves as it is, a function of the serving runtime alone), the
        // dialect's parser reads it.
        std::string duck = sql;
        if (language == LanguageEnum::TRINO) {
          try {
            const std::vector<std::string> read = sqltree::transpile(sql, "trino", "duckdb");
            ASSERT_EQ(read.size(), 1u) << sql;
            duck = read.front();
          } catch (const sqltree::Error&) {
            EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
            continue;
          }
        } else {
          duck = std::regex_replace(duck, std::regex(R"(\bmake_array\()", std::regex::icase),
                                    "list_value(");
        }
        const Rows rows = ts::duckdb_rows("SELECT CAST(q.Y AS VARCHAR) FROM (" + duck + ") AS q");
        if (!rows.empty() && rows.front().starts_with("error: Catalog Error: Scalar Function")) {
          EXPECT_NO_THROW(
              sqltree::parse_one(sql, language == LanguageEnum::TRINO ? "trino" : "datafusion"))
              << sql;
          continue;
        }
        EXPECT_EQ(rows, *expected) << sql;
      }
  }
  std::vector<std::string> texts;
  for (const Pending& p : bigquery)
    texts.push_back(p.sql);
  const auto answers = gsql::rows_of_each(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i], bigquery[i].rows) << bigquery[i].trace << "\n" << bigquery[i].sql;
}

// The short lists that compile read bound columns with a NULL row on every emitter, level and on
// BigQuery: COALESCE of one value is that value, FORMAT fills its placeholders ("%%" takes none),
// a format held in a column is not counted and one held by a feature is read through aliases.
TEST_F(ValueLists, ShortListsReadBoundColumns) {
  const std::string head = "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), f := INPUT(VARCHAR), ";
  const std::string bound = " FOR (k, s, f) := BIND_VALUES(ARRAY[ROW(1, 'a', 'x=%s'), ROW(2, "
                            "NULL::VARCHAR, NULL::VARCHAR)]);";
  const std::vector<ts::RequestRowsCase> cases = {
      {head + "c := COALESCE(s), n := LENGTH(c) SELECT k, c, n" + bound,
       {"K", "C", "N"},
       {"1|a|1", "2|NULL|NULL"}},
      {head + "c := FORMAT('%s%%', s), p := PRINTF('100%%'), n := LENGTH(c) SELECT k, c, p, n" +
           bound,
       {"K", "C", "P", "N"},
       {"1|a%|100%|2", "2|NULL|100%|NULL"}},
      {head + "c := FORMAT(f, s), u := FORMAT_FN('[%s]', ARRAY(c)) SELECT k, u" + bound,
       {"K", "U"},
       {"1|[x=a]", "2|NULL"}},
      {head + "t := '<%s|%d>', w := t, c := FORMAT(w, s, k) SELECT k, c" + bound,
       {"K", "C"},
       {"1|<a|1>", "2|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  for (const ts::RequestRowsCase& c : cases) {
    std::string columns;
    for (const std::string& column : c.columns)
      columns += (columns.empty() ? "" : ", ") + ("CAST(q." + column + " AS VARCHAR)");
    Rows expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, columns), expected) << c.query;
  }
}

// A list the call cannot take is refused at the call, on both emitters: COALESCE of nothing, and
// a format known when the query compiles (written, or a feature's constant text) whose
// placeholders take more values than given.
TEST_F(ValueLists, ShortOrLongListsAreRefusedAtTheCall) {
  struct Case {
    const char* call;
    const char* written;
    const char* message;
  };
  const Case cases[] = {
      {"COALESCE_FN()", "COALESCE_FN",
       "Function COALESCE() requires at least 1 value when defining feature Y; 0 were provided"},
      {"COALESCE_FN(ARRAY())", "COALESCE_FN", "requires at least 1 value"},
      {"FORMAT('n=%s')", "FORMAT",
       "The format string of FORMAT() takes 1 value when defining feature Y; 0 were provided"},
      {"FORMAT_FN('n=%s', ARRAY())", "FORMAT_FN", "takes 1 value"},
      {"PRINTF('%s and %5.2f', s)", "PRINTF", "takes 2 values when defining feature Y; 1 was"},
      {"FORMAT('%2$s', s)", "FORMAT", "takes 2 values"},
      {"FORMAT(t, s)", "FORMAT", "takes 2 values when defining feature Y; 1 was"},
      {"PRINTF(w)", "PRINTF", "takes 2 values"},
      {"FORMAT(v, s)", "FORMAT", "takes 3 values"},
  };
  for (const Case& c : cases) {
    const std::string query = "CONST z := '%s/%s/%s'\nWITH s := INPUT(VARCHAR), t := 'n=%s %s', "
                              "w := t, v := EVAL_CONST(z AS VARCHAR)\nSELECT s,\n    y := " +
                              std::string(c.call) + "\nFOR s := BIND_VALUES(ARRAY['a']);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, std::string(c.written) + "(", "INVALID-ARGUMENT-COUNT",
                                     c.message);
  }
}

// A value a format leaves over is left unread, as DuckDB's printf leaves it, on BigQuery too
// (whose own FORMAT stops on it): the format written in the call, held by a feature or read from
// a column, a NULL among the values NULL.
TEST_F(ValueLists, ValuesAFormatLeavesOverAreLeftUnread) {
  const std::string head = "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), t := 'n=%s'\nSELECT "
                           "k,\n    y := ";
  const std::string bound = "\nFOR (k, s) := BIND_VALUES(ARRAY(ROW(1, 'a'), ROW(2, NULL::VARCHAR), "
                            "ROW(NULL::BIGINT, 'c')));";
  const std::vector<ts::RequestRowsCase> written = {
      {head + "FORMAT('n=%s', s, s)" + bound, {"K", "Y"}, {"1|n=a", "2|NULL", "NULL|n=c"}},
      {head + "FORMAT('100%%', s)" + bound, {"K", "Y"}, {"1|100%", "2|NULL", "NULL|100%"}},
      {head + "FORMAT(t, s, k)" + bound, {"K", "Y"}, {"1|n=a", "2|NULL", "NULL|NULL"}},
      {head + "FORMAT('<%s>', s, k, 1.5)" + bound, {"K", "Y"}, {"1|<a>", "2|NULL", "NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(written);
  ts::expect_rows_on_trino_read_into_duckdb(written);
  // A format held in a column leaves its values over on BigQuery too, as DuckDB does: unread, a
  // NULL among them NULL; "%%" reads none, and too few values still stop.
  const std::string held =
      "WITH k := INPUT(BIGINT), f := INPUT(VARCHAR), s := INPUT(VARCHAR)\nSELECT k,\n    y := "
      "FORMAT(f, s, k)\nFOR (k, f, s) := BIND_VALUES(ARRAY(ROW(1, '<%s>', 'a'), ROW(2, '%s|%d', "
      "'b'), ROW(3, NULL::VARCHAR, 'c'), ROW(4, '100%% %s', NULL::VARCHAR), ROW(NULL::BIGINT, "
      "'<%s>', 'e'), ROW(6, '%%%s', 'g'), ROW(7, 'x', NULL::VARCHAR)));";
  const std::vector<ts::RequestRowsCase> left_over = {
      {held, {"K", "Y"}, {"1|<a>", "2|b|2", "3|NULL", "4|NULL", "NULL|NULL", "6|%g", "7|NULL"}}};
  ts::expect_rows_on_duckdb_and_bigquery(left_over);
  const std::string too_few = "WITH f := INPUT(VARCHAR), s := INPUT(VARCHAR)\nSELECT f,\n    y := "
                              "FORMAT(f, s)\nFOR (f, s) := BIND_VALUES(ARRAY(ROW('%s %s', 'a')));";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter_name(emitter));
    const Rows rows = gsql::rows(ts::compile_request(too_few, LanguageEnum::BIGQUERY, emitter));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("error: ")) << rows[0];
  }
}

// A placeholder given a value of a type it cannot print (a number for %s, a fraction or a text for
// %d, a whole number or a BOOLEAN for %d and %f) fails on DuckDB, BigQuery and Trino alike when the
// query runs, or prints apart: it is refused at the call on every back end. The values each
// placeholder prints give the same text everywhere, NULL rows included.
TEST_F(ValueLists, PlaceholdersTakeValuesOfTheirType) {
  const std::string head =
      "WITH k := INPUT(BIGINT), d := INPUT(DOUBLE), m := INPUT(DECIMAL(5, 2)), "
      "s := INPUT(VARCHAR), b := INPUT(BOOLEAN), w := INPUT(DATE), t := 'n=%s'\nSELECT k,\n    "
      "y := ";
  const std::string bound =
      "\nFOR (k, d, m, s, b, w) := BIND_VALUES(ARRAY(ROW(7, 1.5::DOUBLE, 2.25::DECIMAL(5, 2), "
      "'a', TRUE, DATE '2020-01-02'), ROW(NULL::BIGINT, NULL::DOUBLE, NULL::DECIMAL(5, 2), "
      "NULL::VARCHAR, NULL::BOOLEAN, NULL::DATE)));";
  struct Case {
    const char* call;
    const char* message;
  };
  const Case refused[] = {
      {"FORMAT('n=%s', k)",
       "The placeholder %s of FORMAT() takes a VARCHAR value; value 1 is BIGINT when defining "
       "feature Y."},
      {"FORMAT(t, d)", "%s of FORMAT() takes a VARCHAR value; value 1 is DOUBLE"},
      {"PRINTF('%s %5.1f', s, k)", "%f of FORMAT() takes a DOUBLE or DECIMAL value; value 2 is"},
      {"FORMAT('%d', m)", "%d of FORMAT() takes an integer value; value 1 is DECIMAL(5,2)"},
      {"FORMAT('%2$x %1$s', s, s)", "%x of FORMAT() takes an integer value; value 2 is VARCHAR"},
      {"FORMAT('%d', b)", "%d of FORMAT() takes an integer value; value 1 is BOOLEAN"},
      {"FORMAT('%x', w)", "%x of FORMAT() takes an integer value; value 1 is DATE"},
      {"FORMAT('%.1f', w)", "%f of FORMAT() takes a DOUBLE or DECIMAL value; value 1 is DATE"},
      {"FORMAT('%*d', d, k)",
       "The width or precision \"*\" of the placeholder '%*d' of FORMAT() takes an integer "
       "value; value 1 is DOUBLE when defining feature Y."},
      {"FORMAT('%s|%*.*f', s, k, s, d)", "'%*.*f' of FORMAT() takes an integer value; value 3 is "
                                         "VARCHAR"},
  };
  for (const Case& c : refused) {
    const std::string query = head + c.call + bound;
    SCOPED_TRACE(query);
    const std::string call = c.call;
    ts::expect_refused_where_written(query, call.substr(0, call.find('(') + 1),
                                     "FORMAT-VALUE-TYPE-MISMATCH", c.message);
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        try {
          ts::compile_request(query, language, emitter);
          ADD_FAILURE() << "compiles for " << shared::member_name(language) << " ("
                        << emitter_name(emitter) << ")";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "FORMAT-VALUE-TYPE-MISMATCH") << e.message;
        }
      }
  }
  const std::vector<ts::RequestRowsCase> fits = {
      {head + "FORMAT('%s|%d|%.2f|%.2f', s, k, d, m)" + bound,
       {"K", "Y"},
       {"7|a|7|1.50|2.25", "NULL|NULL"}},
      {head + "FORMAT(t, s)" + bound, {"K", "Y"}, {"7|n=a", "NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(fits);
  ts::expect_rows_on_trino_read_into_duckdb(fits);
  // DuckDB and Trino print a BOOLEAN or a date under %s; BigQuery's %s takes texts alone.
  const std::string printed = head + "FORMAT('%s %s', b, w)" + bound;
  EXPECT_EQ(ts::rows_on_both_emitters(printed, "q.K, q.Y"),
            (Rows{"7|true 2020-01-02", "NULL|NULL"}));
  ts::expect_rows_on_trino_read_into_duckdb(
      {{printed, {"K", "Y"}, {"7|true 2020-01-02", "NULL|NULL"}}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    try {
      ts::compile_request(printed, LanguageEnum::BIGQUERY, emitter);
      ADD_FAILURE() << "compiles for BigQuery (" << emitter_name(emitter) << ")";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "FORMAT-VALUE-TYPE-MISMATCH") << e.message;
      EXPECT_NE(e.message.find("value 1 is BOOLEAN"), std::string::npos) << e.message;
    }
}

// A written placeholder a back end reads otherwise than the others, or not at all, is refused at
// the format for that back end, on both emitters, where the others compile it; one no back end
// reads is refused everywhere. DuckDB prints a DECIMAL through a DOUBLE: where that would change
// the digits printed it is refused there, and a value rounded to the places printed gives
// BigQuery's and Trino's text.
TEST_F(ValueLists, PlaceholdersABackEndReadsApartAreRefusedAtTheFormat) {
  const std::string head = "WITH k := INPUT(BIGINT), d := INPUT(DOUBLE), m := INPUT(DECIMAL(5, "
                           "2)), s := INPUT(VARCHAR)\nSELECT k,\n    y := ";
  const std::string bound =
      "\nFOR (k, d, m, s) := BIND_VALUES(ARRAY(ROW(-1, 2.5::DOUBLE, 2.25::DECIMAL(5, 2), 'a'), "
      "ROW(NULL::BIGINT, NULL::DOUBLE, NULL::DECIMAL(5, 2), NULL::VARCHAR)));";
  constexpr auto D = LanguageEnum::DUCKDB, T = LanguageEnum::TRINO, Q = LanguageEnum::BIGQUERY;
  struct Case {
    const char* call;
    std::vector<LanguageEnum> refused;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"FORMAT('%t', s)",
       {D, T},
       "FORMAT-NOT-SUPPORTED-DIALECT",
       "does not read the placeholder '%t' as the other back ends do"},
      {"FORMAT('%T', s)", {D, T}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%T'"},
      {"FORMAT('%p', s)", {D, T, Q}, "", "'%p'"},
      {"PRINTF('%c', k)", {T, Q}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%c'"},
      {"FORMAT('%u', k)", {T, Q}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%u'"},
      {"FORMAT('%a', d)", {T, Q}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%a'"},
      {"FORMAT('%ld', k)", {T, Q}, "FORMAT-NOT-SUPPORTED-DIALECT", "(it takes no length)"},
      {"FORMAT('%1$s-%1$s', s)", {Q}, "FORMAT-NOT-SUPPORTED-DIALECT", "no argument index"},
      {"FORMAT('%g', d)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "in its own way"},
      {"FORMAT('%i', k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%i'"},
      {"FORMAT('%.3d', k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "no precision"},
      {"FORMAT('%0d', k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "only with a width"},
      {"FORMAT('%*d', k, k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "given as a value"},
      {"FORMAT('%''d', k)", {D, T, Q}, "FORMAT-NOT-SUPPORTED-DIALECT", "groups digits apart"},
      {"FORMAT('%#.0f', d)",
       {D},
       "FORMAT-NOT-SUPPORTED-DIALECT",
       "does not read the placeholder '%#.0f' as the other back ends do (its # flag writes the "
       "decimal point apart from C's)"},
      {"FORMAT('%#5.e', d)", {D}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%#5.e'"},
      {"FORMAT('%#g', d)", {D, T}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%#g'"},
      {"FORMAT('%-05d', k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "the - and 0 flags not together"},
      {"FORMAT('%+ d', k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "+ and space flags not together"},
      {"FORMAT('%+x', k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "no sign flag for this conversion"},
      {"FORMAT('% o', k)", {T}, "FORMAT-NOT-SUPPORTED-DIALECT", "no sign flag for this conversion"},
      {"FORMAT('50%', s)",
       {D, T, Q},
       "FORMAT-PLACEHOLDER-INVALID",
       "The format string of FORMAT() holds '%', which no back end reads as a placeholder"},
      {"FORMAT('%y', s)", {D, T, Q}, "FORMAT-PLACEHOLDER-INVALID", "holds '%y'"},
      {"FORMAT('%.1f', m)",
       {D},
       "FORMAT-NOT-SUPPORTED-DIALECT",
       "FORMAT() on SQL dialect DUCKDB prints a DECIMAL through a DOUBLE, which would change the "
       "digits '%.1f' prints of value 1 (DECIMAL(5,2))"},
      {"FORMAT('%.3e', m)", {D}, "FORMAT-NOT-SUPPORTED-DIALECT", "'%.3e' prints of value 1"},
  };
  for (const Case& c : cases) {
    const std::string query = head + c.call + bound;
    SCOPED_TRACE(query);
    for (LanguageEnum language : {D, T, Q})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(shared::member_name(language)) + " (" + emitter_name(emitter) +
                     ")");
        const bool refused = std::ranges::find(c.refused, language) != c.refused.end();
        try {
          ts::compile_request(query, language, emitter);
          EXPECT_FALSE(refused) << "compiles";
        } catch (const shared::UserException& e) {
          EXPECT_TRUE(refused) << e.code << ": " << e.message;
          // BigQuery's %p takes a JSON value, the others have no %p.
          EXPECT_EQ(e.code, *c.code ? c.code
                                    : (language == Q ? "FORMAT-VALUE-TYPE-MISMATCH"
                                                     : "FORMAT-NOT-SUPPORTED-DIALECT"))
              << e.message;
          if (*c.code || language != Q) {
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
          }
          ASSERT_TRUE(e.location && !e.location->empty());
          EXPECT_EQ(e.location->front().line, 3);
          EXPECT_EQ(e.location->front().column, 9);
        }
      }
  }
  const std::vector<ts::RequestRowsCase> fits = {
      {head + "FORMAT('%.1f|%.4e|%.2f', ROUND(m, 1), m, m)" + bound,
       {"K", "Y"},
       {"-1|2.3|2.2500e+00|2.25", "NULL|NULL"}},
      {head + "FORMAT('%-4s|%05d|%#x|%+d|%.2e|%5.1f', s, k, 255, k, d, d)" + bound,
       {"K", "Y"},
       {"-1|a   |-0001|0xff|-1|2.50e+00|  2.5", "NULL|NULL"}},
      {head + "FORMAT('%#.1f|%#.2e|%.0f', d, d, d)" + bound,
       {"K", "Y"},
       {"-1|2.5|2.50e+00|2", "NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(fits);
  ts::expect_rows_on_trino_read_into_duckdb(fits);
  // A negative whole number under %x, %X and %o is its 64-bit two's complement on BigQuery too,
  // flags and widths kept, where BigQuery's own FORMAT writes a minus sign.
  ts::expect_rows_on_duckdb_and_bigquery(
      {{head + "FORMAT('%x|%#X|%o|%5x|%-3x|%#o|%d', k, k * 256, k, k, 10, k * 8, k)" + bound,
        {"K", "Y"},
        {"-1|ffffffffffffffff|0XFFFFFFFFFFFFFF00|1777777777777777777777|ffffffffffffffff|a  "
         "|01777777777777777777770|-1",
         "NULL|NULL"}}});
  // The same from a format held in a column, with the "#" prefix DuckDB leaves off 0 (which
  // BigQuery's own FORMAT writes), and widths, precisions and the sign, zero and - flags padding
  // a negative's digits.
  const std::string whole =
      "WITH k := INPUT(BIGINT), f := INPUT(VARCHAR), s := INPUT(VARCHAR)\nSELECT k,\n    y := "
      "FORMAT(f, k, s),\n    z := FORMAT('%#o|%#X|%s', k, k, s)\nFOR (k, f, s) := "
      "BIND_VALUES(ARRAY(ROW(-1, '%x|%s', 'a'), ROW(0, '%#o %s', 'b'), ROW(0, '%#5X %s', 'c'), "
      "ROW(-256, '%#20X|%s', 'd'), ROW(-1, '%-#25o|%s', 'e'), ROW(-1, '%+030x|%s', 'f'), ROW(5, "
      "'%%%d %s', 'g'), ROW(NULL::BIGINT, '%d', 'h'), ROW(8, '%d', NULL::VARCHAR), ROW(-1, "
      "'%.20x%s', 'i'), ROW(-2, '%#.23o%s', 'j'), ROW(-1, NULL::VARCHAR, 'k')));";
  const std::vector<ts::RequestRowsCase> held_whole = {
      {whole,
       {"K", "Y", "Z"},
       {"-1|ffffffffffffffff|a|01777777777777777777777|0XFFFFFFFFFFFFFFFF|a", "0|0 b|0|0|b",
        "0|    0 c|0|0|c",
        "-256|  0XFFFFFFFFFFFFFF00|d|01777777777777777777400|0XFFFFFFFFFFFFFF00|d",
        "-1|01777777777777777777777  |e|01777777777777777777777|0XFFFFFFFFFFFFFFFF|e",
        "-1|+0000000000000ffffffffffffffff|f|01777777777777777777777|0XFFFFFFFFFFFFFFFF|f",
        "5|%5 g|05|0X5|g", "NULL|NULL|NULL", "8|NULL|NULL",
        "-1|0000ffffffffffffffffi|01777777777777777777777|0XFFFFFFFFFFFFFFFF|i",
        "-2|01777777777777777777776j|01777777777777777777776|0XFFFFFFFFFFFFFFFE|j",
        "-1|NULL|01777777777777777777777|0XFFFFFFFFFFFFFFFF|k"}}};
  ts::expect_rows_on_duckdb_and_bigquery(held_whole);
  // Written, the "#" prefix is left off 0 on BigQuery and Trino too (whose own format writes it
  // there), and a width past a negative's digits pads them.
  const std::vector<ts::RequestRowsCase> prefixed = {
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR)\nSELECT k,\n    z := "
       "FORMAT('%#o|%#5X|%s|%#x|%20x|%-18X|', k, k, s, 7, k - 1, k - 1)\nFOR (k, s) := "
       "BIND_VALUES(ARRAY(ROW(0, 'a'), ROW(8, 'b'), ROW(NULL::BIGINT, 'c')));",
       {"K", "Z"},
       {"0|0|    0|a|0x7|    ffffffffffffffff|FFFFFFFFFFFFFFFF  |",
        "8|010|  0X8|b|0x7|                   7|7                 |", "NULL|NULL"}}};
  ts::expect_rows_on_duckdb_and_bigquery(prefixed);
  ts::expect_rows_on_trino_read_into_duckdb(prefixed);
  // DuckDB's printf wrote wrong digits of a DOUBLE past about 2^149 under %f; the exact
  // expansion is printed as BigQuery prints it, flags, widths and places kept.
  const std::string exact = "199999999999999993946624442502072331894900655091004725296483501900693"
                            "69687110815106839267680941250373605502483194776481636427146873655696"
                            "9278770082094479755742047182133579963622363626612334257709776896";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH k := INPUT(BIGINT), d := INPUT(DOUBLE)\nSELECT k,\n    y := "
        "FORMAT('%.0f|%+.2f|%060.1f|%-45.0f|', d, d, d * 1e-160, d * 1e-160)\nFOR (k, d) := "
        "BIND_VALUES(ARRAY(ROW(1, 2e200::DOUBLE), ROW(2, -1.5::DOUBLE), ROW(3, NULL::DOUBLE)));",
        {"K", "Y"},
        {"1|" + exact + "|+" + exact +
             ".00|0000000000000000019999999999999998189720417624748984369152.0|"
             "19999999999999998189720417624748984369152    |",
         "2|-2|-1.50|-000000000000000000000000000000000000000000000000000000000.0|-0"
         "                                           |",
         "3|NULL"}}});
  // DuckDB's printf zero-pads under the - flag too, and under %d given a precision, pads an
  // infinity or NaN with zeros after it, and prints 0 under %.0d: a written format prints as C's
  // flags and precision say, as BigQuery does.
  ts::expect_rows_on_duckdb_and_bigquery(
      {{head + "FORMAT('[%-05d|%0-6.1f|%-03s|%07.1f|%-07e|%+06g]', k, d, s, d, d, d)" + bound,
        {"K", "Y"},
        {"-1|[-1   |2.5   |a  |00002.5|2.500000e+00|+002.5]", "NULL|NULL"}},
       {"WITH k := INPUT(BIGINT), d := INPUT(DOUBLE)\nSELECT k,\n    y := "
        "FORMAT('[%07.1f|%-07e|%+06g|%05f]', d, d, d, d)\nFOR (k, d) := "
        "BIND_VALUES(ARRAY(ROW(1, 'inf'::DOUBLE), ROW(2, '-inf'::DOUBLE), ROW(3, 'nan'::DOUBLE)));",
        {"K", "Y"},
        {"1|[    inf|inf    |  +inf|  inf]", "2|[   -inf|-inf   |  -inf| -inf]",
         "3|[    nan|nan    |  +nan|  nan]"}},
       {"WITH k := INPUT(BIGINT)\nSELECT k,\n    y := "
        "FORMAT('[%.0d|%+.d|%-4.0i|%05.3d|%08.3o|%.0x]', "
        "k, k, k, k, k, k)\nFOR k := BIND_VALUES(ARRAY(0, 7, NULL::BIGINT));",
        {"K", "Y"},
        {"0|[|+|    |  000|00000000|0]", "7|[7|+7|7   |  007|00000007|7]", "NULL|NULL"}}});
  // Trino has a %g of its own; DuckDB and BigQuery print C's.
  ts::expect_rows_on_duckdb_and_bigquery({{head + "FORMAT('%g|%g|%G', m, d, 1e20::DOUBLE)" + bound,
                                           {"K", "Y"},
                                           {"-1|2.25|2.5|1E+20", "NULL|NULL"}}});
  // A format held in a column is read when the query runs: DuckDB printed TRUE as 1 under %d,
  // where the other engines stop; it stops too, and %s prints the BOOLEAN's text.
  const std::string held = "WITH f := INPUT(VARCHAR), b := INPUT(BOOLEAN), k := INPUT(BIGINT) "
                           "SELECT k, y := FORMAT(f, b) FOR (k, f, b) := BIND_VALUES(ARRAY(ROW(1, "
                           "'<%s>', TRUE), ROW(2, '<%s>', NULL::BOOLEAN), ROW(3, '<%d>', ";
  EXPECT_EQ(ts::rows_on_both_emitters(held + "NULL::BOOLEAN)));", "q.K, q.Y"),
            (Rows{"1|<true>", "2|NULL", "3|NULL"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter_name(emitter));
    const Rows rows =
        ts::duckdb_rows(ts::compile_request(held + "FALSE)));", LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("error: ")) << rows[0];
  }
  // A width or precision given as a value pads a negative's two's complement under %x, %X and %o
  // on BigQuery too, a negative width padding it on the right and a negative precision read as
  // none, as C's do.
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH k := INPUT(BIGINT), w := INPUT(BIGINT)\nSELECT k,\n    y := "
        "FORMAT('[%*x|%-*X|%.*o]', "
        "w, k, w, k, w, k),\n    z := FORMAT('%#*.*x|%s', w, w, k, 'a')\nFOR (k, w) := "
        "BIND_VALUES(ARRAY(ROW(-1, 5), ROW(255, -6), ROW(-1, 20), ROW(-255, 30), ROW(-2, -25), "
        "ROW(NULL::BIGINT, 4), ROW(1, NULL::BIGINT)));",
        {"K", "Y", "Z"},
        {"-1|[ffffffffffffffff|FFFFFFFFFFFFFFFF|1777777777777777777777]|0xffffffffffffffff|a",
         "255|[ff    |FF    |377]|0xff  |a",
         "-1|[    ffffffffffffffff|FFFFFFFFFFFFFFFF    |1777777777777777777777]|"
         "0x0000ffffffffffffffff|a",
         "-255|[              ffffffffffffff01|FFFFFFFFFFFFFF01              |"
         "000000001777777777777777777401]|0x00000000000000ffffffffffffff01|a",
         "-2|[fffffffffffffffe         |FFFFFFFFFFFFFFFE         |1777777777777777777776]|"
         "0xfffffffffffffffe       |a",
         "NULL|NULL|NULL", "1|NULL|NULL"}}});
  // DuckDB printed 0 under %.*d given a precision of 0 and kept the 0 flag beside a precision
  // given as a value: written, the placeholder prints as C's precision and flags say, a negative
  // precision read as none and a negative width as the - flag.
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH p := INPUT(BIGINT), k := INPUT(BIGINT), w := INPUT(BIGINT)\nSELECT k,\n    y := "
        "FORMAT('[%.*d|%05.*d|%-5.*d|%*.*d|%+.*d|%0*.*d|%s]', p, k, p, k, p, k, w, p, k, p, k, w, "
        "p, k, 'x')\nFOR (p, k, w) := BIND_VALUES(ARRAY(ROW(0, 0, 4), ROW(2, 3, -4), ROW(-1, 3, "
        "5), ROW(0, 5, -3), ROW(NULL::BIGINT, 0, 1), ROW(0, 0, NULL::BIGINT), ROW(-1, 0, 6)));",
        {"K", "Y"},
        {"0|[|     |     |    |+|    |x]", "3|[03|   03|03   |03  |+03|03  |x]",
         "3|[3|00003|3    |    3|+3|00003|x]", "5|[5|    5|5    |5  |+5|5  |x]", "0|NULL", "0|NULL",
         "0|[0|00000|0    |     0|+0|000000|x]"}},
       // Beside a width given as a value, the other placeholders are mended as without it.
       {"WITH w := INPUT(BIGINT), k := INPUT(BIGINT), d := INPUT(DOUBLE)\nSELECT k,\n    y := "
        "FORMAT('[%*d|%.0f|%.0d|%-05d]', w, k, d, k, k)\nFOR (w, k, d) := "
        "BIND_VALUES(ARRAY(ROW(3, 0, 2e200::DOUBLE), ROW(-3, 7, 1.5::DOUBLE), ROW(NULL::BIGINT, 1, "
        "1.0::DOUBLE)));",
        {"K", "Y"},
        {"0|[  0|" + exact + "||0    ]", "7|[7  |2|7|7    ]", "1|NULL"}}});
  // The same from a format held in a column, a text beside and a value left over.
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH k := INPUT(BIGINT), w := INPUT(BIGINT), f := INPUT(VARCHAR)\nSELECT k,\n    y := "
        "FORMAT(f, w, k, 'a', k)\nFOR (k, w, f) := BIND_VALUES(ARRAY(ROW(-1, 5, '[%*x|%s]'), "
        "ROW(255, -6, '[%*x|%s]'), ROW(-1, 20, '[%-*x|%s]'), ROW(255, -6, '[%-*x|%s]'), ROW(-1, 3, "
        "'[%.*x%%%s]'), ROW(-255, "
        "30, '[%#*X|%s]'), ROW(-2, -25, '[%*o|%s]'), ROW(-1, 4, '[%d|%x|%s]'), ROW(NULL::BIGINT, "
        "4, '[%*x|%s]'), ROW(1, NULL::BIGINT, '[%*x|%s]'), ROW(7, 2, "
        "NULL::VARCHAR)));",
        {"K", "Y"},
        {"-1|[ffffffffffffffff|a]", "255|[ff    |a]", "255|[ff    |a]",
         "-1|[ffffffffffffffff    |a]", "-1|[ffffffffffffffff%a]",
         "-255|[            0XFFFFFFFFFFFFFF01|a]", "-2|[1777777777777777777776   |a]",
         "-1|[4|ffffffffffffffff|a]", "NULL|NULL", "1|NULL", "7|NULL"}}});
  // A format held in a column prints as C does where DuckDB's printf does; where it would print
  // apart from what the written format gives (which mends or refuses the placeholder), the query
  // stops at the feature rather than answer otherwise.
  const std::string held_head =
      "WITH k := INPUT(BIGINT), f := INPUT(VARCHAR), d := "
      "INPUT(DOUBLE)\nSELECT k,\n    y := FORMAT(f, k, d)\nFOR (k, f, "
      "d) := BIND_VALUES(ARRAY(ROW(NULL::BIGINT, '[%d|%f]', 1.5::DOUBLE), ";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{held_head +
            "ROW(1, '[%-5d|%07.2f]', 2.5::DOUBLE), ROW(5, '[%.0d|%7.1f]', 'inf'::DOUBLE), ROW(-1, "
            "'[%x|%.0f]', 1.5::DOUBLE), ROW(0, '[%d|%-8.2e]', 2e200::DOUBLE), ROW(2, "
            "'[%+04d|%.1f]', "
            "NULL::DOUBLE), ROW(3, NULL::VARCHAR, 1.0::DOUBLE), ROW(4, '%%-05d %d|%g', "
            "0.5::DOUBLE)));",
        {"K", "Y"},
        {"NULL|NULL", "1|[1    |0002.50]", "5|[5|    inf]", "-1|[ffffffffffffffff|2]",
         "0|[0|2.00e+200]", "2|NULL", "3|NULL", "4|%-05d 4|0.5"}}});
  const char* const held_apart[] = {
      "ROW(1, '[%-05d|%f]', 1.0::DOUBLE)",    "ROW(7, '[%05.3d|%f]', 1.0::DOUBLE)",
      "ROW(0, '[%.0d|%f]', 1.0::DOUBLE)",     "ROW(1, '[%d|%.0f]', 2e200::DOUBLE)",
      "ROW(1, '[%d|%#.0f]', 2.0::DOUBLE)",    "ROW(1, '[%d|%#g]', 2.0::DOUBLE)",
      "ROW(1, '[%d|%07.1f]', 'inf'::DOUBLE)", "ROW(1, '[%d|%-07.1f]', 2.5::DOUBLE)",
  };
  for (const char* row : held_apart)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(row) + " (" + emitter_name(emitter) + ")");
      const std::string sql =
          ts::compile_request(held_head + row + "));", LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(ts::duckdb_rows(sql),
                (Rows{"error: Invalid Input Error: " +
                      std::string(functions::sql::string::kDuckdbHeldFormatApart) +
                      " when defining feature Y (line 3, column 9)."}))
          << sql;
    }
  // The stop looks at the placeholder each value meets and at that value alone: %.0d beside a 0
  // read by %d, %f beside a value past 1e30 read by %e, the 0 flag beside an infinity read by %f
  // print as C prints them; a NULL value gives NULL, whatever the format holds.
  const std::string held_values =
      "WITH k := INPUT(BIGINT), f := INPUT(VARCHAR), a := INPUT(BIGINT), b := INPUT(BIGINT), d := "
      "INPUT(DOUBLE), g := INPUT(DOUBLE)\nSELECT k,\n    y := FORMAT(f, a, b, d, g)\nFOR (k, f, a, "
      "b, d, g) := BIND_VALUES(ARRAY(ROW(NULL::BIGINT, '%d %d|%f|%f', 1, 2, 1.0::DOUBLE, "
      "2.0::DOUBLE), ";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{held_values +
            "ROW(1, '%.0d %d|%f|%f', 5, 0, 1.5::DOUBLE, 2.0::DOUBLE), ROW(2, '%d %.0d|%e|%.1f', 0, "
            "7, 1e31::DOUBLE, 2.0::DOUBLE), ROW(3, '%d %d|%07.1f|%f', 1, 2, 2.5::DOUBLE, "
            "'inf'::DOUBLE), ROW(4, '%d %d|%e|%.0f', 1, 2, 2e200::DOUBLE, 1.0::DOUBLE), ROW(5, "
            "'[%.*d]|%f|%.1f', 0, 5, 1.0::DOUBLE, 2.0::DOUBLE), ROW(6, '[%.*d]|%.1f|%.1f', 2, 0, "
            "1.0::DOUBLE, 2.0::DOUBLE), ROW(7, '[%5.*d]|%.1f|%.1f', -1, 0, 1.0::DOUBLE, "
            "2.0::DOUBLE), ROW(8, '%d %.0d|%f|%f', NULL::BIGINT, 0, 1.0::DOUBLE, 2.0::DOUBLE), "
            "ROW(9, '%-05d %d|%f|%f', 1, 2, NULL::DOUBLE, 2.0::DOUBLE), ROW(10, '%d %d|%.0f|%f', "
            "1, 2, 2e200::DOUBLE, NULL::DOUBLE), ROW(11, NULL::VARCHAR, 1, 2, 1.0::DOUBLE, "
            "2.0::DOUBLE)));",
        {"K", "Y"},
        {"NULL|1 2|1.000000|2.000000", "1|5 0|1.500000|2.000000", "2|0 7|1.000000e+31|2.0",
         "3|1 2|00002.5|inf", "4|1 2|2.000000e+200|1", "5|[5]|1.000000|2.0", "6|[00]|1.0|2.0",
         "7|[    0]|1.0|2.0", "8|NULL", "9|NULL", "10|NULL", "11|NULL"}}});
  const char* const held_values_apart[] = {
      "ROW(1, '%d %.0d|%f|%f', 5, 0, 1.0::DOUBLE, 2.0::DOUBLE)",
      "ROW(1, '[%.*d]|%f|%f', 0, 0, 1.0::DOUBLE, 2.0::DOUBLE)",
      "ROW(1, '[%5.*d]|%f|%f', 0, 0, 1.0::DOUBLE, 2.0::DOUBLE)",
      "ROW(1, '%d %d|%e|%.1f', 1, 2, 1.0::DOUBLE, 1e31::DOUBLE)",
      "ROW(1, '%d %d|%f|%07.1f', 1, 2, 1.0::DOUBLE, '-inf'::DOUBLE)",
      "ROW(1, '%1$d %2$.0d|%3$f|%4$f', 1, 0, 1.0::DOUBLE, 2.0::DOUBLE)",
  };
  // Under argument indexes (which BigQuery does not read) each value meets the placeholders
  // naming it.
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          held_values + "ROW(1, '%2$.0d %1$d|%3$.1f|%4$.1f', 0, 5, 1.0::DOUBLE, 2.0::DOUBLE)));",
          "q.K, q.Y"),
      (Rows{"1|5 0|1.0|2.0", "NULL|1 2|1.000000|2.000000"}));
  // A width or precision given as a value reads a whole number on both engines, which fail apart
  // on another: both stop with the same text, here a DOUBLE under "*" (NULL still giving NULL).
  const char* const held_star_not_whole[] = {
      "ROW(1, '%d %d|%.*f', 1, 2, 2.0::DOUBLE, 3.5::DOUBLE)",
      "ROW(1, '%d %d|%*d|%f', 1, 2, 3.0::DOUBLE, 4.0::DOUBLE)",
  };
  const auto stop_text = [](std::string_view message) {
    return "error: Invalid Input Error: " + std::string(message) +
           " when defining feature Y (line 3, column 9).";
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter_name(emitter));
    for (const char* row : held_values_apart) {
      SCOPED_TRACE(row);
      const std::string sql =
          ts::compile_request(held_values + row + "));", LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(ts::duckdb_rows(sql),
                (Rows{stop_text(functions::sql::string::kDuckdbHeldFormatApart)}))
          << sql;
    }
    std::vector<std::string> bigquery;
    for (const char* row : held_star_not_whole) {
      SCOPED_TRACE(row);
      const std::string query = held_values + row + "));";
      EXPECT_EQ(ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter)),
                (Rows{stop_text(functions::sql::string::kHeldFormatStarNotWhole)}));
      bigquery.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
    for (const auto& rows : gsql::rows_of_each(bigquery))
      EXPECT_EQ(rows,
                (Rows{"error: " + std::string(functions::sql::string::kHeldFormatStarNotWhole) +
                      " when defining feature Y (line 3, column 9)."}));
  }
  // Trino's format is Java's: a NULL value gives NULL there too (Java writes "null"), a TIMESTAMP
  // prints as its text (Java writes "2024-01-15T10:30") and the "#" prefix stays off 0.
  const std::string java =
      "WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), s := INPUT(VARCHAR)\nSELECT k,\n    z := "
      "FORMAT('%#x|%s|%s', k, t, s)\nFOR (k, t, s) := BIND_VALUES(ARRAY(ROW(255, TIMESTAMP "
      "'2024-01-15 10:30:00', 'a'), ROW(0, TIMESTAMP '2024-01-15 10:30:00.5', 'b'), ROW(7, "
      "NULL::TIMESTAMP, 'c'), ROW(8, TIMESTAMP '2024-01-15 10:30:00', NULL::VARCHAR), "
      "ROW(NULL::BIGINT, TIMESTAMP '2024-01-15 10:30:00', 'e')));";
  const std::vector<ts::RequestRowsCase> java_rows = {
      {java,
       {"K", "Z"},
       {"255|0xff|2024-01-15 10:30:00|a", "0|0|2024-01-15 10:30:00.5|b", "7|NULL", "8|NULL",
        "NULL|NULL"}}};
  ts::expect_rows_on_trino_read_into_duckdb(java_rows);
  Rows expected = java_rows[0].rows, rows = ts::rows_on_both_emitters(java, "q.K, q.Z");
  std::sort(expected.begin(), expected.end());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, expected);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    // The reading into DuckDB cannot show Java's answer: the SQL shows what Trino is given.
    std::string trino = ts::compile_request(java, LanguageEnum::TRINO, emitter);
    std::erase_if(trino, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    std::ranges::transform(trino, trino.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_TRUE(std::regex_search(trino, std::regex("isnull,null,format\\('%s\\|%s\\|%s'")))
        << trino;
    EXPECT_TRUE(std::regex_search(trino, std::regex("cast\\(\\w*_tv_lp_ft2asvarchar\\)"))) << trino;
  }
  // DuckDB would print a DECIMAL under a format held in a column through a DOUBLE (digits of
  // 12345678901234.5678901234 lost): refused there, where BigQuery and Trino print every digit.
  const std::string decimal =
      "WITH f := INPUT(VARCHAR), m := INPUT(DECIMAL(38, 10)), k := "
      "INPUT(BIGINT)\nSELECT k,\n    y := FORMAT(f, m)\nFOR (k, f, m) := "
      "BIND_VALUES(ARRAY(ROW(1, '<%.10f>', CAST('12345678901234.5678901234' "
      "AS DECIMAL(38, 10))), ROW(2, '<%.10f>', NULL::DECIMAL(38, 10))));";
  ts::expect_refused_where_written(decimal, "FORMAT(", "FORMAT-NOT-SUPPORTED-DIALECT",
                                   "FORMAT() on SQL dialect DUCKDB prints a DECIMAL through a "
                                   "DOUBLE, which would change the digits a format read when the "
                                   "query runs prints of value 1 (DECIMAL(38,10))");
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter_name(emitter));
    EXPECT_EQ(gsql::rows(ts::compile_request(decimal, LanguageEnum::BIGQUERY, emitter)),
              (Rows{"1|<12345678901234.5678901234>", "2|NULL"}));
    EXPECT_NO_THROW(ts::compile_request(decimal, LanguageEnum::TRINO, emitter));
  }
}

} // namespace
} // namespace tarnvale::translator
