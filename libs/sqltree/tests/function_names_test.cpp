// Every function name a generator can print is a function of its database: DuckDB's names are
// read from the embedded DuckDB's duckdb_functions(), Trino's and BigQuery's from the lists of
// built-in functions in their public documentation (builtin_names.h).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "builtin_names.h"
#include "duckdb_rows.h"
#include "sqltree/builders.h"
#include "sqltree/errors.h"
#include "sqltree/generator.h"
#include "sqltree/kinds.h"

namespace sqltree {
namespace {

// Words printed before a parenthesis that are syntax, not functions.
const std::set<std::string> kSyntax = {
    "CAST",    "TRY_CAST", "SAFE_CAST", "EXTRACT", "EXISTS",    "IN",        "ANY",      "ALL",
    "FILTER",  "OVER",     "ROW",       "ARRAY",   "STRUCT",    "UNNEST",    "INTERVAL", "VALUES",
    "AS",      "AND",      "OR",        "NOT",     "IS",        "LIKE",      "THEN",     "ELSE",
    "WHEN",    "END",      "WHERE",     "SELECT",  "FROM",      "BY",        "GROUP",    "WITHIN",
    "USING",   "MAP",      "COALESCE",  "NULLIF",  "TRIM",      "SUBSTRING", "POSITION", "IF",
    "DECIMAL", "NUMERIC",  "VARCHAR",   "CHAR",    "TIMESTAMP", "TIME",      "DATE"};

// The node of every function kind with its required arguments: columns a, b, c ..., a date part
// where the kind takes a unit.
NodeList function_nodes() {
  NodeList out;
  for (Kind k : all_kinds()) {
    const KindInfo& info = kind_info(k);
    if (info.abstract || !kind_is(k, Kind::Func) || k == Kind::Anonymous)
      continue;
    auto n = std::make_shared<Node>(k);
    char name = 'a';
    bool ok = true;
    for (const auto& spec : info.args) {
      if (!spec.required)
        continue;
      std::string arg(spec.name);
      if (arg == "unit")
        n->set(arg, var("DAY"));
      else if (arg == "expression" && (k == Kind::Transform || k == Kind::ArrayFilter ||
                                       k == Kind::ArrayAll || k == Kind::ArrayAny))
        n->set(arg, lambda({"x"}, column("x")));
      else if (arg == "expressions")
        n->set(arg, NodeList{column(std::string(1, name++))});
      else if (arg == "is_string" || arg == "quoted")
        ok = false;
      else
        n->set(arg, column(std::string(1, name++)));
    }
    if (ok)
      out.push_back(n);
  }
  return out;
}

// The names printed before '(' in the text of each node, with the kind that printed them.
std::set<std::pair<std::string, std::string>> printed_names(const std::string& dialect) {
  static const std::regex call(R"(([A-Za-z_][A-Za-z0-9_]*)\()");
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& n : function_nodes()) {
    std::string text;
    try {
      text = n->sql(dialect);
    } catch (const Error&) {
      continue; // refused by name: nothing printed
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call);
         it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[1];
      for (auto& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!kSyntax.count(name))
        out.emplace(name, std::string(n->kind_name()) + ": " + text);
    }
  }
  return out;
}

TEST(FunctionNames, DuckdbPrintsOnlyFunctionsOfTheEmbeddedDuckdb) {
  testing::DuckDb db;
  std::string rows = db.rows("SELECT DISTINCT upper(function_name) FROM duckdb_functions()");
  ASSERT_EQ(rows.rfind("ERROR", 0), std::string::npos) << rows;
  std::set<std::string> known;
  std::stringstream ss(rows);
  for (std::string name; std::getline(ss, name, ';');) {
    if (!name.empty() && name.front() == ' ')
      name.erase(0, 1);
    known.insert(name);
  }
  ASSERT_GT(known.size(), 500u);
  // Window functions and syntax that duckdb_functions() does not list (DuckDB's documentation of
  // window functions, TRY, and the ordered-set aggregates written with WITHIN GROUP).
  for (const char* name :
       {"ROW_NUMBER", "RANK", "DENSE_RANK", "PERCENT_RANK", "CUME_DIST", "NTILE", "LAG", "LEAD",
        "FIRST_VALUE", "LAST_VALUE", "NTH_VALUE", "TRY", "PERCENTILE_CONT", "PERCENTILE_DISC"})
    known.insert(name);
  for (const auto& [name, where] : printed_names("duckdb"))
    EXPECT_TRUE(known.count(name)) << name << " is no DuckDB function (" << where << ")";
}

// Names the engine's function catalogue has these dialects print (its own tests pin them), though
// the vendors' lists do not hold them: the database refuses such a call by name.
const std::set<std::pair<std::string, std::string>> kKnownGaps = {{"bigquery", "ARRAY_ANY"},
                                                                  {"bigquery", "ARRAY_DISTINCT"},
                                                                  {"bigquery", "ARRAY_EXCEPT"},
                                                                  {"bigquery", "ARRAY_INTERSECT"},
                                                                  {"bigquery", "ARRAY_POSITION"},
                                                                  {"bigquery", "ARRAY_SUM"},
                                                                  {"bigquery", "CONCAT_WS"},
                                                                  {"bigquery", "DECODE"},
                                                                  {"bigquery", "DOT_PRODUCT"},
                                                                  {"bigquery", "FLATTEN"},
                                                                  {"bigquery", "MEDIAN"},
                                                                  {"bigquery", "REDUCE"},
                                                                  {"bigquery", "REGR_INTERCEPT"},
                                                                  {"bigquery", "REGR_R2"},
                                                                  {"bigquery", "REGR_SLOPE"},
                                                                  {"bigquery", "SORT_ARRAY"},
                                                                  {"trino", "APPROX_QUANTILES"},
                                                                  {"trino", "ARRAY_SUM"},
                                                                  {"trino", "DECODE"},
                                                                  {"trino", "DOT_PRODUCT"},
                                                                  {"trino", "EUCLIDEAN_DISTANCE"},
                                                                  {"trino", "MEDIAN"},
                                                                  {"trino", "REGR_R2"}};

TEST(FunctionNames, TrinoAndBigqueryPrintOnlyTheirBuiltins) {
  for (const auto& [dialect, list] : {std::pair{"trino", testing::kTrinoBuiltins},
                                      std::pair{"bigquery", testing::kBigqueryBuiltins}}) {
    std::set<std::string> known;
    std::stringstream ss(list);
    for (std::string name; ss >> name;)
      known.insert(name);
    for (const auto& [name, where] : printed_names(dialect))
      EXPECT_TRUE(known.count(name) || kKnownGaps.count({dialect, name}))
          << name << " is no " << dialect << " built-in (" << where << ")";
  }
}

} // namespace
} // namespace sqltree
