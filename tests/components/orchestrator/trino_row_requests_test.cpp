// Reads of a row's fields and UNNEST of rows on Trino through the request entry. No Trino runs
// here: each text is read back as Trino by the SQL library, written in DuckDB's dialect and run
// there, beside DuckDB's own answer.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class TrinoRowRequests : public ts::CatalogueRequestTest {};

const std::vector<std::string> kLevels = {"default", "none", "flat_collapsed",
                                          "flat_collapsed_pruned"};

std::string text_of(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "" : " || ' ' || ") + ("COALESCE(CAST(q." + n + " AS VARCHAR), 'NULL')");
  return out;
}

// No Trino text subscripts a row: some versions of Trino refuse it, and the SQL library cannot
// read it back.
void no_row_subscript(const std::string& trino) {
  EXPECT_FALSE(std::regex_search(trino, std::regex(R"(\]\s*\[\s*\d|"\s*\[\s*\d|\)\s*\[\s*\d)")))
      << trino;
}

const std::string kRowType = "ROW<a BIGINT, \"Mixed Case\" VARCHAR, \"order\" BIGINT>";

// A field read by its position is the field of that name on Trino, whatever the name needs to be
// written (a keyword, blanks and capitals): from a bound row, a NULL row and a row of NULLs, the
// key selected beside the reads of its row, one field read by position and by name.
TEST_F(TrinoRowRequests, AFieldByPositionIsReadByItsName) {
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), r := INPUT(" + kRowType +
          ") SELECT k, p1 := EXTRACT(r, 1), p2 := EXTRACT(r, 2), p3 := EXTRACT(r, 3), "
          "n2 := r[\"Mixed Case\"], s := EXTRACT(r, 3) + k FOR (k, r) := BIND_VALUES(ARRAY[ROW(1, "
          "ROW(10 AS a, 'x y' AS \"Mixed Case\", 30 AS \"order\")), ROW(2, NULL::" +
          kRowType +
          "), ROW(3, ROW(NULL::BIGINT AS a, NULL::VARCHAR AS \"Mixed Case\", "
          "NULL::BIGINT AS \"order\")), ROW(NULL::BIGINT, NULL::" +
          kRowType + ")]);",
      text_of({"K", "P1", "P2", "P3", "N2", "S"}),
      {"1 10 x y 30 x y 31", "2 NULL NULL NULL NULL NULL", "3 NULL NULL NULL NULL NULL",
       "NULL NULL NULL NULL NULL NULL"},
      kLevels, no_row_subscript);
  // A name holding a double quote.
  ts::expect_trino_rows_at_levels(
      "WITH r := INPUT(ROW<\"q\"\"t\" BIGINT, b VARCHAR>) SELECT x := EXTRACT(r, 1), y := "
      "EXTRACT(r, 2) FOR r := BIND_VALUES(ARRAY[ROW(1 AS \"q\"\"t\", 'z' AS b), NULL::ROW<"
      "\"q\"\"t\" BIGINT, b VARCHAR>]);",
      text_of({"X", "Y"}), {"1 z", "NULL NULL"}, kLevels, no_row_subscript);
}

// The same of each element of an array of rows (a NULL array, a NULL element and an empty array
// kept), of a row inside a row, read by position twice or by position then by name, and of a row
// written in place.
TEST_F(TrinoRowRequests, FieldsByPositionOfArraysNestedRowsAndRowsInPlace) {
  const std::string array_type = "ARRAY<ROW<p BIGINT, \"select\" VARCHAR>>";
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), a := INPUT(" + array_type +
          ") SELECT k, x := EXTRACT(a, 2), y := EXTRACT(a, 1), z := a[\"select\"] FOR (k, a) := "
          "BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1 AS p, 'u' AS \"select\"), NULL::ROW<p BIGINT, "
          "\"select\" VARCHAR>, ROW(NULL::BIGINT AS p, NULL::VARCHAR AS \"select\")]), ROW(2, "
          "NULL::" +
          array_type + "), ROW(3, ARRAY[]::" + array_type + ")]);",
      text_of({"K", "X", "Y", "Z"}),
      {"1 [u, NULL, NULL] [1, NULL, NULL] [u, NULL, NULL]", "2 NULL NULL NULL", "3 [] [] []"},
      kLevels, no_row_subscript);
  const std::string nested = "ROW<n ROW<\"from\" BIGINT, c VARCHAR>, z BIGINT>";
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), r := INPUT(" + nested +
          ") SELECT k, i := EXTRACT(EXTRACT(r, 1), 2), j := EXTRACT(r, 1)[\"from\"], "
          "w := EXTRACT(ROW(k AS \"from\", EXTRACT(r, 2) AS b), 2) FOR (k, r) := "
          "BIND_VALUES(ARRAY[ROW(1, ROW(ROW(5 AS \"from\", 'c' AS c) AS n, 9 AS z)), ROW(2, "
          "ROW(NULL::ROW<\"from\" BIGINT, c VARCHAR> AS n, 8 AS z)), ROW(3, NULL::" +
          nested + ")]);",
      text_of({"K", "I", "J", "W"}), {"1 c 5 9", "2 NULL NULL 8", "3 NULL NULL NULL"}, kLevels,
      no_row_subscript);
  // A field the query left untyped (a bare NULL) reads as NULL, by name, by position and from
  // each element of an array of such rows.
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), r := ROW(NULL AS id, k AS b), l := ARRAY(r, r) SELECT k, "
      "x := r[id], p := EXTRACT(r, 1), a := l[id], s := l[b AS c, id] FOR k := "
      "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
      text_of({"K", "X", "P", "A", "S"}),
      {"1 NULL NULL [NULL, NULL] [{'c': 1, 'id': NULL}, {'c': 1, 'id': NULL}]",
       "NULL NULL NULL [NULL, NULL] [{'c': NULL, 'id': NULL}, {'c': NULL, 'id': NULL}]"},
      kLevels, no_row_subscript);
}

