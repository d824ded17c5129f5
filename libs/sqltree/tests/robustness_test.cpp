// Malformed trees (as a dump file may hold them) give coded errors, never crashes.
#include <gtest/gtest.h>

#include "sqltree/sqltree.h"

namespace sqltree {
namespace {

constexpr const char* kDialects[] = {"",         "duckdb",    "trino", "bigquery",
                                     "postgres", "snowflake", "sqlite"};

// Renders a tree in every dialect, compact and pretty; only coded errors may escape.
void render_everywhere(const Node& tree, const std::string& label) {
  for (const char* d : kDialects) {
    for (bool pretty : {false, true}) {
      try {
        tree.sql(d, pretty);
      } catch (const Error& e) {
        EXPECT_FALSE(e.code().empty()) << label;
      }
    }
  }
}

TEST(Robustness, EveryKindEmptyOrFullRendersOrFailsWithACode) {
  for (Kind k : all_kinds()) {
    const KindInfo& info = kind_info(k);
    if (info.abstract)
      continue;
    SCOPED_TRACE(info.name);
    auto empty = make(k);
    render_everywhere(*empty, std::string(info.name) + " empty");
    // Every argument filled with a column (lists with two).
    auto full = make(k);
    for (const auto& a : info.args) {
      if (a.name == "expressions" || a.name == "ifs" || a.name == "joins" ||
          a.name == "partition_by" || a.name == "columns")
        full->set(a.name, NodeList{column("x"), column("y")});
      else
        full->set(a.name, column(std::string(a.name)));
    }
    render_everywhere(*full, std::string(info.name) + " full");
  }
}

TEST(Robustness, AttachingAnAncestorBelowItselfCopiesIt) {
  auto root = add(column("a"), column("b"));
  auto leaf = root->this_();
  auto wrap = paren(leaf, false);
  root->set("this", wrap);
  wrap->set("this", root); // root is an ancestor of wrap: a copy goes in
  EXPECT_NE(wrap->this_(), root);
  EXPECT_EQ(root->sql(), "((a) + b) + b");
  // Setting a node as its own child copies it too.
  auto self = column("s");
  auto n = make(Kind::Paren, {{"this", column("z")}});
  n->set("this", n);
  EXPECT_EQ(n->sql(), "((z))");
}

TEST(Robustness, DeepDumpIsRefused) {
  std::string text;
  const int depth = 5000;
  for (int i = 0; i < depth; ++i)
    text += R"({"kind": "Paren", "args": {"this": )";
  text += R"({"kind": "Null"})";
  for (int i = 0; i < depth; ++i)
    text += "}}";
  try {
    load(text);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErrLoad);
  }
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Random texts over the type grammar's alphabet: the parser answers with its coded error or a
// type, and a parsed type prints in every dialect.
TEST(Robustness, RandomTypeTextsNeverCrash) {
  const char* words[] = {"ARRAY",     "STRUCT", "ROW",     "MAP",  "INT",      "BIGINT", "DECIMAL",
                         "TIMESTAMP", "WITH",   "TIME",    "ZONE", "INTERVAL", "DAY",    "TO",
                         "SECOND",    "a",      "\"b c\"", "<",    ">",        "(",      ")",
                         ",",         "[",      "]",       ":",    "10",       "2",      "DOUBLE",
                         "PRECISION", "$",      "`x`",     "\""};
  unsigned state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
  };
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int len = 1 + static_cast<int>(next() % 8);
    for (int j = 0; j < len; ++j)
      text += std::string(words[next() % (sizeof words / sizeof *words)]) + " ";
    const char* dialect = kDialects[next() % 7];
    try {
      auto t = DataType::build(text, dialect);
      ++parsed;
      for (const char* d : kDialects)
        t->sql(d);
    } catch (const ParseError& e) {
      EXPECT_EQ(e.code(), kErrTypeParse) << text;
      EXPECT_TRUE(e.position().has_value()) << text;
    }
  }
  EXPECT_GT(parsed, 10);
}

} // namespace
} // namespace sqltree

