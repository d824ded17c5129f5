// The readers of inline sources: text preparation, delimited records (quoted, ragged, blank and
// malformed rows), JSON arrays, key equality and the first repeated key; then the questions a
// check asks of a source the parse made.
#include "components/translator/static_analyses/_literal_origins.h"

#include <gtest/gtest.h>

#include "static_checks_support.h"

namespace tarnvale::translator::static_analyses {
namespace {

using value::Value;

// Tuples as texts: "(1, 'a')" per tuple, "none" for no answer.
std::string shown(const std::optional<std::vector<KeyTuple>>& tuples) {
  if (!tuples)
    return "none";
  std::string out = "[";
  for (std::size_t i = 0; i < tuples->size(); ++i)
    out += (i ? ", " : "") + (*tuples)[i].repr();
  return out + "]";
}

std::optional<std::vector<KeyTuple>> read(std::string_view type, std::string_view content,
                                          const std::vector<std::string>& keys) {
  try {
    if (type == "JSON")
      return _key_tuples_from_json(content, keys);
    return _key_tuples_from_dsv(content, keys, type == "TSV" ? '\t' : ',');
  } catch (const value::ValueError&) {
    return std::nullopt;
  }
}

TEST(LiteralOriginsTest, TextPreparationRemovesTheCommonIndentAndTrims) {
  EXPECT_EQ(_prepare_literal_text("\n    id,name\n    1,a\n      2,b\n  \n"),
            "id,name\n1,a\n  2,b");
  // A tab does not match a blank: nothing is common.
  EXPECT_EQ(_prepare_literal_text(" \ta\n  b"), "a\n b");
  EXPECT_EQ(_prepare_literal_text("  \n\t\n"), "");
}

TEST(LiteralOriginsTest, DelimitedTextReadsRowsInContentOrder) {
  struct Case {
    const char* type;
    const char* content;
    std::vector<std::string> keys;
    const char* expected;
  };
  const Case cases[] = {
      {"CSV", "\n    id,name\n    1,a\n    2,b\n", {"ID"}, "[('1',), ('2',)]"},
      // Header fields are read as written: " Id " is no column id, as for the source itself.
      {"CSV", " Id ,name\n1,a", {"id"}, "[]"},
      {"CSV", "id,name\n1,a", {" id"}, "[]"},
      {"CSV", "id,name", {"id"}, "[]"},
      {"CSV", "   \n  ", {"id"}, "[]"},
      // A row of another width than the header's, a blank line included, is a payload the source
      // refuses: no conclusion.
      {"CSV", "id,name\n1\n2,b,extra\n\n3,c", {"name", "id"}, "none"},
      {"CSV", "id,name\n1,a\n2", {"id"}, "none"},
      // Data fields are trimmed, as the source trims them.
      {"CSV", "id,name\n1, a", {"name"}, "[('a',)]"},
      {"CSV", "id,name\n\"1,5\",\"say \"\"hi\"\"\"", {"id", "name"}, "[('1,5', 'say \"hi\"')]"},
      {"CSV", "id,name\n\"multi\nline\",x\r\n2,y", {"id"}, "[('multi\\nline',), ('2',)]"},
      // A quote inside a field is text, and text after a closing quote joins the field.
      {"CSV", "id\na\"b\n\"c\"d", {"id"}, "[('a\"b',), ('cd',)]"},
      // Of two header fields of one name the later is the column, as for the source.
      {"CSV", "ID,id\nleft,right", {"id"}, "[('right',)]"},
      {"TSV", "id,name\n1,a", {"id"}, "[]"},
      {"TSV", "id\tname\n1\ta b", {"name"}, "[('a b',)]"},
      // A quoted field still open at the end ends there; asking for no key against a data row is
      // malformed.
      {"CSV", "id\n\"open", {"id"}, "[('open',)]"},
      {"CSV", "id\n1\rx", {"id"}, "none"},
      {"CSV", "id\n1", {}, "none"},
      {"CSV", "id", {}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(shown(read(c.type, c.content, c.keys)), c.expected);
  }
  // A field larger than the reader's limit is rejected, not read.
  EXPECT_EQ(shown(read("CSV", "id\n" + std::string(CSV_FIELD_SIZE_LIMIT + 1, 'x'), {"id"})),
            "none");
}

TEST(LiteralOriginsTest, JsonArraysOfObjects) {
  struct Case {
    const char* content;
    std::vector<std::string> keys;
    const char* expected;
  };
  const Case cases[] = {
      {R"([{"id": 1, "n": "a"}, {"ID": 2.5}])", {"id"}, "[(1,), (2.5,)]"},
      {R"({"id": 1})", {"id"}, "[]"},
      {R"([{"id": 1}, "x"])", {"id"}, "[]"},
      {R"([{"id": 1}, {"id": 2}, {"other": 3}])", {"id"}, "[]"},
      {R"([{"ID": 1, "id": 2}])", {"id"}, "[(2,)]"},
      {R"([{"k": {"b": 1, "a": "\u00e9"}}, {"k": [true, null]}])",
       {"k"},
       R"([('{"a": "\\u00e9", "b": 1}',), ('[true, null]',)])"},
      {R"([{"id": 1}, {"id": 2}])", {}, "[(), ()]"},
      {"[]", {"id"}, "[]"},
      {"", {"id"}, "none"},
      {"[{\"id\": 1},", {"id"}, "none"},
      {"id,name\n1,a", {"id"}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(shown(read("JSON", c.content, c.keys)), c.expected);
  }
}

TEST(LiteralOriginsTest, FirstDuplicateIsTheFirstRepeatingRow) {
  auto t = [](std::initializer_list<Value> v) { return Value::tuple(v); };
  const Value a = t({Value("a")}), b = t({Value("b")});
  EXPECT_EQ(first_duplicate({a, b, a, b}), a);
  EXPECT_EQ(first_duplicate({a, b, b, a}), b);
  EXPECT_EQ(first_duplicate({}), std::nullopt);
  EXPECT_EQ(first_duplicate({a, b}), std::nullopt);
  // Numbers compare by value, a boolean as 1 or 0; text never equals a number.
  const auto json = read("JSON", R"([{"k": 1}, {"k": 1.0}])", {"k"});
  ASSERT_TRUE(json);
  EXPECT_EQ(first_duplicate(*json)->repr(), "(1.0,)");
  EXPECT_TRUE(first_duplicate(*read("JSON", R"([{"k": true}, {"k": 1}])", {"k"})));
  EXPECT_FALSE(first_duplicate(*read("JSON", R"([{"k": "1"}, {"k": 1}])", {"k"})));
  EXPECT_FALSE(first_duplicate(*read("JSON", R"([{"k": null}, {"k": 0}])", {"k"})));
  // Nested values compare through their canonical text: member order does not matter.
  EXPECT_TRUE(first_duplicate(
      *read("JSON", R"([{"k": {"a": 1, "b": 2}}, {"k": {"b": 2, "a": 1}}])", {"k"})));
  // The source reads " 1" as 1: the two rows repeat one key.
  EXPECT_TRUE(first_duplicate(*read("CSV", "k\n1\n 1", {"k"})));
}

TEST(LiteralOriginsTest, SourcesThatTheParseMakes) {
  auto r = testing_support::parse_source_request(
      "WITH c := INPUT(BIGINT#CUSTOMERS), "
      "csv_src := INLINE_COLUMNS(id BIGINT#CUSTOMERS BIND TO c, m VARCHAR FROM "
      "CSV(id,m\n1,x\n2,y)), "
      "json_src := INLINE_COLUMNS(id BIGINT BIND TO c FROM JSON([{\"ID\": 1}, {\"id\": 1.0}])), "
      "table_src := EXTERNAL_COLUMNS(id BIGINT BIND TO c FROM TABLE(t)) "
      "SELECT c, csv_src[m], json_src[id], table_src[id] FOR c := BIND_VALUES(ARRAY[1]);");
  auto& lf = *r.local_features;
  EXPECT_TRUE(is_literal_bind_source("CSV_SRC", lf));
  EXPECT_TRUE(is_literal_bind_source("JSON_SRC", lf));
  EXPECT_FALSE(is_literal_bind_source("TABLE_SRC", lf));
  EXPECT_FALSE(is_literal_bind_source("C", lf));
  EXPECT_EQ(shown(key_tuples_for_columns("CSV_SRC", {"ID"}, lf)), "[('1',), ('2',)]");
  EXPECT_EQ(shown(key_tuples_for_columns("JSON_SRC", {"id"}, lf)), "[(1,), (1.0,)]");
  EXPECT_EQ(shown(key_tuples_for_columns("TABLE_SRC", {"id"}, lf)), "none");
  // The source type is compared exactly.
  lf.at("CSV_SRC")->params.set("source_type", datamodel::Expression::LiteralVarchar("csv"));
  EXPECT_FALSE(is_literal_bind_source("CSV_SRC", lf));
  EXPECT_EQ(shown(key_tuples_for_columns("CSV_SRC", {"ID"}, lf)), "none");
}

} // namespace
} // namespace tarnvale::translator::static_analyses