// A position outside the row is refused at the call on Trino, through both emitters.
TEST_F(TrinoRowRequests, APositionOutsideTheRowIsRefused) {
  for (const char* position : {"3", "0"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(position);
      try {
        ts::compile_request(std::string("WITH r := INPUT(ROW<a BIGINT, b VARCHAR>) SELECT x := "
                                        "EXTRACT(r, ") +
                                position +
                                ") FOR r := BIND_VALUES(ARRAY[NULL::ROW<a BIGINT, b VARCHAR>]);",
                            LanguageEnum::TRINO, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "FIELD-INDEX-NOT-FOUND-FOR-EXTRACT-ONE");
        EXPECT_NE(std::string(e.what()).find("between 1 and 2"), std::string::npos) << e.what();
      }
    }
}

// An array of rows of one field unnested beside the marks of its NULL elements: a NULL element
// stays NULL, a row of a NULL field keeps it, a NULL array packs no row; two transformations of
// one array, one of them aggregating, beside the key.
TEST_F(TrinoRowRequests, RowsOfOneFieldUnnestBesideTheirNullMarks) {
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), items := INPUT(ARRAY<ROW<a INT>>), t := TRANSFORM(items USING "
      "(SELECT a, w := a * 2)), s := TRANSFORM(items USING (SELECT n := COUNT(*), m := SUM(a))) "
      "SELECT k, t, s FOR (k, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1::INT AS a), "
      "NULL::ROW<a INT>, ROW(NULL::INT AS a)]), ROW(2, NULL::ARRAY<ROW<a INT>>), ROW(3, "
      "ARRAY[NULL::ROW<a INT>])]);",
      text_of({"K", "T", "S"}),
      {"1 [{'a': 1, 'w': 2}, NULL, {'a': NULL, 'w': NULL}] [{'n': 3, 'm': 1}]",
       "2 [] [{'n': 0, 'm': NULL}]", "3 [NULL] [{'n': 1, 'm': NULL}]"},
      kLevels);
}

// UNNEST of an array of rows gives each element whole, of one field or of several (one named by
// a keyword): a NULL element stays NULL, where its fields would make a row of NULLs; a row of NULL
// fields stays one; a NULL array gives no row. A field of the element is read beside the key.
TEST_F(TrinoRowRequests, UnnestKeepsNullElementsNull) {
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), items := INPUT(ARRAY<ROW<a INT>>) SELECT k, u := UNNEST(items) "
      "FOR (k, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1::INT AS a), NULL::ROW<a INT>, "
      "ROW(NULL::INT AS a)]), ROW(2, NULL::ARRAY<ROW<a INT>>), ROW(3, ARRAY[NULL::ROW<a "
      "INT>])]);",
      text_of({"K", "U"}), {"1 {'a': 1}", "1 NULL", "1 {'a': NULL}", "3 NULL"}, kLevels);
  const std::string row = "ROW<a INT, \"order\" VARCHAR>";
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), items := INPUT(ARRAY<" + row +
          ">), u := UNNEST(items) SELECT k, u, o := u[\"order\"], s := u[a] + k FOR (k, items) "
          ":= BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1::INT AS a, 'x' AS \"order\"), NULL::" +
          row + ", ROW(NULL::INT AS a, NULL::VARCHAR AS \"order\")]), ROW(2, ARRAY[]::ARRAY<" +
          row + ">)]);",
      text_of({"K", "U", "O", "S"}),
      {"1 {'a': 1, 'order': x} x 2", "1 NULL NULL NULL", "1 {'a': NULL, 'order': NULL} NULL NULL"},
      kLevels);
}

// ZIP on Trino is as long as its longest array, a NULL array counting as none beside others and
// the zip NULL where every array is NULL; each array's length is written once, whatever the number
// of arrays.
TEST_F(TrinoRowRequests, ZipIsAsLongAsItsLongestArray) {
  const auto one_length_each = [](const std::string& trino) {
    const std::regex length(R"(\bCARDINALITY\s*\()");
    EXPECT_EQ(std::distance(std::sregex_iterator(trino.begin(), trino.end(), length),
                            std::sregex_iterator()),
              3)
        << trino;
  };
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<VARCHAR>), c := "
      "INPUT(ARRAY<BIGINT>) SELECT k, z := ZIP(a, b, c) FOR (k, a, b, c) := "
      "BIND_VALUES(ARRAY(ROW(1, ARRAY(1, 2, 3), ARRAY('x'), NULL::ARRAY<BIGINT>), ROW(2, "
      "NULL::ARRAY<BIGINT>, ARRAY('x', 'y'), ARRAY(5)), ROW(3, NULL::ARRAY<BIGINT>, "
      "NULL::ARRAY<VARCHAR>, NULL::ARRAY<BIGINT>), ROW(4, CAST(ARRAY() AS ARRAY<BIGINT>), "
      "NULL::ARRAY<VARCHAR>, NULL::ARRAY<BIGINT>)));",
      "CAST(q.K AS VARCHAR) || ' ' || COALESCE(CAST(LEN(q.Z) AS VARCHAR), 'NULL')",
      {"1 3", "2 2", "3 NULL", "4 0"}, kLevels, one_length_each);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