#include "stack.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "sqltree/optimizer.h"
#include "sqltree/parser.h"
#include "sqltree/scope.h"

namespace sqltree {
namespace {

using testing::on_stack_of;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The stack the deep walks run on: well below the default 8 MB (2 MB), so frames that grow towards
// the default stack fail here first; the address sanitizer's frames are several times larger and
// its own stack use varies with the build, so it gets 16 MB.
constexpr std::size_t kWalkStack = kSanitized ? 16u << 20 : 2u << 20;

// The shapes whose deepest path is one construct repeated: `open` n times, the leaf, `close` n
// times. Prefix operators, operator chains, postfix chains and bracketing constructs.
struct DeepShape {
  const char* open;
  const char* leaf;
  const char* close;
};
constexpr DeepShape kDeepShapes[] = {
    {"!", "1", ""},
    {"- ", "1", ""},
    {"NOT ", "1", ""},
    {"~", "1", ""},
    {"x -> ", "1", ""},
    {"INTERVAL ", "'1' DAY", ""},
    {"1 BETWEEN 0 AND ", "1", ""},
    {"", "1", " + 1"},
    {"", "'a'", " || 'b'"},
    {"", "1", " = 1"},
    {"", "x", "[1]"},
    {"", "x", "::INT"},
    {"", "x", ".f"},
    {"", "x", " IS NULL"},
    {"", "x", " AT TIME ZONE 'UTC'"},
    {"", "x", " -> 'k'"},
    {"", "2", " ** 2"},
    {"", "1", " UNION SELECT 1"},
    {"(", "1", ")"},
    {"abs(", "1", ")"},
    {"[", "1", "]"},
    {"CASE WHEN x THEN ", "1", " END"},
    {"(SELECT ", "1", ")"},
};

std::string deep_text(const DeepShape& s, int n) {
  std::string out = "SELECT ";
  for (int i = 0; i < n; ++i)
    out += s.open;
  out += s.leaf;
  for (int i = 0; i < n; ++i)
    out += s.close;
  return out;
}

// The largest repeat count of a shape that still parses (the nesting budget in its units).
int deepest_parsing(const DeepShape& s) {
  int lo = 1, hi = kMaxParseNesting + 1; // lo parses, hi does not
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    try {
      parse_one(deep_text(s, mid), "duckdb");
      lo = mid;
    } catch (const SqlParseError&) {
      hi = mid;
    }
  }
  return lo;
}

// Every tree the parser gives back, however deep, goes through every walk of the library: each
// dialect's printing, compact and pretty, copies and comparison, the optimiser and the scopes, and
// freeing, on the walks' stack.
TEST(Robustness, TreesAtTheNestingBudgetGoThroughEveryWalk) {
  on_stack_of(kWalkStack, [] {
    for (const auto& shape : kDeepShapes) {
      int n = deepest_parsing(shape);
      SCOPED_TRACE(deep_text(shape, 1) + " x" + std::to_string(n));
      EXPECT_GE(n, 200); // the budget is not spent on a few levels of one construct
      NodePtr tree = parse_one(deep_text(shape, n), "duckdb");
      EXPECT_LE(tree->height(), static_cast<std::uint32_t>(kMaxParseNesting));
      for (const char* d : kDialects)
        for (bool pretty : {false, true}) {
          try {
            EXPECT_FALSE(tree->sql(d, pretty).empty()) << d;
          } catch (const Error& e) {
            EXPECT_EQ(e.code(), kErrUnsupported) << d;
          }
        }
      NodePtr copy = tree->copy();
      EXPECT_TRUE(copy->equals(*tree));
      EXPECT_EQ(copy->hash(), tree->hash());
      EXPECT_EQ(copy->height(), tree->height());
      try {
        traverse_scope(tree);
        optimize(tree, "duckdb")->sql("duckdb");
      } catch (const Error& e) {
        EXPECT_FALSE(e.code().empty());
      }
    }
  });
}

void check_pretty_layout_of_deep_tree() {
  auto tree = parse_one(deep_text({"ABS(", "x", ")"}, 240), "duckdb");
  std::string text = tree->sql("duckdb", true);
  EXPECT_EQ(text, tree->sql("duckdb", true)); // stable
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  EXPECT_GT(lines, 50u);
  EXPECT_LT(lines, 2u * Generator::kMaxPrettyDepth + 10);
  std::string compact_run;
  for (int i = 0; i < 100; ++i)
    compact_run += "ABS(";
  EXPECT_NE(text.find(compact_run), std::string::npos);
  // Compact and pretty texts read back as the same tree.
  EXPECT_TRUE(parse_one(text, "duckdb")->equals(*tree));
}

// The pretty layout breaks and indents lines only near the top of a deep tree: below that the text
// is compact, so the layout does not re-indent ever larger texts at every level. The parse, the
// layout and the read-back run on the thread stack the walks above get.
TEST(Robustness, PrettyLayoutOfADeepTreeIsCompactDeepDown) {
  on_stack_of(kWalkStack, [] { check_pretty_layout_of_deep_tree(); });
}

// A thread whose stack is too small for a tree within the budget (a host's small thread) gets a
// coded error from printing it, not a fault; the tree is built and freed on the walks' stack.
TEST(Robustness, PrintingPastAShortStackIsACodedError) {
  constexpr std::size_t kShortStack = kSanitized ? 1u << 20 : 256u << 10;
  on_stack_of(kWalkStack, [] {
    for (const auto& shape : kDeepShapes) {
      const int n = deepest_parsing(shape);
      SCOPED_TRACE(deep_text(shape, 1) + " x" + std::to_string(n));
      const NodePtr tree = parse_one(deep_text(shape, n), "duckdb");
      int stopped = 0;
      on_stack_of(kShortStack, [&] {
        for (const char* d : kDialects)
          try {
            EXPECT_FALSE(tree->sql(d).empty()) << d;
          } catch (const Error& e) {
            if (e.code() == "SQLTREE-TOO-DEEP") {
              ++stopped;
              EXPECT_NE(e.message().find("nested too deeply"), std::string::npos) << e.message();
            } else {
              EXPECT_EQ(e.code(), kErrUnsupported) << d << ": " << e.message();
            }
          }
      });
      EXPECT_GT(stopped, 0);
    }
  });
}

// Beyond the budget the text is a coded parse error with its place, also where each chain stays
// short but chains nest in one another through parentheses (every level far below the budget, the
// tree tens of thousands of levels high).
TEST(Robustness, TextBeyondTheNestingBudgetIsAParseError) {
  on_stack_of(kWalkStack, [] {
    std::string nested = "1";
    for (int i = 0; i < 100; ++i) {
      std::string chain = "(" + nested;
      for (int j = 0; j < 600; ++j)
        chain += " + 1";
      nested = chain + ")";
    }
    std::vector<std::string> texts{"SELECT " + nested};
    for (const auto& shape : kDeepShapes)
      texts.push_back(deep_text(shape, 5 * kMaxParseNesting));
    for (const auto& text : texts) {
      SCOPED_TRACE(text.substr(0, 40));
      try {
        parse_one(text, "duckdb");
        ADD_FAILURE() << "parsed";
      } catch (const SqlParseError& e) {
        EXPECT_EQ(e.code(), kErrSqlParse);
        EXPECT_NE(e.description().find("nested too deeply"), std::string::npos) << e.description();
        EXPECT_TRUE(e.position().has_value());
      }
    }
  });
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Renderings that repeat a child repeat it at every level of a nested tree: the text and the time
// double per level. Every column of these nested texts renders at most twice in every dialect.
TEST(Robustness, NestedTreesRenderEachNodeAFewTimesAtMost) {
  struct Nest {
    const char* dialect;
    const char* open;
    const char* leaf;
    const char* close;
  };
  constexpr Nest kNests[] = {
      {"bigquery", "", "c0", " / c"},               // exact division into typed ones
      {"trino", "", "c0", " / c"},                  // typed division
      {"duckdb", "[", "c", "]"},                    // ARRAY(...) calls
      {"bigquery", "", "c", "[SAFE_OFFSET(0)]"},    // ELEMENT_AT
      {"duckdb", "REGEXP_EXTRACT(", "c", ", 'a')"}, // no-match rules
      {"bigquery", "REGEXP_EXTRACT(", "c", ", 'a')"},
      {"bigquery", "DATE_TRUNC(", "c", ", WEEK)"},     // week starts
      {"bigquery", "TIMESTAMP_TRUNC(", "c", ", DAY)"}, // time zones
      {"duckdb", "LOWER(HEX(", "c", "))"},
      {"bigquery", "JSON_VALUE(", "c", ", '$.a')"},
      {"duckdb", "", "c", " ->> 'a'"},
      {"bigquery", "SAFE_DIVIDE(", "c", ", c)"},
      {"bigquery", "LOG(", "c", ", 2)"},
      {"duckdb", "DATE_DIFF('week', c, ", "c", ")"},
      {"trino", "DATE_DIFF('month', c, ", "c", ")"},
      {"duckdb", "DATE_DIFF('month', c, ", "c", ")"},
      {"bigquery", "FORMAT_TIMESTAMP('%F', ", "c", ")"},
      {"bigquery", "PARSE_TIMESTAMP('%F', ", "c", ")"},
      {"bigquery", "TO_HEX(MD5(", "c", "))"},
      {"bigquery", "EXTRACT(DAYOFWEEK FROM ", "c", ")"},
      {"duckdb", "EXTRACT(dow FROM ", "c", ")"},
      {"bigquery", "CONTAINS_SUBSTR(", "c", ", 'a')"},
      {"bigquery", "UNIX_SECONDS(", "c", ")"},
      {"bigquery", "CAST(", "c", " AS STRING FORMAT 'YYYY')"},
      {"bigquery", "STRING_AGG(", "c", ", ',' ORDER BY c LIMIT 2)"},
      {"bigquery", "c IN UNNEST(", "c", ")"},
  };
  for (const auto& nest : kNests) {
    std::string sql = "SELECT ";
    for (int i = 0; i < 14; ++i)
      sql += nest.open;
    sql += nest.leaf;
    for (int i = 0; i < 14; ++i)
      sql += std::string(nest.close) +
             (std::string_view(nest.close) == " / c" ? std::to_string(i + 1) : "");
    SCOPED_TRACE(std::string(nest.dialect) + ": " + sql);
    NodePtr tree = parse_one(sql, nest.dialect);
    std::size_t columns = tree->find_all({Kind::Column}).size();
    for (const char* d : kDialects) {
      std::size_t renders = 0;
      GenerateOptions options;
      options.overrides[Kind::Column] = [&renders](Generator& g, const Node& n) {
        ++renders;
        return g.inherited(n);
      };
      try {
        Generator(d, options).generate(*tree);
      } catch (const Error&) {
      }
      EXPECT_LE(renders, 2 * columns) << d;
    }
  }
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// Texts the fuzz target found: each parses, or fails with the library's coded error, and what
// parses prints in every dialect or fails with a coded error.
TEST(Robustness, FuzzFindingsGiveCodedErrorsOrTrees) {
  struct Finding {
    const char* dialect;
    const char* sql;
  };
  constexpr Finding kFindings[] = {
      // a date part argument that is a call of a kind without a function name
      {"trino", "SELECT DATE_TRUNC(d, MO), DATE_DIFF(b, a, DAY), DATE_TRUNC(IF(b, a, DAY), x)"},
      {"trino", "SELECT DATE_DIFF(IF(b, a, DAY), x, y), DATE_ADD(CASE WHEN a THEN 1 END, 1, d)"},
      // a subscript far outside the integer range
      {"duckdb", "SELECT x[99999999999999999999]"},
      // divisions chained through a dialect of another division
      {"bigquery", "SELECT a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z"},
  };
  for (const auto& f : kFindings) {
    SCOPED_TRACE(f.sql);
    NodePtr tree;
    try {
      tree = parse_one(f.sql, f.dialect);
    } catch (const Error& e) {
      EXPECT_FALSE(e.code().empty());
      continue;
    }
    render_everywhere(*tree, f.sql);
  }
}

} // namespace
} // namespace sqltree
