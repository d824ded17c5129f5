// dump/load round trips and the errors of bad dump text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sqltree/parser.h"
#include "sqltree/sqltree.h"

namespace sqltree {
namespace {

// Checks that a tree written as JSON text loads back equal and renders the same SQL, that the
// compact dump matches the JSON library's bytes, that malformed text ends in one coded error, and
// that the command line program renders a dumped tree. sample() builds a new tree on each call, so
// tests share its shape but no nodes. It mixes nested queries, lists, literals and a WITH clause,
// to give dump and load many kinds of argument.
NodePtr sample() {
  auto q = select({column("a", "t"), alias_(cast(column("b"), "DECIMAL(10, 2)"), "b2"),
                   bracket(column("arr"), literal_number(std::int64_t(0)), 0, true)})
               ->from_(table("t", "db"))
               ->where({and_({eq(column("a"), literal_string("x'y")), not_(is_null(column("c")))})})
               ->order_by({ordered(column("a"), true, false)})
               ->with_("w", select({true_()}));
  return q;
}

TEST(Json, RoundTripKeepsTreeAndText) {
  auto tree = sample();
  std::string text = dump(*tree);
  auto back = load(text);
  EXPECT_TRUE(back->equals(*tree));
  EXPECT_EQ(dump(*back), text);
  for (const char* d : {"", "duckdb", "trino", "bigquery", "postgres", "snowflake", "sqlite"})
    EXPECT_EQ(back->sql(d, true), tree->sql(d, true));
  // Parent links are rebuilt.
  auto lit = back->find({Kind::Literal});
  ASSERT_NE(lit, nullptr);
  EXPECT_NE(lit->parent(), nullptr);
  // Integers stay integers, texts stay texts.
  auto br = back->find({Kind::Bracket});
  EXPECT_EQ(br->integer("offset"), 0);
}

// The compact dump is the JSON library's own compact text of the document the indented dump is:
// read back and written by the library, it gives the same bytes, texts with quotes, backslashes,
// control bytes and non-ASCII letters included.
TEST(Json, TheCompactDumpIsTheLibrarysText) {
  const char* queries[] = {
      "SELECT a, COUNT(*) AS n FROM t WHERE b = 'x''y' GROUP BY a ORDER BY n DESC LIMIT 3",
      "WITH RECURSIVE r AS (SELECT 0 AS level UNION ALL SELECT level + 1 FROM r WHERE level < 3) "
      "SELECT (SELECT ARRAY_AGG(level) FROM r) AS x",
      "SELECT 'tab\there', 'quote \" back \\ slash', 'line\nbreak', '\x01\x1f\x7f' AS c",
      "SELECT 'caf\u00e9 \u4e2d' AS \"n\u00e4me\", CAST(x AS DECIMAL(10, 2)) FROM \"T\"",
      "SELECT * FROM a JOIN b ON a.k = b.k AND NOT b.flag IS NULL"};
  std::vector<NodePtr> trees = {sample()};
  for (const char* q : queries)
    trees.push_back(parse_one(q, "duckdb"));
  for (const auto& tree : trees) {
    const std::string compact = dump(*tree);
    SCOPED_TRACE(compact);
    // ordered_json keeps members in the order read. The plain nlohmann::json sorts keys, so the
    // byte comparison below would then depend on the dump writing its keys sorted.
    const auto document = nlohmann::ordered_json::parse(compact);
    EXPECT_EQ(document.dump(), compact);
    EXPECT_EQ(document, nlohmann::ordered_json::parse(dump(*tree, 2)));
  }
}

TEST(Json, BadInputIsACodedError) {
  const char* bad[] = {"",
                       "{",
                       "[]",
                       "{\"args\": {}}",
                       "{\"kind\": \"Nope\"}",
                       "{\"kind\": \"Column\", \"args\": []}",
                       "{\"kind\": \"Column\", \"args\": {\"this\": 3}}",
                       "{\"kind\": \"Column\", \"args\": {\"this\": {\"int\": \"x\"}}}",
                       "{\"kind\": \"Array\", \"args\": {\"expressions\": [1]}}"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    try {
      load(b);
      // A load that returns must fail the test by itself. An exception of another type than Error
      // is not caught here and fails the test too.
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kErrLoad);
    }
  }
}

TEST(Cli, RendersADumpedTree) {
  const char* bin = std::getenv("SQLTREE_BIN");
  // The skip leaves the test, so a null path never reaches the command built below.
  if (!bin || !std::ifstream(bin))
    GTEST_SKIP() << "sqltree program not built";
  std::string path = ::testing::TempDir() + "/sqltree_cli_tree.json";
  {
    // The inner block closes the stream, which flushes the tree to disk before the program reads
    // it.
    std::ofstream out(path);
    out << dump(*sample());
  }
  std::string cmd = std::string(bin) + " render --dialect trino < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[512];
  // fread gives 0 at the end, which stops the loop. The buffer has no terminator, so k tells how
  // much to append.
  while (std::size_t k = fread(buf, 1, sizeof buf, p))
    got.append(buf, k);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(got, sample()->sql("trino") + "\n");
  // The shell drops the error output, so just the exit status shows that the dialect was refused.
  std::string bad = std::string(bin) + " render --dialect nosuch < " + path + " 2>/dev/null";
  EXPECT_NE(pclose(popen(bad.c_str(), "r")), 0);
}

} // namespace
} // namespace sqltree
