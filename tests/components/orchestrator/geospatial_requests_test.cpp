// The geospatial catalogue in whole requests: the SQL that each documented example compiles to on
// DuckDB and Trino through both emitters, the geography forms (axes swapped on DuckDB, spherical on
// Trino), the refusals per dialect, and the registration order of the module. DuckDB's spatial
// extension is not loaded here, so the SQL is compared and read back, not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/geospatial.h"
#include "components/translator/functions/sql/geospatial_sqlg.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

// Fixture for the tests below. Every test compiles through the catalogue and the stages scope: the
// catalogue is registered once for the whole suite, because compiled requests and registry lookups
// both read it, while the scope is made anew for each test, so what one test leaves in it is gone
// before the next one starts.
class GeospatialRequests : public ::testing::Test {
protected:
  // GoogleTest calls this once, before the first test of the suite. It has to come before any
  // get_function call, since the tests assert that the names they look up are already in the
  // global registry.
  static void SetUpTestSuite() { functions::register_catalogue(); }
  // The scope is opened here rather than in a constructor, so that its life is exactly one test
  // body: opened just before it, closed just after it.
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  // Resetting the pointer ends the scope while the test is still being torn down, and not at some
  // later point when the fixture object itself is destroyed.
  void TearDown() override { stages_.reset(); }
  // Owned by the fixture. It is null outside the span between SetUp and TearDown, and the tests
  // never touch it directly: its existence is what matters to the compilations they run.
  std::unique_ptr<ts::CompileStagesScope> stages_;
};

// A text on one line: runs of blanks outside quotes made one blank, none after an opening or
// before a closing parenthesis, and each decimal literal written as its number (both emitters
// write 1.0 as CAST(ROUND(1.0, 1) AS DECIMAL(2, 1))).
std::string one_line(const std::string& body) {
  // The result is built one character at a time, and its last character is what decides whether
  // the next blank is kept. "ST_X(", a line break, "a,", a line break, "b", a line break and ")"
  // become "ST_X(a, b)": the first break follows a parenthesis, the second becomes one blank, the
  // third is taken back when ")" arrives.
  std::string out;
  // Flipped by each single quote. A doubled quote inside a literal flips it twice and so leaves it
  // as it was, which keeps the blanks of a literal such as 'it''s  here' untouched.
  bool quoted = false;
  for (char c : body) {
    if (c == '\'')
      quoted = !quoted;
    // The cast matters: std::isspace is undefined for a negative char, which a byte of a non-ASCII
    // character can be where char is signed.
    const bool blank = !quoted && std::isspace(static_cast<unsigned char>(c));
    if (blank) {
      // A blank is written at most once per run, because the second blank of a run finds ' '
      // already at the end. The test for an empty result drops leading blanks, so the text may
      // start right after a SELECT or a comma.
      if (!out.empty() && out.back() != ' ' && out.back() != '(')
        out += ' ';
      // The blank has been dealt with, kept or dropped, so it must not reach the append at the end
      // of the loop body.
      continue;
    }
    // One pop is enough here, as the step above never leaves two blanks in a row outside quotes. A
    // blank that ends a literal is not at risk: its closing quote stands between it and the
    // parenthesis.
    if (!quoted && c == ')' && !out.empty() && out.back() == ' ')
      out.pop_back();
    // Quoted characters, blanks included, arrive here unchanged, so two literals that differ in
    // spacing alone still compare as different.
    out += c;
  }
  // Removes the blank left by a line break at the end of the text, such as the one between the
  // last select item and the FROM on the next line.
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  // Static, so the pattern is compiled once and not for every text compared. It matches a plain
  // number alone inside ROUND, with an optional sign; a CAST around any other expression is left
  // in the text and would show up in a comparison.
  static const std::regex decimal(
      R"(CAST\(ROUND\((-?[0-9.]+), [0-9]+\) AS DECIMAL\([0-9]+, [0-9]+\)\))");
  // For example CAST(ROUND(-122.4194, 4) AS DECIMAL(7, 4)) becomes -122.4194. This runs after the
  // blanks are made even, because the pattern expects exactly one blank after each comma and
  // around AS.
  return std::regex_replace(out, decimal, "$1");
}

// Where the select item that ends at `end` starts: after the comma or the SELECT before it,
// outside parentheses and quotes.
std::size_t item_start(const std::string& sql, std::size_t end) {
  // Counted from right to left, so a closing parenthesis goes one level in and an opening one
  // comes back out. In "ST_POINT(1.0, 2.0)" the comma is met at depth 1 and is not taken for the
  // end of the item before.
  int depth = 0;
  // Read backwards too: the closing quote of a literal or a name is met first and starts the
  // stretch to be skipped, the opening quote ends it.
  bool quoted = false;
  // The decrement sits in the condition because the index is unsigned: the loop visits end - 1
  // down to 0 and stops without wrapping round. With `end` at 0 the body never runs.
  for (std::size_t i = end; i-- > 0;) {
    // At the T of SELECT the six characters ending at i are compared, and the bound i >= 5 keeps i
    // - 5 from wrapping. Both a comma and a SELECT give the position just after them, so the item
    // usually starts with a blank, which one_line drops.
    const char c = sql[i];
    if (c == '\'' || c == '"')
      quoted = !quoted;
    else if (quoted)
      continue;
    else if (c == ')')
      ++depth;
    else if (c == '(')
      --depth;
    else if (depth == 0 && c == ',')
      return i + 1;
    else if (depth == 0 && i >= 5 && sql.compare(i - 5, 6, "SELECT") == 0)
      return i + 1;
  }
  // Neither a comma nor a SELECT stands before the item at its own level, so it reaches back to
  // the start of the text.
  return 0;
}

// Whether a text names a column: a double quote, or a generated name, outside string literals.
bool names_a_column(const std::string& text) {
  // Tracks single quotes alone, as a double quote is itself one of the two things looked for.
  bool quoted = false;
  // Stops at the first hit. x_expression uses the answer to tell a column computed from literals,
  // which may be written back into X, from one that depends on other columns, which may not.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Near the end of the text compare clamps the eight characters to what is left, so a short
    // tail simply does not match and nothing is read past the end.
    if (text[i] == '\'')
      quoted = !quoted;
    else if (!quoted && (text[i] == '"' || text.compare(i, 8, "UNNAMED_") == 0))
      return true;
  }
  // Reached by a text such as ST_POINT(0.0, 1.0), made of calls and literals. An "UNNAMED_" inside
  // a string literal also ends here, since it is data and not a reference.
  return false;
}

// The expression of X in the compiled query, on one line: the text from the first SELECT. When X
// reads an argument of literals that an earlier step computes in a column of its own (one the
// call writes more than once), X's own expression with that argument written back in the place
// of each reference to the column, so that the text is the call's.
std::string x_expression(const std::string& sql) {
  // Position of the first SELECT in the text, which belongs to the earliest step when the query
  // has several.
  const std::size_t select = sql.find("SELECT");
  // The leading blank and the quotes are part of what is searched, so a column whose name merely
  // ends in X is not taken for the output.
  const std::size_t as_x = sql.find(" AS \"X\"");
  // With no X to cut out, the whole SQL is returned behind a marker. It equals no plain golden
  // text, and the failed comparison then prints the query that was compiled.
  if (select == std::string::npos || as_x == std::string::npos)
    return "(no X in)\n" + sql;
  // X may be selected after other items or in an outer step, so its start is found from its end
  // and not from the first SELECT.
  const std::size_t x_start = item_start(sql, as_x);
  // Replaces each known column name in a text by what computes it. The search goes on after the
  // inserted text, not inside it, so a replacement is never scanned again and the loop moves
  // forward each time. With no columns known, the text comes back as it was.
  const auto write_back = [](std::string text, const std::map<std::string, std::string>& columns) {
    for (const auto& [name, computed] : columns)
      for (std::size_t ref = text.find(name); ref != std::string::npos;
           ref = text.find(name, ref + computed.size()))
        text.replace(ref, name.size(), computed);
    // The lambda took the text by value, so the caller's own copy keeps the references and can be
    // compared with the result, as is done at the end for X.
    return text;
  };
  // Filled in the order the steps stand in the SQL, so that a column computed from an earlier one
  // can have that one written in before it is stored. Its values therefore hold no column names
  // themselves.
  std::map<std::string, std::string> columns; // quoted name -> what computes it from literals
  // The captured group includes the double quotes. The map key is then the whole quoted reference,
  // and replacing it cannot hit a longer name that merely begins with the same characters.
  static const std::regex column(R"( AS ("UNNAMED_FEATURE_[0-9A-Z]+"))");
  // Stops where X's own item starts: what follows it cannot be an argument computed before it.
  // Without such columns the loop does not run and X is compared as it stands.
  for (auto it =
           std::sregex_iterator(sql.begin(), sql.begin() + static_cast<long>(x_start), column);
       it != std::sregex_iterator(); ++it) {
    // The match begins at the blank before AS, which is just where the expression of that column
    // ends. As the search starts at the beginning of the SQL, the position is also an index into
    // it.
    const auto at = static_cast<std::size_t>(it->position());
    // The same backward walk that finds X finds where the expression of this column begins.
    const std::size_t start = item_start(sql, at);
    // References to columns already stored are written out first. If one column is ST_POINT(0, 1)
    // and the next reads it in ST_X, the second is stored as ST_X(ST_POINT(0, 1)).
    const std::string computed = write_back(one_line(sql.substr(start, at - start)), columns);
    // A column that still names another one after the writing back is left out, so X goes on
    // showing the reference and a comparison with text made of literals fails. emplace keeps the
    // first entry should a name be met twice.
    if (!names_a_column(computed))
      columns.emplace((*it)[1].str(), computed);
  }
  // X's own item, evened out in the same way as the stored columns, so that both sides of the
  // replacement are spelled alike.
  const std::string x = one_line(sql.substr(x_start, as_x - x_start));
  // Differs from x exactly when at least one stored column was referred to. For SELECT ST_POINT(0,
  // 1) AS "UNNAMED_FEATURE_A1" followed by a step that selects ST_X("UNNAMED_FEATURE_A1") AS "X",
  // it is ST_X(ST_POINT(0, 1)).
  const std::string written = write_back(x, columns);
  // When nothing was written back, the text runs from just after the first SELECT, whose six
  // letters are the 6, up to X. For a query of one step that is X itself; for one with more steps,
  // the extra steps stay in the text, so an unexpected one makes the comparison fail.
  return written != x ? written : one_line(sql.substr(select + 6, as_x - select - 6));
}

// Gives one text for every outcome: X's expression, or a refusal or a stop with its code. The
// tables can then hold "refused: FUNCTION-NOT-AVAILABLE_2" beside SQL and compare both with the
// same equality. An exception of another kind is not caught and fails the test that called.
std::string compiled_x(const std::string& call, LanguageEnum language, SqlEmitter emitter) {
  // Both the compilation and the cutting out of X stand in the try, but it is the compilation
  // whose exceptions are meant.
  try {
    // The call is the sole select item and is always named X, the name x_expression looks for. The
    // fixed prefix also sets the columns quoted in error messages: with "SELECT " in front, the
    // call itself starts at column 7, counted from 0.
    return x_expression(ts::compile_request("SELECT " + call + " AS X", language, emitter));
  } catch (const shared::UserException& e) {
    // An error of the request: the code is kept and the message dropped. A test that has to read
    // the message calls compile_request itself.
    return "refused: " + e.code;
  } catch (const shared::ApplicationException& e) {
    // A different word from a refusal, so an internal stop can never satisfy an expected refusal,
    // even if the codes were alike.
    return "stopped: " + e.code;
  }
}

// The examples of a record: its documented signature's, then its own.
std::vector<std::shared_ptr<const dm::Example>> examples_of_record(const dm::FunctionConfig& fn) {
  // The function must have documentation with at least one signature, as `doc` is followed and
  // front() is taken without a check here. The order, signature first, is part of the result: the
  // golden table is laid out by it, and another test takes the first example of each function.
  auto out = dm::examples_of(fn.doc->signatures().front().examples);
  // Appended behind the signature's examples. A call documented in both places appears twice, and
  // nothing here removes it.
  for (auto& ex : dm::examples_of(fn.examples))
    out.push_back(ex);
  // May be empty when neither place has an example. A caller that takes front() relies on there
  // being one.
  return out;
}

// The written SQL in the form `x_expression` gives, with names in upper case outside quotes: the
// template emitter writes the names as its templates spell them, the tree emitter in upper case.
std::string upper_outside_quotes(std::string text) {
  // Single quotes alone count. A name in double quotes is put in upper case like any other, while
  // a label such as 'ST_LineString' keeps its spelling, which matters since string comparison in
  // the engine is case-sensitive.
  bool quoted = false;
  // The text was passed by value and is changed in place, so ST_AsText(ST_Point(1.0, 2.0)) is
  // returned as ST_ASTEXT(ST_POINT(1.0, 2.0)) and the caller's text stays as compiled.
  for (char& c : text) {
    if (c == '\'')
      quoted = !quoted;
    else if (!quoted)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Applied to the template emitter's text alone. The tree emitter's golden text is the fixed side
  // of the comparison and is never altered.
  return text;
}

// Every documented example, in the module's order: the SQL of X on DuckDB and on Trino. Both
// emitters write the same calls; they differ in the spelling of literals and types. On Trino both
// make a GEOGRAPHY value spherical where it is measured, each argument once. A refused dialect
// gives its code; the aggregates' examples wait for the TRANSFORM method, which is not built.
TEST_F(GeospatialRequests, ExamplesCompileToTheirSql) {
  // An aggregate example runs its aggregate inside a TRANSFORM, whose stages surround it: its
  // golden text is the aggregate's select expression, marked "within: ", which the SQL holds.
  const auto agrees = [](const std::string& sql, std::string_view golden) {
    // The marker is part of the golden text, not of any SQL. It is cut off before the search, so
    // "within: ST_ASTEXT(ST_UNION_AGG(\"GEOM\"))" looks for what follows the blank.
    constexpr std::string_view kWithin = "within: ";
    // A refusal or a stop is ruled out first, so that an aggregate example cannot agree by way of
    // an error text. After that the golden expression may stand anywhere in the SQL, as the stages
    // around it are not under test.
    if (golden.starts_with(kWithin))
      return !sql.starts_with("refused: ") && !sql.starts_with("stopped: ") &&
             sql.find(golden.substr(kWithin.size())) != std::string::npos;
    // Everything without the marker must match character for character, refusals included:
    // "refused: FUNCTION-NOT-AVAILABLE_2" agrees with that very code and no other.
    return sql == golden;
  };
  // One documented call with its expected text per dialect. The fields with a tree text are always
  // set; a template text is given where the two emitters differ in more than the case of names, as
  // with CAST('1.0' AS DOUBLE) against DOUBLE '1.0', or TEXT against VARCHAR.
  struct Golden {
    // Must equal the documented example to the letter, as it is both compared with it and
    // compiled.
    const char* call;
    // DuckDB's SQL as the tree emitter writes it, or a refusal, or an expression marked "within:
    // ".
    const char* duckdb;
    // A text given here is compared exactly, with the template's own spelling of names, such as
    // list_transform beside ST_Dump.
    const char* duckdb_by_template; // nullptr: DuckDB's SQL through the tree emitter
    // Trino's SQL through the tree emitter. Where it wraps a call in CASE or REDUCE, it does so
    // because the kind of the shape is tested at run time before Trino's own function is reached.
    const char* trino;
    // For a refusal on Trino the code is repeated here rather than left null: upper_outside_quotes
    // would turn "refused: " into upper case and the texts would no longer agree.
    const char* trino_by_template; // nullptr: Trino's SQL through the tree emitter
  };
  // Rows stand in the order of the module's functions and, within one, of its examples. The same
  // call can stand more than once, as ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0)) does, once per place that
  // documents it; removing such a repeat would shift every row after it. Positions inside messages
  // follow from the call: in "SELECT ST_ASTEXT(ST_CENTROID(" the 7 characters of "SELECT " and the
  // 10 of "ST_ASTEXT(" put ST_CENTROID at column 17.
  static const Golden kGolden[] = {
      {"ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0))", "ST_ASTEXT(ST_POINT(1.0, 2.0))", nullptr,
       "ST_ASTEXT(ST_POINT(1.0, 2.0))", nullptr},
      {"ST_ASTEXT(ST_GEOMPOINT(-122.4194, 37.7749))", "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))",
       nullptr, "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))", nullptr},
      {"ST_ASTEXT(ST_GEOGPOINT(-122.4194, 37.7749))", "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))",
       nullptr, "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))", nullptr},
      {"ST_ASTEXT(ST_GEOGPOINT(2.3522, 48.8566))", "ST_ASTEXT(ST_POINT(2.3522, 48.8566))", nullptr,
       "ST_ASTEXT(ST_POINT(2.3522, 48.8566))", nullptr},
      {"ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))", "ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))",
       nullptr, "ST_ASTEXT(ST_GEOMETRYFROMTEXT('POINT (1 2)'))", nullptr},
      {"ST_ASTEXT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 2)'))",
       "ST_ASTEXT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 2)'))", nullptr,
       "ST_ASTEXT(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 2)'))", nullptr},
      {"ST_ASTEXT(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
       "ST_ASTEXT(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr,
       "ST_ASTEXT(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr},
      {"ST_ASTEXT(ST_GEOGFROMTEXT('POINT (-122.4194 37.7749)'))",
       "ST_ASTEXT(ST_GEOMFROMTEXT('POINT (-122.4194 37.7749)'))", nullptr,
       "ST_ASTEXT(ST_GEOMETRYFROMTEXT('POINT (-122.4194 37.7749)'))", nullptr},
      {"ST_ASTEXT(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, 2.29 "
       "48.85))'))",
       "ST_ASTEXT(ST_GEOMFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, 2.29 "
       "48.85))'))",
       nullptr,
       "ST_ASTEXT(ST_GEOMETRYFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, "
       "2.29 48.85))'))",
       nullptr},
      {"ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0))", "ST_ASTEXT(ST_POINT(1.0, 2.0))", nullptr,
       "ST_ASTEXT(ST_POINT(1.0, 2.0))", nullptr},
      {"ST_ASTEXT(ST_GEOGPOINT(-122.4194, 37.7749))", "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))",
       nullptr, "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))", nullptr},
      {"ST_ASGEOJSON(ST_GEOMPOINT(1.0, 2.0))", "ST_ASGEOJSON(ST_POINT(1.0, 2.0))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_DISTANCE(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0))",
       "ST_DISTANCE(ST_POINT(0.0, 0.0), ST_POINT(3.0, 4.0))", nullptr,
       "ST_DISTANCE(ST_POINT(0.0, 0.0), ST_POINT(3.0, 4.0))", nullptr},
      {"ST_DISTANCE(ST_GEOGPOINT(-122.4194, 37.7749), ST_GEOGPOINT(-118.2437, 34.0522))",
       "ST_DISTANCE_SPHEROID(ST_FLIPCOORDINATES(ST_POINT(-122.4194, 37.7749)), "
       "ST_FLIPCOORDINATES(ST_POINT(-118.2437, 34.0522)))",
       nullptr,
       "ST_DISTANCE(TO_SPHERICAL_GEOGRAPHY(ST_POINT(-122.4194, 37.7749)), "
       "TO_SPHERICAL_GEOGRAPHY(ST_POINT(-118.2437, 34.0522)))",
       nullptr},
      {"ST_AREA(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))",
       "ST_AREA(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))", nullptr,
       "ST_AREA(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))", nullptr},
      {"ST_AREA(ST_GEOMPOINT(1.0, 2.0))", "ST_AREA(ST_POINT(1.0, 2.0))", nullptr,
       "ST_AREA(ST_POINT(1.0, 2.0))", nullptr},
      {"ST_AREA(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, 2.29 "
       "48.85))'))",
       "ST_AREA_SPHEROID(ST_FLIPCOORDINATES(ST_GEOMFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, "
       "2.36 48.87, 2.29 48.87, 2.29 48.85))')))",
       nullptr,
       "ST_AREA(TO_SPHERICAL_GEOGRAPHY(ST_GEOMETRYFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 "
       "48.87, 2.29 48.87, 2.29 48.85))')))",
       nullptr},
      {"ST_INTERSECTS(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_GEOMPOINT(1.0, "
       "1.0))",
       "ST_INTERSECTS(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(1.0, 1.0))",
       nullptr,
       "ST_INTERSECTS(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(1.0, "
       "1.0))",
       nullptr},
      {"ST_INTERSECTS(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_GEOMPOINT(5.0, "
       "5.0))",
       "ST_INTERSECTS(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(5.0, 5.0))",
       nullptr,
       "ST_INTERSECTS(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(5.0, "
       "5.0))",
       nullptr},
      {"ST_INTERSECTS(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, "
       "2.29 48.85))'), ST_GEOGPOINT(2.33, 48.86))",
       "ST_INTERSECTS(ST_FLIPCOORDINATES(ST_GEOMFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 "
       "48.87, 2.29 48.87, 2.29 48.85))')), ST_FLIPCOORDINATES(ST_POINT(2.33, 48.86)))",
       nullptr,
       "ST_INTERSECTS(ST_GEOMETRYFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 "
       "48.87, 2.29 48.85))'), ST_POINT(2.33, 48.86))",
       nullptr},
      {"ST_X(ST_GEOMPOINT(3.0, 4.0))", "ST_X(ST_POINT(3.0, 4.0))", nullptr,
       "ST_X(ST_POINT(3.0, 4.0))", nullptr},
      {"ST_X(ST_GEOGPOINT(-122.4194, 37.7749))", "ST_X(ST_POINT(-122.4194, 37.7749))", nullptr,
       "ST_X(ST_POINT(-122.4194, 37.7749))", nullptr},
      {"ST_Y(ST_GEOMPOINT(3.0, 4.0))", "ST_Y(ST_POINT(3.0, 4.0))", nullptr,
       "ST_Y(ST_POINT(3.0, 4.0))", nullptr},
      {"ST_Y(ST_GEOGPOINT(-122.4194, 37.7749))", "ST_Y(ST_POINT(-122.4194, 37.7749))", nullptr,
       "ST_Y(ST_POINT(-122.4194, 37.7749))", nullptr},
      {"ST_CONTAINS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'), ST_GEOMPOINT(5.0, "
       "5.0))",
       "ST_CONTAINS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'), ST_POINT(5.0, "
       "5.0))",
       nullptr,
       "ST_CONTAINS(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'), ST_POINT(5.0, "
       "5.0))",
       nullptr},
      {"ST_CONTAINS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'), ST_GEOMPOINT(15.0, "
       "15.0))",
       "ST_CONTAINS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'), ST_POINT(15.0, "
       "15.0))",
       nullptr,
       "ST_CONTAINS(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'), ST_POINT(15.0, "
       "15.0))",
       nullptr},
      {"ST_CONTAINS(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, "
       "2.29 48.85))'), ST_GEOGPOINT(2.33, 48.86))",
       "ST_CONTAINS(ST_FLIPCOORDINATES(ST_GEOMFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 "
       "48.87, 2.29 48.87, 2.29 48.85))')), ST_FLIPCOORDINATES(ST_POINT(2.33, 48.86)))",
       nullptr,
       "ST_CONTAINS(ST_GEOMETRYFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, "
       "2.29 48.85))'), ST_POINT(2.33, 48.86))",
       nullptr},
      {"ST_WITHIN(ST_GEOMPOINT(5.0, 5.0), ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
       "0))'))",
       "ST_WITHIN(ST_POINT(5.0, 5.0), ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))",
       nullptr,
       "ST_WITHIN(ST_POINT(5.0, 5.0), ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
       "0))'))",
       nullptr},
      {"ST_WITHIN(ST_GEOMPOINT(15.0, 15.0), ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
       "0))'))",
       "ST_WITHIN(ST_POINT(15.0, 15.0), ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
       "0))'))",
       nullptr,
       "ST_WITHIN(ST_POINT(15.0, 15.0), ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
       "0))'))",
       nullptr},
      {"ST_WITHIN(ST_GEOGPOINT(2.33, 48.86), ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, "
       "2.36 48.87, 2.29 48.87, 2.29 48.85))'))",
       "ST_WITHIN(ST_FLIPCOORDINATES(ST_POINT(2.33, 48.86)), "
       "ST_FLIPCOORDINATES(ST_GEOMFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 "
       "48.87, 2.29 48.85))')))",
       nullptr,
       "ST_WITHIN(ST_POINT(2.33, 48.86), ST_GEOMETRYFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, "
       "2.36 48.87, 2.29 48.87, 2.29 48.85))'))",
       nullptr},
      {"ST_DWITHIN(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0), 5.0)",
       "ST_DWITHIN(ST_POINT(0.0, 0.0), ST_POINT(3.0, 4.0), 5.0)", nullptr,
       "ST_DISTANCE(ST_POINT(0.0, 0.0), ST_POINT(3.0, 4.0)) <= 5.0", nullptr},
      {"ST_DWITHIN(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0), 4.0)",
       "ST_DWITHIN(ST_POINT(0.0, 0.0), ST_POINT(3.0, 4.0), 4.0)", nullptr,
       "ST_DISTANCE(ST_POINT(0.0, 0.0), ST_POINT(3.0, 4.0)) <= 4.0", nullptr},
      {"ST_DWITHIN(ST_GEOGPOINT(-122.4194, 37.7749), ST_GEOGPOINT(-122.4089, 37.7837), 2000.0)",
       "ST_DISTANCE_SPHERE(ST_FLIPCOORDINATES(ST_POINT(-122.4194, 37.7749)), "
       "ST_FLIPCOORDINATES(ST_POINT(-122.4089, 37.7837))) <= 2000.0",
       nullptr,
       "ST_DISTANCE(TO_SPHERICAL_GEOGRAPHY(ST_POINT(-122.4194, 37.7749)), "
       "TO_SPHERICAL_GEOGRAPHY(ST_POINT(-122.4089, 37.7837))) <= 2000.0",
       nullptr},
      {"ST_EQUALS(ST_GEOMPOINT(1.0, 2.0), ST_GEOMPOINT(1.0, 2.0))",
       "ST_EQUALS(ST_POINT(1.0, 2.0), ST_POINT(1.0, 2.0))", nullptr,
       "ST_EQUALS(ST_POINT(1.0, 2.0), ST_POINT(1.0, 2.0))", nullptr},
      {"ST_EQUALS(ST_GEOMPOINT(1.0, 2.0), ST_GEOMPOINT(3.0, 4.0))",
       "ST_EQUALS(ST_POINT(1.0, 2.0), ST_POINT(3.0, 4.0))", nullptr,
       "ST_EQUALS(ST_POINT(1.0, 2.0), ST_POINT(3.0, 4.0))", nullptr},
      {"ST_DISJOINT(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(5.0, 5.0))",
       "ST_DISJOINT(ST_POINT(0.0, 0.0), ST_POINT(5.0, 5.0))", nullptr,
       "ST_DISJOINT(ST_POINT(0.0, 0.0), ST_POINT(5.0, 5.0))", nullptr},
      {"ST_DISJOINT(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_GEOMPOINT(1.0, "
       "1.0))",
       "ST_DISJOINT(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(1.0, 1.0))",
       nullptr,
       "ST_DISJOINT(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(1.0, "
       "1.0))",
       nullptr},
      {"ST_TOUCHES(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_GEOMPOINT(2.0, 1.0))",
       "ST_TOUCHES(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(2.0, 1.0))",
       nullptr,
       "ST_TOUCHES(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(2.0, 1.0))",
       nullptr},
      {"ST_TOUCHES(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_GEOMPOINT(1.0, 1.0))",
       "ST_TOUCHES(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(1.0, 1.0))",
       nullptr,
       "ST_TOUCHES(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), ST_POINT(1.0, 1.0))",
       nullptr},
      {"ST_CROSSES(ST_GEOMFROMTEXT('LINESTRING (0 0, 2 2)'), ST_GEOMFROMTEXT('LINESTRING (0 2, 2 "
       "0)'))",
       "ST_CROSSES(ST_GEOMFROMTEXT('LINESTRING (0 0, 2 2)'), ST_GEOMFROMTEXT('LINESTRING (0 2, 2 "
       "0)'))",
       nullptr,
       "ST_CROSSES(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 2 2)'), ST_GEOMETRYFROMTEXT('LINESTRING "
       "(0 2, 2 0)'))",
       nullptr},
      {"ST_CROSSES(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'), ST_GEOMFROMTEXT('LINESTRING (2 2, 3 "
       "3)'))",
       "ST_CROSSES(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'), ST_GEOMFROMTEXT('LINESTRING (2 2, 3 "
       "3)'))",
       nullptr,
       "ST_CROSSES(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1)'), ST_GEOMETRYFROMTEXT('LINESTRING "
       "(2 2, 3 3)'))",
       nullptr},
      {"ST_OVERLAPS(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))'))",
       "ST_OVERLAPS(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))'))",
       nullptr,
       "ST_OVERLAPS(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
       "ST_GEOMETRYFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))'))",
       nullptr},
      {"ST_OVERLAPS(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))'))",
       "ST_OVERLAPS(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))'))",
       nullptr,
       "ST_OVERLAPS(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'), "
       "ST_GEOMETRYFROMTEXT('POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))'))",
       nullptr},
      {"ST_LENGTH(ST_GEOMFROMTEXT('LINESTRING (0 0, 3 4)'))",
       "ST_LENGTH(ST_GEOMFROMTEXT('LINESTRING (0 0, 3 4)'))", nullptr,
       "REDUCE(TRANSFORM(FLATTEN_GEOMETRY_COLLECTIONS(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 3 "
       "4)')), _tv_lp_x -> CASE WHEN ST_GEOMETRYTYPE(_tv_lp_x) IN ('ST_LineString', "
       "'ST_MultiLineString') THEN ST_LENGTH(_tv_lp_x) ELSE 0E0 END), 0E0, (_tv_lp_s, _tv_lp_l) "
       "-> _tv_lp_s + _tv_lp_l, _tv_lp_s -> _tv_lp_s)",
       "reduce(transform(flatten_geometry_collections(ST_GeometryFromText('LINESTRING (0 0, 3 "
       "4)')), _tv_lp_x -> CASE WHEN ST_GeometryType(_tv_lp_x) IN ('ST_LineString', "
       "'ST_MultiLineString') THEN ST_Length(_tv_lp_x) ELSE 0E0 END), 0E0, (_tv_lp_s, _tv_lp_l) "
       "-> _tv_lp_s + _tv_lp_l, _tv_lp_s -> _tv_lp_s)"},
      {"ST_LENGTH(ST_GEOMPOINT(1.0, 2.0))", "ST_LENGTH(ST_POINT(1.0, 2.0))", nullptr,
       "REDUCE(TRANSFORM(FLATTEN_GEOMETRY_COLLECTIONS(ST_POINT(1.0, 2.0)), _tv_lp_x -> CASE WHEN "
       "ST_GEOMETRYTYPE(_tv_lp_x) IN ('ST_LineString', 'ST_MultiLineString') THEN "
       "ST_LENGTH(_tv_lp_x) ELSE 0E0 END), 0E0, (_tv_lp_s, _tv_lp_l) -> _tv_lp_s + _tv_lp_l, "
       "_tv_lp_s -> _tv_lp_s)",
       "reduce(transform(flatten_geometry_collections(ST_Point(1.0, 2.0)), _tv_lp_x -> CASE WHEN "
       "ST_GeometryType(_tv_lp_x) IN ('ST_LineString', 'ST_MultiLineString') THEN "
       "ST_Length(_tv_lp_x) ELSE 0E0 END), 0E0, (_tv_lp_s, _tv_lp_l) -> _tv_lp_s + _tv_lp_l, "
       "_tv_lp_s -> _tv_lp_s)"},
      {"ST_PERIMETER(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))",
       "ST_PERIMETER(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')))",
       "ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')))",
       nullptr,
       "ST_ASTEXT(CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 "
       "10, 0 0))')) IN ('ST_GeometryCollection', 'ST_GeomCollection') THEN CASE WHEN "
       "ST_ISEMPTY(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')) THEN "
       "ST_GEOMETRYFROMTEXT('POINT EMPTY') ELSE FAIL('ST_CENTROID() "
       "on TRINO cannot find the centroid of a GeometryCollection when defining an unnamed "
       "intermediary feature (line 1, column 17).') END ELSE "
       "ST_CENTROID(ST_GEOMETRYFROMTEXT('POLYGON "
       "((0 0, 10 0, 10 10, 0 10, 0 0))')) END)",
       nullptr},
      {"ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT('LINESTRING (0 0, 10 0)')))",
       "ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT('LINESTRING (0 0, 10 0)')))", nullptr,
       "ST_ASTEXT(CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 10 0)')) IN "
       "('ST_GeometryCollection', 'ST_GeomCollection') THEN CASE WHEN "
       "ST_ISEMPTY(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 10 0)')) THEN "
       "ST_GEOMETRYFROMTEXT('POINT EMPTY') ELSE FAIL('ST_CENTROID() on TRINO cannot "
       "find the centroid of a GeometryCollection when defining an unnamed intermediary feature "
       "(line 1, column 17).') END ELSE ST_CENTROID(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 10 "
       "0)')) END)",
       nullptr},
      {"ST_AREA(ST_BUFFER(ST_GEOMPOINT(0.0, 0.0), 1.0))",
       "ST_AREA(ST_BUFFER(ST_POINT(0.0, 0.0), 1.0))", nullptr, "refused: FUNCTION-NOT-AVAILABLE_2",
       "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_ENVELOPE(ST_GEOMFROMTEXT('LINESTRING (0 0, 3 4)')))",
       "ST_ASTEXT(ST_ENVELOPE(ST_GEOMFROMTEXT('LINESTRING (0 0, 3 4)')))", nullptr,
       "ST_ASTEXT(ST_ENVELOPE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 3 4)')))", nullptr},
      {"ST_ASTEXT(ST_CONVEXHULL(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 0), (0 1))')))",
       "ST_ASTEXT(ST_CONVEXHULL(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 0), (0 1))')))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_SIMPLIFY(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0, 3 1, 4 0)'), 1.5))",
       "ST_ASTEXT(ST_SIMPLIFY(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0, 3 1, 4 0)'), 1.5))",
       nullptr,
       "ST_ASTEXT(SIMPLIFY_GEOMETRY(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0, 3 1, 4 0)'), "
       "1.5))",
       nullptr},
      {"ST_ASTEXT(ST_INTERSECTION(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((1 1, 3 1, 3 3, 1 3, 1 1))')))",
       "ST_ASTEXT(ST_INTERSECTION(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((1 1, 3 1, 3 3, 1 3, 1 1))')))",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_UNION(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((1 0, 3 0, 3 2, 1 2, 1 0))')))",
       "ST_ASTEXT(ST_UNION(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((1 0, 3 0, 3 2, 1 2, 1 0))')))",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_DIFFERENCE(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((1 1, 4 1, 4 4, 1 4, 1 1))')))",
       "ST_ASTEXT(ST_DIFFERENCE(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((1 1, 4 1, 4 4, 1 4, 1 1))')))",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_GEOMETRYTYPE(ST_GEOMPOINT(1.0, 2.0))", "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0))", nullptr,
       "REPLACE(UPPER(REPLACE(ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)), 'ST_', '')), 'GEOMCOLLECTION', "
       "'GEOMETRYCOLLECTION')",
       nullptr},
      {"ST_GEOMETRYTYPE(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
       "ST_GEOMETRYTYPE(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr,
       "REPLACE(UPPER(REPLACE(ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 "
       "0))')), 'ST_', '')), 'GEOMCOLLECTION', 'GEOMETRYCOLLECTION')",
       nullptr},
      {"ST_NUMPOINTS(ST_GEOMPOINT(1.0, 2.0))", "ST_NPOINTS(ST_POINT(1.0, 2.0))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_NUMPOINTS(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
       "ST_NPOINTS(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_NUMGEOMETRIES(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'))",
       "ST_NUMGEOMETRIES(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'))", nullptr,
       "ST_NUMGEOMETRIES(ST_GEOMETRYFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'))", nullptr},
      {"ST_NUMGEOMETRIES(ST_GEOMPOINT(1.0, 2.0))", "ST_NUMGEOMETRIES(ST_POINT(1.0, 2.0))", nullptr,
       "ST_NUMGEOMETRIES(ST_POINT(1.0, 2.0))", nullptr},
      {"ST_DIMENSION(ST_GEOMPOINT(1.0, 2.0))", "ST_DIMENSION(ST_POINT(1.0, 2.0))", nullptr,
       "ST_DIMENSION(ST_POINT(1.0, 2.0))", nullptr},
      {"ST_DIMENSION(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
       "ST_DIMENSION(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr,
       "ST_DIMENSION(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr},
      {"ST_ISEMPTY(ST_GEOMPOINT(1.0, 2.0))", "ST_ISEMPTY(ST_POINT(1.0, 2.0))", nullptr,
       "ST_ISEMPTY(ST_POINT(1.0, 2.0))", nullptr},
      {"ST_ISEMPTY(ST_GEOMFROMTEXT('GEOMETRYCOLLECTION EMPTY'))",
       "ST_ISEMPTY(ST_GEOMFROMTEXT('GEOMETRYCOLLECTION EMPTY'))", nullptr,
       "ST_ISEMPTY(ST_GEOMETRYFROMTEXT('GEOMETRYCOLLECTION EMPTY'))", nullptr},
      {"ST_ISVALID(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
       "ST_ISVALID(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr,
       "ST_ISVALID(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", nullptr},
      {"ST_ISVALID(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))'))",
       "ST_ISVALID(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))'))", nullptr,
       "ST_ISVALID(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))'))", nullptr},
      {"ZIP(ARRAY[ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'), ST_GEOMFROMTEXT('POLYGON "
       "((1 1, 2 1, 2 2, 1 2, 1 1))')] AS geom).TRANSFORM(SELECT "
       "ST_ASTEXT(ST_UNION_AGG(geom))).UNWRAP_ONE()",
       "within: ST_ASTEXT(ST_UNION_AGG(\"GEOM\"))", nullptr, "refused: FUNCTION-NOT-AVAILABLE_2",
       "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_MAKELINE(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 1.0)))",
       "ST_ASTEXT(ST_MAKELINE(ST_POINT(0.0, 0.0), ST_POINT(1.0, 1.0)))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_MAKEPOLYGON(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 0, 1 1, 0 1, 0 0)')))",
       "ST_ASTEXT(ST_MAKEPOLYGON(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 0, 1 1, 0 1, 0 0)')))",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_COLLECT(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 1.0)))",
       "ST_ASTEXT(CASE WHEN ST_POINT(0.0, 0.0) IS NULL OR ST_POINT(1.0, 1.0) IS NULL THEN NULL "
       "ELSE ST_COLLECT([ST_POINT(0.0, 0.0), ST_POINT(1.0, 1.0)]) END)",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_GEOMFROMWKB(ST_ASWKB(ST_GEOMPOINT(1.0e0, 2.0e0))))",
       "ST_ASTEXT(ST_GEOMFROMWKB(ST_ASWKB(ST_POINT(CAST('1.0' AS DOUBLE), CAST('2.0' AS "
       "DOUBLE)))))",
       "ST_AsText(ST_GeomFromWKB(ST_AsWKB(ST_Point(DOUBLE '1.0', DOUBLE '2.0'))))",
       "ST_ASTEXT(ST_GEOMFROMBINARY(ST_ASBINARY(ST_POINT(CAST('1.0' AS DOUBLE), CAST('2.0' AS "
       "DOUBLE)))))",
       "ST_AsText(ST_GeomFromBinary(ST_AsBinary(ST_Point(DOUBLE '1.0', DOUBLE '2.0'))))"},
      {"ST_ASTEXT(ST_GEOGFROMWKB(ST_ASWKB(ST_GEOGPOINT(-122.4194, 37.7749))))",
       "ST_ASTEXT(ST_GEOMFROMWKB(ST_ASWKB(ST_POINT(-122.4194, 37.7749))))", nullptr,
       "ST_ASTEXT(ST_GEOMFROMBINARY(ST_ASBINARY(ST_POINT(-122.4194, 37.7749))))", nullptr},
      {"ST_ASTEXT(ST_GEOMFROMGEOJSON('{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}'))",
       "ST_ASTEXT(ST_GEOMFROMGEOJSON('{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}'))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_GEOGFROMGEOJSON('{\"type\":\"Point\",\"coordinates\":[-122.4194,37.7749]}'))",
       "ST_ASTEXT(ST_GEOMFROMGEOJSON('{\"type\":\"Point\",\"coordinates\":[-122.4194,37.7749]}'))",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_GEOMFROMWKB(ST_ASWKB(ST_GEOMPOINT(1.0e0, 2.0e0))))",
       "ST_ASTEXT(ST_GEOMFROMWKB(ST_ASWKB(ST_POINT(CAST('1.0' AS DOUBLE), CAST('2.0' AS "
       "DOUBLE)))))",
       "ST_AsText(ST_GeomFromWKB(ST_AsWKB(ST_Point(DOUBLE '1.0', DOUBLE '2.0'))))",
       "ST_ASTEXT(ST_GEOMFROMBINARY(ST_ASBINARY(ST_POINT(CAST('1.0' AS DOUBLE), CAST('2.0' AS "
       "DOUBLE)))))",
       "ST_AsText(ST_GeomFromBinary(ST_AsBinary(ST_Point(DOUBLE '1.0', DOUBLE '2.0'))))"},
      {"ST_ASTEXT(ST_TOGEOGRAPHY(ST_GEOMPOINT(-122.4194, 37.7749)))",
       "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))", nullptr,
       "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))", nullptr},
      {"ST_ASTEXT(ST_TOGEOMETRY(ST_GEOGPOINT(-122.4194, 37.7749)))",
       "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))", nullptr,
       "ST_ASTEXT(ST_POINT(-122.4194, 37.7749))", nullptr},
      {"ST_ASTEXT(ST_SYMDIFFERENCE(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))')))",
       "ST_ASTEXT(ST_UNION(ST_DIFFERENCE(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
       "ST_GEOMFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))')), "
       "ST_DIFFERENCE(ST_GEOMFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))'), "
       "ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'))))",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_REVERSE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')))",
       "ST_ASTEXT(ST_REVERSE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_SNAP_TO_GRID(ST_GEOMPOINT(1.23456, 7.89012), 0.01))",
       "ST_ASTEXT(ST_REDUCEPRECISION(ST_POINT(1.23456, 7.89012), 0.01))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_TRANSFORM(ST_SETSRID(ST_GEOMPOINT(-122.4194, 37.7749), 4326), 32610))",
       "ST_ASTEXT(ST_TRANSFORM(ST_SETCRS(ST_POINT(-122.4194, 37.7749), 'EPSG:' || CAST(4326 AS "
       "TEXT)), ST_CRS(ST_SETCRS(ST_POINT(-122.4194, 37.7749), 'EPSG:' || CAST(4326 AS TEXT))), "
       "'EPSG:' || CAST(32610 AS TEXT), always_xy := TRUE))",
       "ST_AsText(ST_Transform(ST_SetCRS(ST_Point(-122.4194, 37.7749), 'EPSG:' || CAST(4326 AS "
       "VARCHAR)), ST_CRS(ST_SetCRS(ST_Point(-122.4194, 37.7749), 'EPSG:' || CAST(4326 AS "
       "VARCHAR))), 'EPSG:' || CAST(32610 AS VARCHAR), always_xy := true))",
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ARRAY_LENGTH(ST_DUMP(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))')))",
       "LENGTH(LIST_TRANSFORM(ST_DUMP(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))')), "
       "_tv_lp_x -> CASE WHEN LENGTH(_tv_lp_x.path) > 1 THEN ERROR('ST_DUMP() on DUCKDB cannot "
       "list a part that is itself a collection when defining an unnamed intermediary feature "
       "(line 1, column 20).') ELSE _tv_lp_x.geom END))",
       "LEN(list_transform(ST_Dump(ST_GeomFromText('MULTIPOINT ((0 0), (1 1), (2 2))')), _tv_lp_x "
       "-> CASE WHEN len(_tv_lp_x.path) > 1 THEN error('ST_DUMP() on DUCKDB cannot list a part "
       "that is itself a collection when defining an unnamed intermediary feature (line 1, column "
       "20).') ELSE _tv_lp_x.geom END))",
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ARRAY_LENGTH(ST_DUMP(ST_GEOMPOINT(5.0, 5.0)))",
       "LENGTH(LIST_TRANSFORM(ST_DUMP(ST_POINT(5.0, 5.0)), _tv_lp_x -> CASE WHEN "
       "LENGTH(_tv_lp_x.path) > 1 THEN ERROR('ST_DUMP() on DUCKDB cannot list a part that is "
       "itself a collection when defining unnamed feature defined with ST_DUMP(ST_GEOMPOINT(5.0, "
       "5.0)) (line 1, column 20).') ELSE _tv_lp_x.geom END))",
       "LEN(list_transform(ST_Dump(ST_Point(5.0, 5.0)), _tv_lp_x -> CASE WHEN len(_tv_lp_x.path) "
       "> 1 THEN error('ST_DUMP() on DUCKDB cannot list a part that is itself a collection when "
       "defining unnamed feature defined with ST_DUMP(ST_GEOMPOINT(5.0, 5.0)) (line 1, column "
       "20).') ELSE _tv_lp_x.geom END))",
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_AZIMUTH(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(0.0, 1.0))",
       "CASE WHEN ST_EQUALS(ST_POINT(0.0, 0.0), ST_POINT(0.0, 1.0)) THEN NULL ELSE "
       "ST_AZIMUTH(ST_POINT(0.0, 0.0), ST_POINT(0.0, 1.0)) END",
       nullptr,
       "CASE WHEN ST_EQUALS(ST_POINT(0.0, 0.0), ST_POINT(0.0, 1.0)) THEN NULL ELSE "
       "MOD(ATAN2(ST_X(ST_POINT(0.0, 1.0)) - ST_X(ST_POINT(0.0, 0.0)), ST_Y(ST_POINT(0.0, 1.0)) - "
       "ST_Y(ST_POINT(0.0, 0.0))) + 6.283185307179586, 6.283185307179586) END",
       "CASE WHEN ST_Equals(ST_Point(0.0, 0.0), ST_Point(0.0, 1.0)) THEN NULL ELSE "
       "MOD(ATAN2(ST_X(ST_Point(0.0, 1.0)) - ST_X(ST_Point(0.0, 0.0)), ST_Y(ST_Point(0.0, 1.0)) - "
       "ST_Y(ST_Point(0.0, 0.0))) + 2 * PI(), 2 * PI()) END"},
      {"ST_AZIMUTH(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 0.0))",
       "CASE WHEN ST_EQUALS(ST_POINT(0.0, 0.0), ST_POINT(1.0, 0.0)) THEN NULL ELSE "
       "ST_AZIMUTH(ST_POINT(0.0, 0.0), ST_POINT(1.0, 0.0)) END",
       nullptr,
       "CASE WHEN ST_EQUALS(ST_POINT(0.0, 0.0), ST_POINT(1.0, 0.0)) THEN NULL ELSE "
       "MOD(ATAN2(ST_X(ST_POINT(1.0, 0.0)) - ST_X(ST_POINT(0.0, 0.0)), ST_Y(ST_POINT(1.0, 0.0)) - "
       "ST_Y(ST_POINT(0.0, 0.0))) + 6.283185307179586, 6.283185307179586) END",
       "CASE WHEN ST_Equals(ST_Point(0.0, 0.0), ST_Point(1.0, 0.0)) THEN NULL ELSE "
       "MOD(ATAN2(ST_X(ST_Point(1.0, 0.0)) - ST_X(ST_Point(0.0, 0.0)), ST_Y(ST_Point(1.0, 0.0)) - "
       "ST_Y(ST_Point(0.0, 0.0))) + 2 * PI(), 2 * PI()) END"},
      {"ST_AZIMUTH(ST_GEOGPOINT(2.3522, 48.8566), ST_GEOGPOINT(2.3522, 51.5074))",
       "CASE WHEN ST_EQUALS(ST_POINT(2.3522, 48.8566), ST_POINT(2.3522, 51.5074)) THEN NULL ELSE "
       "MOD(ATAN2(SIN(RADIANS(ST_X(ST_POINT(2.3522, 51.5074)) - ST_X(ST_POINT(2.3522, 48.8566)))) "
       "* COS(RADIANS(ST_Y(ST_POINT(2.3522, 51.5074)))), COS(RADIANS(ST_Y(ST_POINT(2.3522, "
       "48.8566)))) * SIN(RADIANS(ST_Y(ST_POINT(2.3522, 51.5074)))) - "
       "SIN(RADIANS(ST_Y(ST_POINT(2.3522, 48.8566)))) * COS(RADIANS(ST_Y(ST_POINT(2.3522, "
       "51.5074)))) * COS(RADIANS(ST_X(ST_POINT(2.3522, 51.5074)) - ST_X(ST_POINT(2.3522, "
       "48.8566))))) + 6.283185307179586, 6.283185307179586) END",
       nullptr, "refused: ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT",
       "refused: ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT"},
      {"ZIP(ARRAY[ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 1.0)] AS geom).TRANSFORM(SELECT "
       "ST_ASTEXT(ST_COLLECT_AGG(geom))).UNWRAP_ONE()",
       "within: ST_ASTEXT(CASE WHEN COUNT(\"GEOM\") > 0 THEN ST_COLLECT(LIST(\"GEOM\" ORDER BY "
       "\"GEOM\")) END)",
       nullptr, "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ZIP(ARRAY[ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0)] AS geom).TRANSFORM(SELECT "
       "ST_ASTEXT(ST_EXTENT(geom))).UNWRAP_ONE()",
       "within: ST_ASTEXT(ST_ENVELOPE(ST_UNION_AGG(\"GEOM\")))", nullptr,
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_SRID(ST_SETSRID(ST_GEOMPOINT(1.0, 2.0), 4326))",
       "CASE WHEN (ST_SETCRS(ST_POINT(1.0, 2.0), 'EPSG:' || CAST(4326 AS TEXT)) IS NOT NULL) THEN "
       "COALESCE(TRY_CAST(SPLIT_PART(ST_CRS(ST_SETCRS(ST_POINT(1.0, 2.0), 'EPSG:' || CAST(4326 AS "
       "TEXT))), ':', 2) AS INT), 0) END",
       "CASE WHEN ST_SetCRS(ST_Point(1.0, 2.0), 'EPSG:' || CAST(4326 AS VARCHAR)) IS NOT NULL THEN "
       "COALESCE(TRY_CAST(split_part(ST_CRS(ST_SetCRS(ST_Point(1.0, 2.0), 'EPSG:' || CAST(4326 AS "
       "VARCHAR))), ':', 2) AS INTEGER), 0) END",
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_SRID(ST_GEOMPOINT(1.0, 2.0))",
       "CASE WHEN (ST_POINT(1.0, 2.0) IS NOT NULL) THEN "
       "COALESCE(TRY_CAST(SPLIT_PART(ST_CRS(ST_POINT(1.0, 2.0)), ':', 2) AS INT), 0) END",
       "CASE WHEN ST_Point(1.0, 2.0) IS NOT NULL THEN "
       "COALESCE(TRY_CAST(split_part(ST_CRS(ST_Point(1.0, 2.0)), ':', 2) AS INTEGER), 0) END",
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_SRID(ST_SETSRID(ST_GEOMPOINT(-122.4194, 37.7749), 4326))",
       "CASE WHEN (ST_SETCRS(ST_POINT(-122.4194, 37.7749), 'EPSG:' || CAST(4326 AS TEXT)) IS NOT "
       "NULL) THEN COALESCE(TRY_CAST(SPLIT_PART(ST_CRS(ST_SETCRS(ST_POINT(-122.4194, 37.7749), "
       "'EPSG:' || CAST(4326 AS TEXT))), ':', 2) AS INT), 0) END",
       "CASE WHEN ST_SetCRS(ST_Point(-122.4194, 37.7749), 'EPSG:' || CAST(4326 AS VARCHAR)) IS NOT "
       "NULL THEN COALESCE(TRY_CAST(split_part(ST_CRS(ST_SetCRS(ST_Point(-122.4194, 37.7749), "
       "'EPSG:' || CAST(4326 AS VARCHAR))), ':', 2) AS INTEGER), 0) END",
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_STARTPOINT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')))",
       "ST_ASTEXT(ST_STARTPOINT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')))", nullptr,
       "ST_ASTEXT(CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')) = "
       "'ST_LineString' THEN ST_STARTPOINT(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')) END)",
       nullptr},
      {"ST_ASTEXT(ST_ENDPOINT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')))",
       "ST_ASTEXT(ST_ENDPOINT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')))", nullptr,
       "ST_ASTEXT(CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')) = "
       "'ST_LineString' THEN ST_ENDPOINT(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')) END)",
       nullptr},
      {"ST_ASTEXT(ST_GEOMPOINTN(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'), 2))",
       "ST_ASTEXT(ST_POINTN(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'), NULLIF(GREATEST(CAST(2 "
       "AS INT), 0), 0)))",
       "ST_AsText(ST_PointN(ST_GeomFromText('LINESTRING (0 0, 1 1, 2 0)'), NULLIF(GREATEST(CAST(2 "
       "AS INTEGER), 0), 0)))",
       "ST_ASTEXT(CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')) = "
       "'ST_LineString' THEN ST_POINTN(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'), 2) END)",
       nullptr},
      {"ST_ASTEXT(ST_EXTERIORRING(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')))",
       "ST_ASTEXT(ST_EXTERIORRING(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')))",
       nullptr,
       "ST_ASTEXT(CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, "
       "0 0))')) = 'ST_Polygon' THEN ST_EXTERIORRING(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 "
       "10, 0 10, 0 0))')) END)",
       nullptr},
      {"ST_NUMINTERIORRINGS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 "
       "4, 2 4, 2 2))'))",
       "ST_NUMINTERIORRINGS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 "
       "4, 2 4, 2 2))'))",
       nullptr,
       "CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 "
       "2, 4 2, 4 4, 2 4, 2 2))')) = 'ST_Polygon' THEN "
       "ST_NUMINTERIORRING(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, "
       "4 4, 2 4, 2 2))')) END",
       nullptr},
      {"ST_NUMINTERIORRINGS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))",
       "ST_NUMINTERIORRINGS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))", nullptr,
       "CASE WHEN ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')) "
       "= 'ST_Polygon' THEN ST_NUMINTERIORRING(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 "
       "10, 0 0))')) END",
       nullptr},
      {"ST_ASTEXT(ST_INTERIORRINGN(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, "
       "4 2, 4 4, 2 4, 2 2))'), 1))",
       "ST_ASTEXT(CASE WHEN ST_GEOMETRYTYPE(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
       "0), (2 2, 4 2, 4 4, 2 4, 2 2))')) = 'POLYGON' THEN "
       "LIST_EXTRACT(LIST_TRANSFORM(ST_DUMP(ST_BOUNDARY(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 "
       "10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))'))), _tv_lp_x -> _tv_lp_x.geom), "
       "NULLIF(GREATEST(CAST(1 AS INT), 0), 0) + 1) END)",
       "ST_AsText(CASE WHEN ST_GeometryType(ST_GeomFromText('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
       "0), (2 2, 4 2, 4 4, 2 4, 2 2))')) = 'POLYGON' THEN "
       "list_extract(list_transform(ST_Dump(ST_Boundary(ST_GeomFromText('POLYGON ((0 0, 10 0, 10 "
       "10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))'))), _tv_lp_x -> _tv_lp_x.geom), "
       "NULLIF(GREATEST(CAST(1 AS INTEGER), 0), 0) + 1) END)",
       "refused: FUNCTION-NOT-AVAILABLE_2", "refused: FUNCTION-NOT-AVAILABLE_2"},
      {"ST_ASTEXT(ST_GEOMETRYN(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'), 2))",
       "ST_ASTEXT(LIST_TRANSFORM([LIST_FILTER(ST_DUMP(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), "
       "(2 2))')), _tv_lp_x -> COALESCE(_tv_lp_x.path[1], 1) = GREATEST(CAST(2 AS INT), 0))], "
       "_tv_lp_d -> CASE WHEN LENGTH(_tv_lp_d) > 1 OR LENGTH(_tv_lp_d[1].path) > 1 THEN "
       "ERROR('ST_GEOMETRYN() on DUCKDB cannot read a part that is itself a collection when "
       "defining an unnamed intermediary feature (line 1, column 17).') ELSE _tv_lp_d[1].geom "
       "END)[1])",
       "ST_AsText(list_transform([list_filter(ST_Dump(ST_GeomFromText('MULTIPOINT ((0 0), (1 1), "
       "(2 2))')), _tv_lp_x -> COALESCE(_tv_lp_x.path[1], 1) = GREATEST(CAST(2 AS INTEGER), 0))], "
       "_tv_lp_d -> CASE WHEN len(_tv_lp_d) > 1 OR len(_tv_lp_d[1].path) > 1 THEN "
       "error('ST_GEOMETRYN() on DUCKDB cannot read a part that is itself a collection when "
       "defining an unnamed intermediary feature (line 1, column 17).') ELSE _tv_lp_d[1].geom "
       "END)[1])",
       "ST_ASTEXT(ST_GEOMETRYN(ST_GEOMETRYFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'), 2))",
       nullptr},
      {"ST_ASTEXT(ST_GEOMETRYN(ST_GEOMPOINT(5.0, 5.0), 1))",
       "ST_ASTEXT(LIST_TRANSFORM([LIST_FILTER(ST_DUMP(ST_POINT(5.0, 5.0)), _tv_lp_x -> "
       "COALESCE(_tv_lp_x.path[1], 1) = GREATEST(CAST(1 AS INT), 0))], _tv_lp_d -> CASE WHEN "
       "LENGTH(_tv_lp_d) > 1 OR LENGTH(_tv_lp_d[1].path) > 1 THEN ERROR('ST_GEOMETRYN() on DUCKDB "
       "cannot read a part that is itself a collection when defining unnamed feature defined with "
       "ST_GEOMETRYN(ST_GEOMPOINT(5.0, 5.0), 1) (line 1, column 17).') ELSE _tv_lp_d[1].geom "
       "END)[1])",
       "ST_AsText(list_transform([list_filter(ST_Dump(ST_Point(5.0, 5.0)), _tv_lp_x -> "
       "COALESCE(_tv_lp_x.path[1], 1) = GREATEST(CAST(1 AS INTEGER), 0))], _tv_lp_d -> CASE WHEN "
       "len(_tv_lp_d) > 1 OR len(_tv_lp_d[1].path) > 1 THEN error('ST_GEOMETRYN() on DUCKDB "
       "cannot read a part that is itself a collection when defining unnamed feature defined with "
       "ST_GEOMETRYN(ST_GEOMPOINT(5.0, 5.0), 1) (line 1, column 17).') ELSE _tv_lp_d[1].geom "
       "END)[1])",
       "ST_ASTEXT(ST_GEOMETRYN(ST_POINT(5.0, 5.0), 1))", nullptr},
      {"ST_ISCLOSED(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 0 0)'))",
       "ST_ISCLOSED(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 0 0)'))", nullptr,
       "REDUCE(TRANSFORM(FLATTEN_GEOMETRY_COLLECTIONS(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 0 "
       "0)')), "
       "_tv_lp_x -> CASE WHEN ST_GEOMETRYTYPE(_tv_lp_x) IN ('ST_Point', 'ST_MultiPoint', "
       "'ST_Polygon', 'ST_MultiPolygon') THEN TRUE ELSE ST_ISCLOSED(_tv_lp_x) END), TRUE, "
       "(_tv_lp_s, _tv_lp_c) -> _tv_lp_s AND _tv_lp_c, _tv_lp_s -> _tv_lp_s)",
       "reduce(transform(flatten_geometry_collections(ST_GeometryFromText('LINESTRING (0 0, 1 1, 0 "
       "0)')), "
       "_tv_lp_x -> CASE WHEN ST_GeometryType(_tv_lp_x) IN ('ST_Point', 'ST_MultiPoint', "
       "'ST_Polygon', 'ST_MultiPolygon') THEN TRUE ELSE ST_IsClosed(_tv_lp_x) END), TRUE, "
       "(_tv_lp_s, _tv_lp_c) -> _tv_lp_s AND _tv_lp_c, _tv_lp_s -> _tv_lp_s)"},
      {"ST_ISCLOSED(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'))",
       "ST_ISCLOSED(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'))", nullptr,
       "REDUCE(TRANSFORM(FLATTEN_GEOMETRY_COLLECTIONS(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 "
       "0)')), "
       "_tv_lp_x -> CASE WHEN ST_GEOMETRYTYPE(_tv_lp_x) IN ('ST_Point', 'ST_MultiPoint', "
       "'ST_Polygon', 'ST_MultiPolygon') THEN TRUE ELSE ST_ISCLOSED(_tv_lp_x) END), TRUE, "
       "(_tv_lp_s, _tv_lp_c) -> _tv_lp_s AND _tv_lp_c, _tv_lp_s -> _tv_lp_s)",
       "reduce(transform(flatten_geometry_collections(ST_GeometryFromText('LINESTRING (0 0, 1 1, 2 "
       "0)')), "
       "_tv_lp_x -> CASE WHEN ST_GeometryType(_tv_lp_x) IN ('ST_Point', 'ST_MultiPoint', "
       "'ST_Polygon', 'ST_MultiPolygon') THEN TRUE ELSE ST_IsClosed(_tv_lp_x) END), TRUE, "
       "(_tv_lp_s, _tv_lp_c) -> _tv_lp_s AND _tv_lp_c, _tv_lp_s -> _tv_lp_s)"},
      {"ST_ISSIMPLE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'))",
       "ST_ISSIMPLE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'))", nullptr,
       "ST_ISSIMPLE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'))", nullptr},
      {"ST_ISSIMPLE(ST_GEOMFROMTEXT('LINESTRING (0 0, 2 2, 2 0, 0 2)'))",
       "ST_ISSIMPLE(ST_GEOMFROMTEXT('LINESTRING (0 0, 2 2, 2 0, 0 2)'))", nullptr,
       "ST_ISSIMPLE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 2 2, 2 0, 0 2)'))", nullptr},
      {"ST_ISPOINT(ST_GEOMPOINT(1.0, 2.0))", "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) = 'POINT'",
       nullptr, "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) = 'ST_Point'", nullptr},
      {"ST_ISPOINT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'))",
       "ST_GEOMETRYTYPE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)')) = 'POINT'", nullptr,
       "ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1)')) = 'ST_Point'", nullptr},
      {"ST_ISLINE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'))",
       "ST_GEOMETRYTYPE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)')) = 'LINESTRING'", nullptr,
       "ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('LINESTRING (0 0, 1 1)')) = 'ST_LineString'", nullptr},
      {"ST_ISLINE(ST_GEOMPOINT(1.0, 2.0))", "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) = 'LINESTRING'",
       nullptr, "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) = 'ST_LineString'", nullptr},
      {"ST_ISPOLYGON(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
       "ST_GEOMETRYTYPE(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))')) = 'POLYGON'",
       nullptr,
       "ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))')) = 'ST_Polygon'",
       nullptr},
      {"ST_ISPOLYGON(ST_GEOMPOINT(1.0, 2.0))", "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) = 'POLYGON'",
       nullptr, "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) = 'ST_Polygon'", nullptr},
      {"ST_ISCOLLECTION(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1))'))",
       "ST_GEOMETRYTYPE(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1))')) IN ('MULTIPOINT', "
       "'MULTILINESTRING', 'MULTIPOLYGON', 'GEOMETRYCOLLECTION')",
       nullptr,
       "ST_GEOMETRYTYPE(ST_GEOMETRYFROMTEXT('MULTIPOINT ((0 0), (1 1))')) IN ('ST_MultiPoint', "
       "'ST_MultiLineString', 'ST_MultiPolygon', 'ST_GeometryCollection', 'ST_GeomCollection')",
       nullptr},
      {"ST_ISCOLLECTION(ST_GEOMPOINT(1.0, 2.0))",
       "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) IN ('MULTIPOINT', 'MULTILINESTRING', 'MULTIPOLYGON', "
       "'GEOMETRYCOLLECTION')",
       nullptr,
       "ST_GEOMETRYTYPE(ST_POINT(1.0, 2.0)) IN ('ST_MultiPoint', 'ST_MultiLineString', "
       "'ST_MultiPolygon', 'ST_GeometryCollection', 'ST_GeomCollection')",
       nullptr},
  };
  // The definitions are read back from the global registry, and not from the module directly, so
  // the examples checked are those of what was really registered under each name.
  const auto& registry = dm::get_global_function_registry();
  // Runs on across functions and is never reset: it pairs the n-th documented example of the
  // module with the n-th golden row.
  std::size_t i = 0;
  // The module gives the order of names, the registry the records. Adding a function in the middle
  // of the module means adding its golden rows at the same place.
  for (const auto& entry : geospatial_module().entries) {
    // Looked up by name; the result is tested before use on the next line.
    const auto fn = registry.get_function(entry.name);
    // An assertion that ends the test, because the pointer and its documentation are followed
    // right below.
    ASSERT_TRUE(fn && fn->doc) << entry.name;
    // The documented signature's examples come first, then the function's own, as
    // examples_of_record lists them.
    for (const auto& ex : examples_of_record(*fn)) {
      // Checked before the row is read, so an example added without its golden text ends the test
      // with that call in the message instead of reading past the array.
      ASSERT_LT(i, std::size(kGolden)) << "an example without its SQL: " << ex->call;
      // Taking the row also moves on to the next, so each row serves one example.
      const Golden& g = kGolden[i++];
      // Names the documented call in every failure below, as the comparisons themselves show the
      // SQL alone.
      SCOPED_TRACE(ex->call);
      // Ends the test at the first row out of step. Had it gone on, one missing or misplaced row
      // would make every later example fail with an SQL that belongs to another call.
      ASSERT_EQ(ex->call, g.call);
      // A predicate rather than plain equality, because of the "within: " rows. On failure both
      // arguments are printed, the compiled text and the golden one.
      EXPECT_PRED2(agrees, compiled_x(g.call, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT), g.duckdb);
      // Compiled once and kept, since the branch below compares it in one of two ways.
      const std::string duckdb_template =
          compiled_x(g.call, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
      // With a template text of its own the SQL is compared as written; without one it is put in
      // upper case and has to be the tree emitter's text. So a null field still checks the
      // template emitter.
      if (g.duckdb_by_template)
        EXPECT_PRED2(agrees, duckdb_template, g.duckdb_by_template);
      else
        EXPECT_PRED2(agrees, upper_outside_quotes(duckdb_template), g.duckdb);
      // The same two steps for Trino. A function that Trino does not offer gives its refusal code
      // here, as compiled_x turns the exception into text.
      EXPECT_PRED2(agrees, compiled_x(g.call, LanguageEnum::TRINO, SqlEmitter::SQLGLOT), g.trino);
      // The template emitter gets its own compilation for Trino, so an availability refusal is
      // checked on it as well and not taken over from the tree emitter.
      const std::string trino_template = compiled_x(g.call, LanguageEnum::TRINO, SqlEmitter::JINJA);
      // Chosen apart from DuckDB's: ST_LENGTH, for one, has a template text on Trino and none on
      // DuckDB.
      if (g.trino_by_template)
        EXPECT_PRED2(agrees, trino_template, g.trino_by_template);
      else
        EXPECT_PRED2(agrees, upper_outside_quotes(trino_template), g.trino);
    }
  }
  // Catches the opposite case to the bound checked in the loop: golden rows left over after the
  // last example, as when an example was removed from the documentation.
  EXPECT_EQ(i, std::size(kGolden));
}

// ST_DWITHIN of geographies measures in meters on DuckDB as on Trino: both are a great-circle
// distance against the threshold. No spatial extension reaches this machine, so each form's
// query runs on the examples' DuckDB with its engine's functions defined as that engine documents
// them: DuckDB's great-circle distance reads latitude first, Trino's spherical geography is
// built from longitude and latitude.
TEST_F(GeospatialRequests, DistanceWithinOfGeographiesMeansMetersOnDuckDbAndTrino) {
  // The haversine formula over degrees, with the sphere's radius in meters, so the result is in
  // meters. One degree of latitude gives 6371008.8 * pi / 180, about 111195. The names lat1, lon1,
  // lat2 and lon2 are the parameters of the macro this text becomes the body of.
  const char* const haversine =
      "2 * 6371008.8 * ASIN(SQRT(POW(SIN(RADIANS(lat2 - lat1) / 2), 2) + COS(RADIANS(lat1)) * "
      "COS(RADIANS(lat2)) * POW(SIN(RADIANS(lon2 - lon1) / 2), 2)))";
  // Builds the script that defines the functions the compiled query of one language calls. DuckDB
  // looks up function names without regard to case, so the same macros serve the template
  // emitter's ST_Point and the tree emitter's ST_POINT.
  const auto with_macros = [&](LanguageEnum language) {
    // Both languages build a point as a record with x for longitude and y for latitude, and both
    // distances end in the same great_circle. Any difference in the answers then comes from how
    // the compiled SQL passes the coordinates.
    const std::string shared_part =
        "CREATE OR REPLACE MACRO ST_Point(x, y) AS struct_pack(x := x, y := y); "
        "CREATE OR REPLACE MACRO great_circle(lat1, lon1, lat2, lon2) AS " +
        std::string(haversine) + "; ";
    // The DuckDB distance takes x as latitude, so it is right only for swapped points. Unswapped,
    // (0, 60) and (1, 60) would be read as one degree of latitude apart, 111 km and not 55.6, and
    // the 56000.0 case would answer false. Trino's distance reads the fields lat and lon, which a
    // point has only after to_spherical_geography. The closing SELECT 1 gives the script a row to
    // assert on.
    return shared_part +
           (language == LanguageEnum::DUCKDB
                ? "CREATE OR REPLACE MACRO ST_FlipCoordinates(p) AS struct_pack(x := p.y, y := "
                  "p.x); CREATE OR REPLACE MACRO ST_Distance_Sphere(a, b) AS great_circle(a.x, "
                  "a.y, b.x, b.y); "
                : "CREATE OR REPLACE MACRO to_spherical_geography(p) AS struct_pack(lon := p.x, "
                  "lat := p.y); CREATE OR REPLACE MACRO ST_Distance(a, b) AS great_circle(a.lat, "
                  "a.lon, b.lat, b.lon); ") +
           "SELECT 1";
  };
  // IF EXISTS is needed because each run defines the macros of one language, and this script names
  // those of both.
  const char* const drop =
      "DROP MACRO IF EXISTS ST_Point; DROP MACRO IF EXISTS great_circle; DROP MACRO IF EXISTS "
      "ST_FlipCoordinates; DROP MACRO IF EXISTS ST_Distance_Sphere; DROP MACRO IF EXISTS "
      "to_spherical_geography; DROP MACRO IF EXISTS ST_Distance; SELECT 1";
  // The three texts are pasted into the call or compared with a result cast to VARCHAR, so they
  // are spelled as SQL and as DuckDB prints a boolean.
  struct Case {
    // Longitude comes first here, as in ST_GEOGPOINT. The swap to latitude first is the compiled
    // SQL's task, not the case's.
    const char* points; // two ST_GEOGPOINT(longitude, latitude) calls
    // Text, so that a case can pass NULL::DOUBLE as easily as a number.
    const char* meters;
    // "true", "false" or "NULL", the last for a threshold that is unknown.
    const char* within;
  };
  // The cases come in pairs with a threshold on either side of the true distance: 1.37 km lies
  // between 1000 and 2000, 55.6 km between 55000 and 56000, 111.2 km between 110000 and 112000. A
  // distance in degrees would be below every nonzero threshold and fail the "false" halves. The
  // pair at distance 0.0 checks that the bound itself counts as within.
  const Case cases[] = {
      // About 1.37 km apart in San Francisco.
      {"ST_GEOGPOINT(-122.4194, 37.7749), ST_GEOGPOINT(-122.4089, 37.7837)", "2000.0", "true"},
      {"ST_GEOGPOINT(-122.4194, 37.7749), ST_GEOGPOINT(-122.4089, 37.7837)", "1000.0", "false"},
      // One degree of longitude at 60 degrees north is about 55.6 km, one of latitude 111 km.
      {"ST_GEOGPOINT(0.0, 60.0), ST_GEOGPOINT(1.0, 60.0)", "56000.0", "true"},
      {"ST_GEOGPOINT(0.0, 60.0), ST_GEOGPOINT(1.0, 60.0)", "55000.0", "false"},
      {"ST_GEOGPOINT(0.0, 60.0), ST_GEOGPOINT(0.0, 61.0)", "112000.0", "true"},
      {"ST_GEOGPOINT(0.0, 60.0), ST_GEOGPOINT(0.0, 61.0)", "110000.0", "false"},
      // A point is within any distance of itself.
      {"ST_GEOGPOINT(10.0, 10.0), ST_GEOGPOINT(10.0, 10.0)", "0.0", "true"},
      {"ST_GEOGPOINT(10.0, 10.0), ST_GEOGPOINT(10.0, 10.0)", "NULL::DOUBLE", "NULL"},
  };
  // Each case runs four times, for two languages by two emitters, against the one expected answer.
  for (const Case& c : cases) {
    // Three arguments in the end, since `points` already holds two calls with the comma between
    // them.
    const std::string call = std::string("ST_DWITHIN(") + c.points + ", " + c.meters + ")";
    SCOPED_TRACE(call);
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        // Added to the trace of the call, so a failure tells the language; the SQL printed with it
        // shows the emitter's spelling.
        SCOPED_TRACE(std::string(shared::member_name(language)));
        // The full SQL is needed here and not X's expression alone, because the query is going to
        // run.
        const std::string sql = ts::compile_request("SELECT " + call + " AS X", language, emitter);
        // Defined afresh for each run, as the previous one dropped them and the two languages need
        // different sets. The assertion ends the test if the script does not get as far as its
        // SELECT 1.
        ASSERT_EQ(ts::duckdb_rows(with_macros(language)), std::vector<std::string>{"1"});
        // The compiled query becomes a subquery and X is cast to text, so that one comparison
        // covers true, false and NULL. Trino's SQL runs here as it stands: these calls and the
        // comparison read the same in DuckDB.
        const auto rows = ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q");
        // The macros live on between calls of duckdb_rows, which is what lets the query see them,
        // and for the same reason they have to be dropped. This is done before the comparison, and
        // the row of the drop script is ignored.
        ts::duckdb_rows(drop);
        // The SQL is added to the message, because a wrong boolean alone does not tell whether the
        // axes, the unit or the threshold went astray.
        EXPECT_EQ(rows, std::vector<std::string>{c.within}) << sql;
      }
  }
}

// A Trino geography is a geometry of longitude and latitude until it is measured, on both
// emitters: the measurements make each argument spherical once, and the functions that read a
// geometry (its coordinates, its text, the conversions) read it as it was built. Trino's
// functions are emulated as it documents them, as DuckDB runs Trino's SQL read into its dialect:
// a geometry is its WKT text, a spherical geography a record of degrees that no function but the
// distance reads (a spherical geography made spherical again, or read for a coordinate, fails).
TEST_F(GeospatialRequests, GeographiesOnTrinoAreMadeSphericalOnceWhereMeasured) {
  // A point is the text 'POINT (1.0 60.0)'. ST_X takes what stands between the parenthesis and the
  // blank, ST_Y what stands between a blank and the closing parenthesis, here 60.0. A spherical
  // value is a record instead, and ST_Distance reads its fields lat and lon, which plain text does
  // not have: a point that was not converted fails the query and not just the numbers.
  ASSERT_EQ(
      ts::duckdb_rows(
          "CREATE OR REPLACE MACRO ST_Point(x, y) AS 'POINT (' || CAST(x AS VARCHAR) || ' ' || "
          "CAST(y AS VARCHAR) || ')'; CREATE OR REPLACE MACRO ST_X(g) AS "
          "CAST(regexp_extract(g, '\\((\\S+) ', 1) AS DOUBLE); CREATE OR REPLACE MACRO ST_Y(g) AS "
          "CAST(regexp_extract(g, ' (\\S+)\\)', 1) AS DOUBLE); CREATE OR REPLACE MACRO "
          "ST_AsText(g) AS g || ''; CREATE OR REPLACE MACRO to_spherical_geography(g) AS "
          "struct_pack(lon := ST_X(g), lat := ST_Y(g)); CREATE OR REPLACE MACRO ST_Distance(a, b) "
          "AS 2 * 6371008.8 * ASIN(SQRT(POW(SIN(RADIANS(b.lat - a.lat) / 2), 2) + "
          "COS(RADIANS(a.lat)) * COS(RADIANS(b.lat)) * POW(SIN(RADIANS(b.lon - a.lon) / 2), 2))); "
          "SELECT 1"),
      std::vector<std::string>{"1"});
  // Coordinates arrive as bound inputs rather than literals, so the expressions are computed per
  // row by the engine. The trailing blank lets a SELECT be appended directly.
  const std::string inputs = "WITH k := INPUT(BIGINT), x := INPUT(DOUBLE), y := INPUT(DOUBLE) ";
  // Row 3 has no longitude. Joining a NULL into the text of a point makes the whole text NULL, and
  // the distance, the comparison and both coordinates follow it, which is why all its outputs are
  // expected as NULL.
  const std::string rows = " FOR (k, x, y) := BIND_VALUES(ARRAY[ROW(1, 1e0, 60e0), ROW(2, 0e0, "
                           "61e0), ROW(3, NULL::DOUBLE, 60e0)])";
  // Each entry holds a query, its output columns and the rows with their values joined by a bar.
  // The threshold of 100 km lies between the two distances, 55597 and 111195, so w differs per
  // row. Output g repeats d through ST_TOGEOGRAPHY and has to give the same numbers: a converted
  // geometry is measured like a geography built as one.
  ts::expect_rows_on_trino_read_into_duckdb(
      {// One degree of longitude at 60 degrees north is about 55.6 km, one of latitude 111 km.
       {inputs +
            "SELECT k, d := ROUND(ST_DISTANCE(ST_GEOGPOINT(0e0, 60e0), ST_GEOGPOINT(x, y))), w := "
            "ST_DWITHIN(ST_GEOGPOINT(0e0, 60e0), ST_GEOGPOINT(x, y), 100000e0), g := "
            "ROUND(ST_DISTANCE(ST_TOGEOGRAPHY(ST_GEOMPOINT(0e0, 60e0)), "
            "ST_TOGEOGRAPHY(ST_GEOMPOINT(x, y))))" +
            rows,
        {"K", "D", "W", "G"},
        {"1|55597.0|true|55597.0", "2|111195.0|false|111195.0", "3|NULL|NULL|NULL"}},
       {inputs +
            "SELECT k, lon := ST_X(ST_GEOGPOINT(x, y)), lat := ST_Y(ST_GEOGPOINT(x, y)), t := "
            "ST_ASTEXT(ST_GEOGPOINT(x, y)), m := ST_ASTEXT(ST_TOGEOMETRY(ST_GEOGPOINT(x, y)))" +
            rows,
        {"K", "LON", "LAT", "T", "M"},
        {"1|1.0|60.0|POINT (1.0 60.0)|POINT (1.0 60.0)",
         "2|0.0|61.0|POINT (0.0 61.0)|POINT (0.0 61.0)", "3|NULL|NULL|NULL|NULL"}}});
  // ST_Point and ST_X are defined differently by other tests, as records there and as text here,
  // so they are removed before the next test runs its queries.
  ts::duckdb_rows("DROP MACRO IF EXISTS ST_Point; DROP MACRO IF EXISTS ST_X; DROP MACRO IF EXISTS "
                  "ST_Y; DROP MACRO IF EXISTS ST_AsText; DROP MACRO IF EXISTS "
                  "to_spherical_geography; DROP MACRO IF EXISTS ST_Distance; SELECT 1");
}

// ST_AZIMUTH of geographies on DuckDB is the initial bearing of the great circle, in radians
// clockwise from north, on bound rows with a NULL through both emitters at every level: east at
// 60 degrees north bears less than a quarter turn, across a pole the bearing is north, across the
// antimeridian east is east; equal points have none. DuckDB's points are emulated as records of
// their coordinates.
TEST_F(GeospatialRequests, AzimuthOfGeographiesIsTheGreatCircleBearingOnDuckDb) {
  // A point is a record of x and y, ST_X and ST_Y read its fields, and two points are equal when
  // both fields are. ST_Azimuth is not defined at all: a geography's bearing has to be composed
  // from these and ordinary trigonometry, and SQL that called the planar function would fail.
  ASSERT_EQ(ts::duckdb_rows("CREATE OR REPLACE MACRO ST_Point(x, y) AS struct_pack(x := x, y := "
                            "y); CREATE OR REPLACE MACRO ST_X(p) AS p.x; CREATE OR REPLACE MACRO "
                            "ST_Y(p) AS p.y; CREATE OR REPLACE MACRO ST_Equals(a, b) AS a = b; "
                            "SELECT 1"),
            std::vector<std::string>{"1"});
  // One row per direction: nearly east at 60 degrees north, then north, east, south and west from
  // the origin, over the pole from latitude 89 to the opposite meridian, east across longitude
  // 180, a point against itself, and a NULL longitude.
  const std::string query =
      "WITH k := INPUT(BIGINT), x1 := INPUT(DOUBLE), y1 := INPUT(DOUBLE), x2 := INPUT(DOUBLE), "
      "y2 := INPUT(DOUBLE) SELECT k, a := ST_AZIMUTH(ST_GEOGPOINT(x1, y1), ST_GEOGPOINT(x2, y2)) "
      "FOR (k, x1, y1, x2, y2) := BIND_VALUES(ARRAY[ROW(1, 0e0, 60e0, 10e0, 60e0), ROW(2, 0e0, "
      "0e0, 0e0, 1e0), ROW(3, 0e0, 0e0, 1e0, 0e0), ROW(4, 0e0, 0e0, 0e0, -1e0), ROW(5, 0e0, 0e0, "
      "-1e0, 0e0), ROW(6, 0e0, 89e0, 180e0, 89e0), ROW(7, 179e0, 0e0, -179e0, 0e0), ROW(8, 5e0, "
      "5e0, 5e0, 5e0), ROW(9, NULL::DOUBLE, 0e0, 1e0, 1e0)])";
  // The arc tangent lies between -pi and pi; adding 2 pi and taking the remainder moves it to the
  // range from 0 up to 2 pi. West gives -1.570796327, which becomes 4.71238898; south stays at
  // 3.141592654. From 179 to -179 the difference is -358 degrees, whose sine is that of 2 degrees,
  // so the bearing is east. Rounding to nine digits hides noise in the last digits, and COALESCE
  // spells a missing bearing as text so that it does not void the joined row.
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          query, "CAST(q.K AS VARCHAR) || '|' || COALESCE(CAST(ROUND(q.A, 9) AS VARCHAR), "
                 "'NULL')"),
      (std::vector<std::string>{"1|1.49517341", "2|0.0", "3|1.570796327", "4|3.141592654",
                                "5|4.71238898", "6|0.0", "7|1.570796327", "8|NULL", "9|NULL"}));
  // Dropped at the end because the next tests define ST_Point and others in another form, over
  // text.
  ts::duckdb_rows("DROP MACRO IF EXISTS ST_Point; DROP MACRO IF EXISTS ST_X; DROP MACRO IF EXISTS "
                  "ST_Y; DROP MACRO IF EXISTS ST_Equals; SELECT 1");
}

// DuckDB's spatial functions as macros over a shape's WKT text, for the forms that compose them
// with list functions: a boundary of a polygon (or of a MultiPolygon) is the MULTILINESTRING of
// its rings, outer ring first; a dump of a Multi* shape lists its parts in order, of a NULL shape
// is NULL, of any other shape the shape itself; a reference system is written before the shape as
// SRID=n;; a collection leaves NULL shapes out, as DuckDB's does. Nested collections and empty
// shapes are beyond them. The GEOMETRY type is the text.
const char* const kWktMacros =
    R"(DROP TYPE IF EXISTS GEOMETRY; CREATE TYPE GEOMETRY AS VARCHAR; )"
    R"(CREATE OR REPLACE MACRO ST_GeomFromText(t) AS t; )"
    R"(CREATE OR REPLACE MACRO ST_IsEmpty(g) AS g LIKE '% EMPTY'; )"
    R"(CREATE OR REPLACE MACRO ST_AsText(g) AS g; )"
    R"(CREATE OR REPLACE MACRO ST_GeometryType(g) AS regexp_extract(g, '^[A-Z]+'); )"
    R"(CREATE OR REPLACE MACRO ST_Boundary(p) AS 'MULTILINESTRING ' || )"
    R"(regexp_replace(p, '^(MULTI)?POLYGON ', ''); )"
    R"(CREATE OR REPLACE MACRO ST_NumGeometries(g) AS CASE WHEN g LIKE 'MULTI%' THEN )"
    R"(len(regexp_extract_all(g, '\(([^()]*)\)', 1)) ELSE 1 END; )"
    R"(CREATE OR REPLACE MACRO ST_Dump(g) AS CASE WHEN g IS NULL THEN NULL WHEN g LIKE 'MULTI%' THEN )"
    R"(list_transform(regexp_extract_all(g, '\(([^()]*)\)', 1), )"
    R"((p, i) -> {'geom': regexp_extract(g, '^MULTI([A-Z]+)', 1) || ' (' || p || ')', )"
    R"('path': [CAST(i AS INTEGER)]}) )"
    R"(WHEN g = 'GEOMETRYCOLLECTION (MULTIPOINT ((0 0), (1 1)), POINT (2 2))' THEN )"
    R"([{'geom': 'POINT (0 0)', 'path': [1, 1]}, {'geom': 'POINT (1 1)', 'path': [1, 2]}, )"
    R"({'geom': 'POINT (2 2)', 'path': [2]}] )"
    R"(ELSE [{'geom': g, 'path': CAST([] AS INTEGER[])}] END; )"
    R"(CREATE OR REPLACE MACRO ST_CRS(g) AS 'EPSG:' || regexp_extract(g, '^SRID=(\d+);', 1); )"
    R"(CREATE OR REPLACE MACRO ST_Collect(l) AS CASE WHEN len(list_filter(l, x -> x IS NOT NULL)) )"
    R"(= 0 THEN 'GEOMETRYCOLLECTION EMPTY' ELSE 'GEOMETRYCOLLECTION (' || )"
    R"(array_to_string(list_filter(l, x -> x IS NOT NULL), ', ') || ')' END; )"
    R"(CREATE OR REPLACE MACRO ST_PointN(g, n) AS 'POINT (' || )"
    R"(list_extract(regexp_extract_all(g, '[0-9.-]+ [0-9.-]+'), n) || ')'; )"
    R"(CREATE OR REPLACE MACRO ST_Point(x, y) AS 'POINT (' || x || ' ' || y || ')'; )"
    R"(CREATE OR REPLACE MACRO ST_FlipCoordinates(g) AS g; )"
    R"(CREATE OR REPLACE MACRO ST_Distance_Spheroid(a, b) AS CASE WHEN a IS NULL OR b IS NULL )"
    R"(THEN NULL WHEN a NOT LIKE 'POINT%' OR )"
    R"(b NOT LIKE 'POINT%' THEN error('Conversion Error: not a point') WHEN a = b THEN 0.0 )"
    R"(ELSE 1.0 END; )"
    "SELECT 1";
// Run when the accessor test ends. The macros are dropped before the GEOMETRY type, which is an
// alias of VARCHAR made for the casts in the compiled SQL. IF EXISTS keeps a missing name from
// stopping the script halfway, and SELECT 1 gives it the same ending as the script that sets
// things up.
const char* const kDropWktMacros =
    "DROP MACRO IF EXISTS ST_GeomFromText; DROP MACRO IF EXISTS ST_AsText; DROP MACRO IF EXISTS "
    "ST_GeometryType; DROP MACRO IF EXISTS ST_Boundary; DROP MACRO IF EXISTS ST_NumGeometries; "
    "DROP MACRO IF EXISTS ST_Dump; DROP MACRO IF EXISTS ST_CRS; DROP MACRO IF EXISTS ST_Collect; "
    "DROP MACRO IF EXISTS ST_PointN; DROP MACRO IF EXISTS ST_Point; DROP MACRO IF EXISTS "
    "ST_FlipCoordinates; DROP MACRO IF EXISTS "
    "ST_Distance_Spheroid; DROP "
    "TYPE IF EXISTS GEOMETRY; SELECT 1";

// The accessors (and the collection) that DuckDB composes from list functions, on bound rows
// with NULLs through both emitters at every level, the engine's functions emulated (kWktMacros). An
// index outside the parts reads NULL, never a part counted from the end nor a polygon's exterior
// ring; a hole is read of a polygon alone.
TEST_F(GeospatialRequests, AccessorsOfPartsReadBoundRowsOnDuckDb) {
  // A square with two holes, held with its SQL quotes so that it can be joined straight into the
  // bound rows. Its boundary has three rings, which is what makes an index of 3 fall outside the
  // holes but inside the list of rings.
  const std::string holed = "'POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2), "
                            "(6 6, 8 6, 8 8, 6 8, 6 6))'";
  // Shared by the first two cases. Shape and index are both inputs, so neither is known when the
  // request is compiled and the checks on the index have to be part of the SQL.
  const std::string inputs = "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), n := INPUT(BIGINT) ";
  // The hole's index becomes NULLIF(GREATEST(n, 0), 0) + 1 in the list of rings, whose first is
  // the exterior. So 1 reads ring 2, the first hole, and 3 reads ring 4, which is not there. For
  // 0, -1 and -2 GREATEST gives 0 and NULLIF makes it NULL; without that, 0 would read the
  // exterior ring and -2 would count from the end. Row 9 is a MultiPolygon, which has no holes of
  // its own to read.
  const std::string bound = " FOR (k, w, n) := BIND_VALUES(ARRAY[ROW(1, " + holed +
                            ", 1), ROW(2, " + holed + ", 2), ROW(3, " + holed + ", 3), ROW(4, " +
                            holed + ", 0), ROW(5, " + holed + ", -1), ROW(6, " + holed +
                            ", -2), ROW(7, NULL::VARCHAR, 1), ROW(8, " + holed +
                            ", NULL::BIGINT), ROW(9, 'MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 "
                            "0)), ((20 20, 30 20, 30 30, 20 30, 20 20)))', 1)])";
  // A request and what it gives when run. The comparison below reads outputs called K and R, so
  // each query has to name two outputs k and r, whatever else it selects.
  struct Case {
    // Output r has to be text, because it goes through COALESCE with the string 'NULL'. That is
    // the reason for the casts around lengths, distances and SRIDs in the cases.
    std::string query;
    // One text per row, "k|r". A request that stops at run time is expected as a single row that
    // begins with "error: ", followed by DuckDB's message.
    std::vector<std::string> rows;
  };
  // ST_GEOMETRYN keeps the dumped pieces whose first path number is the index; a single shape has
  // an empty path, which counts as 1. In the nested collection the pieces have the paths [1, 1],
  // [1, 2] and [2]: index 2 keeps one piece, POINT (2 2), and index 1 keeps two, which shows that
  // part 1 is itself a collection, so the query stops. An index that keeps nothing reads element 1
  // of an empty list, which is NULL.
  const Case cases[] = {
      {inputs + "SELECT k, r := ST_ASTEXT(ST_INTERIORRINGN(ST_GEOMFROMTEXT(w), n))" + bound,
       {"1|LINESTRING (2 2, 4 2, 4 4, 2 4, 2 2)", "2|LINESTRING (6 6, 8 6, 8 8, 6 8, 6 6)",
        "3|NULL", "4|NULL", "5|NULL", "6|NULL", "7|NULL", "8|NULL", "9|NULL"}},
      // A collection of one part gives that part, a single shape itself.
      {inputs + "SELECT k, r := ST_ASTEXT(ST_GEOMETRYN(ST_GEOMFROMTEXT(w), n)) FOR (k, w, n) := "
                "BIND_VALUES(ARRAY[ROW(1, 'MULTIPOINT ((0 0), (1 1), (2 2))', 2), ROW(2, "
                "'MULTIPOINT ((0 0), (1 1), (2 2))', -1), ROW(3, 'MULTIPOINT ((0 0), (1 1), (2 "
                "2))', 0), ROW(4, 'MULTIPOINT ((0 0), (1 1), (2 2))', 4), ROW(5, 'MULTIPOINT ((5 "
                "5))', 1), ROW(6, 'POLYGON ((0 0, 1 0, 1 1, 0 0))', 1), ROW(7, 'POINT (7 7)', 2), "
                "ROW(8, NULL::VARCHAR, 1), ROW(9, 'MULTIPOINT ((0 0), (1 1))', NULL::BIGINT)])",
       {"1|POINT (1 1)", "2|NULL", "3|NULL", "4|NULL", "5|POINT (5 5)",
        "6|POLYGON ((0 0, 1 0, 1 1, 0 0))", "7|NULL", "8|NULL", "9|NULL"}},
      // A vertex is counted from the start of the line alone: an index below 1 names none.
      {"WITH k := INPUT(BIGINT), n := INPUT(BIGINT) SELECT k, r := "
       "ST_ASTEXT(ST_GEOMPOINTN(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)'), n)) FOR (k, n) := "
       "BIND_VALUES(ARRAY[ROW(1, 1), ROW(2, 3), ROW(3, 4), ROW(4, 0), ROW(5, -1), ROW(6, "
       "NULL::BIGINT)])",
       {"1|POINT (0 0)", "2|POINT (2 0)", "3|NULL", "4|NULL", "5|NULL", "6|NULL"}},
      // A part of a nested collection is a part of the collection itself, not a leaf of a part.
      {"WITH k := INPUT(BIGINT), n := INPUT(BIGINT) SELECT k, r := "
       "ST_ASTEXT(ST_GEOMETRYN(ST_GEOMFROMTEXT('GEOMETRYCOLLECTION (MULTIPOINT ((0 0), (1 1)), "
       "POINT (2 2))'), n)) FOR (k, n) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(2, 3), ROW(3, 0), "
       "ROW(4, NULL::BIGINT)])",
       {"1|POINT (2 2)", "2|NULL", "3|NULL", "4|NULL"}},
      // A part that is itself a collection stops the query rather than give one of its pieces.
      {"WITH k := INPUT(BIGINT), n := INPUT(BIGINT) SELECT k, g := "
       "ST_GEOMETRYN(ST_GEOMFROMTEXT('GEOMETRYCOLLECTION (MULTIPOINT ((0 0), (1 1)), POINT (2 "
       "2))'), n), r := ST_ASTEXT(g) FOR (k, n) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(2, 1)])",
       {"error: Invalid Input Error: ST_GEOMETRYN() on DUCKDB cannot read a part that is itself "
        "a collection when defining feature G (line 1, column 59)."}},
      // The parts of a shape are those of the collection itself, not the leaves of its parts: a
      // part that is itself a collection stops the query rather than be counted by its pieces.
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, r := "
       "CAST(ARRAY_LENGTH(ST_DUMP(ST_GEOMFROMTEXT(w))) AS VARCHAR) FOR (k, w) := "
       "BIND_VALUES(ARRAY[ROW(1, 'MULTIPOINT ((0 0), (1 1))'), ROW(2, 'POINT (7 7)'), ROW(3, "
       "NULL::VARCHAR)])",
       {"1|2", "2|1", "3|NULL"}},
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, d := ST_DUMP(ST_GEOMFROMTEXT(w)), "
       "r := CAST(ARRAY_LENGTH(d) AS VARCHAR) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'MULTIPOINT "
       "((0 0), (1 1))'), ROW(2, 'GEOMETRYCOLLECTION (MULTIPOINT ((0 0), (1 1)), POINT (2 2))')])",
       {"error: Invalid Input Error: ST_DUMP() on DUCKDB cannot list a part that is itself a "
        "collection when defining feature D (line 1, column 60)."}},
      // The parts are an array as any other: read by position, from the end with a negative
      // one, NULL past the last part and of a NULL shape.
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), n := INPUT(BIGINT), d := "
       "ST_DUMP(ST_GEOMFROMTEXT(w)) SELECT k, r := ST_ASTEXT(ELEMENT_AT_POS(d, n)) || ' ' || "
       "ST_ASTEXT(ELEMENT_AT_POS(d, -1)) || ' ' || CAST(ARRAY_LENGTH(ELEMENTS_AT_POS(d, "
       "ARRAY[n, 1])) AS VARCHAR) FOR (k, w, n) := BIND_VALUES(ARRAY[ROW(1, 'MULTIPOINT ((0 0), "
       "(1 1))', 2), ROW(2, 'MULTIPOINT ((0 0), (1 1))', 1), ROW(3, 'POINT (7 7)', 1), ROW(4, "
       "'MULTIPOINT ((0 0), (1 1))', 3), ROW(5, NULL::VARCHAR, 1)])",
       {"1|POINT (1 1) POINT (1 1) 2", "2|POINT (0 0) POINT (1 1) 2", "3|POINT (7 7) POINT (7 7) 2",
        "4|NULL", "5|NULL"}},
      // ZIP reads the parts as an array: a row for each part, beside another array's elements,
      // not the whole list as one value repeated in every row.
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, r := CAST(ARRAY_LENGTH(ZIP("
       "ST_DUMP(ST_GEOMFROMTEXT(w)) AS p)) AS VARCHAR) || ' ' || ZIP(ST_DUMP(ST_GEOMFROMTEXT(w)) "
       "AS p, ARRAY[10, 20, 30] AS v).TRANSFORM(SELECT STRING_AGG(CAST(v AS VARCHAR) || ':' || "
       "COALESCE(ST_ASTEXT(p), '-'), ' ' ORDER BY v)).UNWRAP_ONE() FOR (k, w) := "
       "BIND_VALUES(ARRAY[ROW(1, 'MULTIPOINT ((0 0), (1 1))'), ROW(2, 'POINT (7 7)'), ROW(3, "
       "NULL::VARCHAR)])",
       {"1|2 10:POINT (0 0) 20:POINT (1 1) 30:-", "2|1 10:POINT (7 7) 20:- 30:-", "3|NULL"}},
      // An array of shapes of one known kind is an array of shapes as any other.
      {"WITH k := INPUT(BIGINT), x := INPUT(DOUBLE) SELECT k, r := "
       "CAST(ARRAY_LENGTH(ARRAY[ST_GEOMPOINT(x, 0.0), ST_GEOMPOINT(1.0, x)]) AS VARCHAR) || ' ' "
       "|| CAST(ARRAY_LENGTH(ARRAY[ST_GEOGPOINT(x, 0.0)]) AS VARCHAR) FOR (k, x) := "
       "BIND_VALUES(ARRAY[ROW(1, 2.0E0), ROW(2, NULL::DOUBLE)])",
       {"1|2 1", "2|2 1"}},
      // The array functions keep it an array of shapes, read by position in turn.
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), d := ST_DUMP(ST_GEOMFROMTEXT(w)) SELECT k, "
       "r := ST_ASTEXT(ARRAY_REVERSE(d)[1]) || ' ' || ST_ASTEXT(SLICE(d, 2, 1)[1]) || ' ' || "
       "ST_ASTEXT(ARRAY_CONCAT(d, d)[3]) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'MULTIPOINT ((0 "
       "0), (1 1))'), ROW(2, NULL::VARCHAR)])",
       {"1|POINT (1 1) POINT (1 1) POINT (0 0)", "2|NULL"}},
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, r := "
       "ST_ASTEXT(ST_DUMP(ST_GEOGFROMTEXT(w))[2]) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, "
       "'MULTIPOINT ((0 0), (1 1))'), ROW(2, 'POINT (7 7)')])",
       {"1|POINT (1 1)", "2|NULL"}},
      // A shape without a reference system has SRID 0, a NULL shape none.
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, r := "
       "CAST(ST_SRID(ST_GEOMFROMTEXT(w)) AS VARCHAR) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, "
       "'POINT (1 2)'), ROW(2, 'SRID=4326;POINT (1 2)'), ROW(3, NULL::VARCHAR)])",
       {"1|0", "2|4326", "3|NULL"}},
      // A collection of a NULL shape is NULL, not the other shape alone.
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, r := "
       "ST_ASTEXT(ST_COLLECT(ST_GEOMFROMTEXT(w), ST_GEOMFROMTEXT('POINT (9 9)'))) FOR (k, w) := "
       "BIND_VALUES(ARRAY[ROW(1, 'POINT (1 2)'), ROW(2, NULL::VARCHAR)])",
       {"1|GEOMETRYCOLLECTION (POINT (1 2), POINT (9 9))", "2|NULL"}},
      // A distance of geographies of a kind known at run time alone: a NULL shape measures NULL,
      // points are measured, any other kind stops the query naming the feature, where DuckDB's
      // spheroid distance would fail it with its own message.
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, d := "
       "ST_DISTANCE(ST_GEOGFROMTEXT(w), ST_GEOGFROMTEXT('POINT (0.0 0.0)')), r := CAST(d AS "
       "VARCHAR) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (0.0 0.0)'), ROW(2, "
       "NULL::VARCHAR)])",
       {"1|0.0", "2|NULL"}},
      {"WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT k, d := "
       "ST_DISTANCE(ST_GEOGFROMTEXT(w), ST_GEOGFROMTEXT('POINT (0.0 0.0)')), r := CAST(d AS "
       "VARCHAR) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (0.0 0.0)'), ROW(2, 'POLYGON ((0 "
       "0, 1 0, 1 1, 0 0))')])",
       {"error: Invalid Input Error: ST_DISTANCE() on GEOGRAPHY measures two points alone on "
        "DUCKDB when defining feature D (line 1, column 60)."}},
      // A group of NULL shapes alone collects nothing; NULL shapes beside others are left out.
      // (The aggregates take arrays of literals: a TRANSFORM of them over a bound array is
      // refused, see DialectsRefuseWithTheirCodes.)
      {"SELECT k := 1, r := ZIP(ARRAY[ST_GEOMFROMTEXT('POINT (1 2)'), "
       "ST_GEOMFROMTEXT(NULL::VARCHAR), ST_GEOMFROMTEXT('POINT (0 0)')] AS "
       "geom).TRANSFORM(SELECT ST_ASTEXT(ST_COLLECT_AGG(geom))).UNWRAP_ONE()",
       {"1|GEOMETRYCOLLECTION (POINT (0 0), POINT (1 2))"}},
      {"SELECT k := 2, r := ZIP(ARRAY[ST_GEOMFROMTEXT(NULL::VARCHAR), "
       "ST_GEOMFROMTEXT(NULL::VARCHAR)] AS geom).TRANSFORM(SELECT "
       "ST_ASTEXT(ST_COLLECT_AGG(geom))).UNWRAP_ONE()",
       {"2|NULL"}},
  };
  // Defined once for all the cases, as they share one form of shapes: WKT text. If the script
  // fails there is nothing to run against, so the test ends here.
  ASSERT_EQ(ts::duckdb_rows(kWktMacros), std::vector<std::string>{"1"});
  // Collected shapes come out sorted by their text, not in the order they were bound: the
  // aggregate builds LIST(... ORDER BY ...), so POINT (0 0) stands before POINT (1 2) although it
  // was given last. A group without any shape gives NULL because the list is built only when the
  // count is above 0.
  for (const Case& c : cases) {
    // The query itself is the label, as the cases have no names and several differ in their bound
    // rows alone.
    SCOPED_TRACE(c.query);
    // K and R are joined into one text per row, with a missing R written as NULL. Without COALESCE
    // the whole joined text would be NULL and the row number would be lost from the comparison.
    EXPECT_EQ(
        ts::rows_on_both_emitters(c.query, "CAST(q.K AS VARCHAR) || '|' || COALESCE(q.R, 'NULL')"),
        c.rows);
  }
  // Over the request's rows a geospatial aggregate folds them all, a NULL shape left out, and a
  // bound column that nothing reads stays out of the fold.
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), g := ST_GEOMFROMTEXT(w) SELECT r "
                ":= ST_ASTEXT(ST_COLLECT_AGG(g)) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (1 "
                "2)'), ROW(2, NULL::VARCHAR), ROW(3, 'POINT (0 0)')])",
                "q.R"),
            std::vector<std::string>{"GEOMETRYCOLLECTION (POINT (0 0), POINT (1 2))"});
  // Beside it stand outputs computed from it, after it.
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), g := ST_GEOMFROMTEXT(w) SELECT u "
                ":= ST_COLLECT_AGG(g), r := 'all: ' || ST_ASTEXT(u) FOR (k, w) := "
                "BIND_VALUES(ARRAY[ROW(1, 'POINT (1 2)'), ROW(2, 'POINT (0 0)')])",
                "q.R"),
            std::vector<std::string>{"all: GEOMETRYCOLLECTION (POINT (0 0), POINT (1 2))"});
  // Runs after the last request of the test, including those below the loop, which use the same
  // macros.
  ts::duckdb_rows(kDropWktMacros);
}

// Trino's spatial functions as macros over a shape's WKT text, as DuckDB runs Trino's SQL read
// into its dialect: ST_GeometryType answers Trino's labels, and ST_Length measures a line of two
// vertices and refuses every kind but a line, as Trino's does, spherical or planar; so does
// ST_IsClosed, which compares a line's first and last vertex, and ST_StartPoint; ST_ExteriorRing
// and ST_NumInteriorRing read a polygon alone; ST_Centroid refuses a collection, an empty one
// included, as Trino's does, and knows the centre of a point and of one line; the leaves of the
// collections the tests write are listed by name, of any other shape the shape itself.
const char* const kTrinoWktMacros =
    R"(CREATE OR REPLACE MACRO ST_GeometryFromText(t) AS t; )"
    R"(CREATE OR REPLACE MACRO to_spherical_geography(g) AS g; )"
    R"(CREATE OR REPLACE MACRO ST_IsEmpty(g) AS g LIKE '% EMPTY'; )"
    R"(CREATE OR REPLACE MACRO ST_GeometryType(g) AS CASE regexp_extract(g, '^[A-Z]+') )"
    R"(WHEN 'POINT' THEN 'ST_Point' WHEN 'MULTIPOINT' THEN 'ST_MultiPoint' )"
    R"(WHEN 'LINESTRING' THEN 'ST_LineString' WHEN 'MULTILINESTRING' THEN 'ST_MultiLineString' )"
    R"(WHEN 'POLYGON' THEN 'ST_Polygon' WHEN 'MULTIPOLYGON' THEN 'ST_MultiPolygon' )"
    R"(WHEN 'GEOMETRYCOLLECTION' THEN 'ST_GeomCollection' END; )"
    R"(CREATE OR REPLACE MACRO ST_Length(g) AS CASE WHEN g IS NULL THEN NULL )"
    R"(WHEN ST_GeometryType(g) = 'ST_LineString' )"
    R"(THEN sqrt(pow(CAST(regexp_extract(g, ', (\S+) ', 1) AS DOUBLE) - )"
    R"(CAST(regexp_extract(g, '\((\S+) ', 1) AS DOUBLE), 2) + )"
    R"(pow(CAST(regexp_extract(g, ' (\S+)\)', 1) AS DOUBLE) - )"
    R"(CAST(regexp_extract(g, ' (\S+),', 1) AS DOUBLE), 2)) )"
    R"(ELSE error('ST_Length only applies to LineString or MultiLineString') END; )"
    R"(CREATE OR REPLACE MACRO ST_IsClosed(g) AS CASE WHEN g IS NULL THEN NULL )"
    R"(WHEN ST_GeometryType(g) = 'ST_LineString' )"
    R"(THEN regexp_extract(g, '\((\S+ \S+),', 1) = regexp_extract(g, ' (\S+ \S+)\)', 1) )"
    R"(ELSE error('ST_IsClosed only applies to LineString or MultiLineString') END; )"
    R"(CREATE OR REPLACE MACRO flatten_geometry_collections(g) AS CASE WHEN g IS NULL THEN NULL )"
    R"(WHEN g = 'GEOMETRYCOLLECTION EMPTY' THEN CAST([] AS VARCHAR[]) )"
    R"(WHEN g = 'GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 3 4))' )"
    R"(THEN ['POINT (1 2)', 'LINESTRING (0 0, 3 4)'] )"
    R"(WHEN g = 'GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (LINESTRING (0 0, 3 4)), )"
    R"(LINESTRING (0 0, 0 1))' THEN ['LINESTRING (0 0, 3 4)', 'LINESTRING (0 0, 0 1)'] )"
    R"(WHEN g = 'GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 1, 0 0))' )"
    R"(THEN ['POINT (1 2)', 'LINESTRING (0 0, 1 1, 0 0)'] )"
    R"(WHEN g LIKE 'GEOMETRYCOLLECTION%' THEN error('not emulated') ELSE [g] END; )"
    R"(CREATE OR REPLACE MACRO ST_Centroid(g) AS CASE WHEN g IS NULL THEN NULL )"
    R"(WHEN ST_GeometryType(g) = 'ST_GeomCollection' )"
    R"(THEN error('ST_Centroid only applies to POINT, MULTI_POINT, LINE_STRING, )"
    R"(MULTI_LINE_STRING, POLYGON, MULTI_POLYGON') )"
    R"(WHEN g = 'LINESTRING (0 0, 10 0)' THEN 'POINT (5 0)' )"
    R"(WHEN ST_GeometryType(g) = 'ST_Point' THEN g ELSE error('not emulated') END; )"
    R"(CREATE OR REPLACE MACRO ST_AsText(g) AS g; )"
    R"(CREATE OR REPLACE MACRO ST_StartPoint(g) AS CASE WHEN g IS NULL THEN NULL )"
    R"(WHEN ST_GeometryType(g) = 'ST_LineString' )"
    R"(THEN 'POINT (' || regexp_extract(g, '\((\S+ \S+),', 1) || ')' )"
    R"(ELSE error('ST_StartPoint only applies to LineString') END; )"
    R"(CREATE OR REPLACE MACRO ST_ExteriorRing(g) AS CASE WHEN g IS NULL THEN NULL )"
    R"(WHEN ST_GeometryType(g) = 'ST_Polygon' )"
    R"(THEN 'LINESTRING ' || regexp_extract(g, '^POLYGON \((\([^()]*\))', 1) )"
    R"(ELSE error('ST_ExteriorRing only applies to Polygon') END; )"
    R"(CREATE OR REPLACE MACRO ST_NumInteriorRing(g) AS CASE WHEN g IS NULL THEN NULL )"
    R"(WHEN ST_GeometryType(g) = 'ST_Polygon' THEN len(regexp_extract_all(g, '\([^()]*\)')) - 1 )"
    R"(ELSE error('ST_NumInteriorRing only applies to Polygon') END; )"
    "SELECT 1";
// Names each macro that kTrinoWktMacros defines, so a macro added there needs a DROP here. Some of
// the names, ST_GeometryType and ST_AsText among them, are also defined for DuckDB's own form,
// where they answer with other labels.
const char* const kDropTrinoWktMacros =
    "DROP MACRO IF EXISTS ST_GeometryFromText; DROP MACRO IF EXISTS to_spherical_geography; DROP "
    "MACRO IF EXISTS ST_Length; DROP MACRO IF EXISTS flatten_geometry_collections; DROP MACRO IF "
    "EXISTS ST_Centroid; DROP MACRO IF EXISTS ST_IsEmpty; DROP MACRO IF "
    "EXISTS ST_GeometryType; DROP MACRO IF EXISTS "
    "ST_IsClosed; DROP MACRO IF EXISTS ST_AsText; DROP MACRO IF EXISTS ST_StartPoint; DROP MACRO "
    "IF EXISTS ST_ExteriorRing; DROP MACRO IF EXISTS ST_NumInteriorRing; SELECT 1";

// ST_LENGTH, ST_GEOMETRYTYPE, ST_ISCOLLECTION, ST_ISCLOSED and the accessors of a line's points
// and a polygon's rings on Trino of every kind of shape, on bound rows with a NULL through both
// emitters: a point, a polygon and their Multi* kinds measure 0.0 and are closed as documented,
// geometry or geography, where Trino's ST_Length and ST_IsClosed would refuse them; a line is
// measured and tested; a collection measures the lines among its leaves, at any depth, where
// Trino's ST_Length would refuse it; an accessor of another kind reads NULL, where Trino's would
// refuse it. The type is DuckDB's label, a collection of mixed kinds (Trino's ST_GeomCollection)
// included.
TEST_F(GeospatialRequests, KindsAndLengthsOfEveryShapeOnTrino) {
  // Left open on purpose: it ends after row 6 without closing the array or the call. A query adds
  // either `collections`, which continues with rows 7 to 9 and closes both, or just "])".
  const std::string rows =
      " FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'LINESTRING (0 0, 3 4)'), ROW(2, 'POINT (1 2)'), "
      "ROW(3, 'POLYGON ((0 0, 1 0, 1 1, 0 0))'), ROW(4, 'MULTIPOINT ((0 0), (1 1))'), ROW(5, "
      "'MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))'), ROW(6, NULL::VARCHAR)";
  // Starts with a comma because it continues the rows above. These three are the collections whose
  // leaves the emulated flatten_geometry_collections knows by their exact text, so a change in one
  // of them has to be made in the macro as well.
  const std::string collections =
      ", ROW(7, 'GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 3 4))'), ROW(8, "
      "'GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (LINESTRING (0 0, 3 4)), LINESTRING (0 0, 0 "
      "1))'), ROW(9, 'GEOMETRYCOLLECTION EMPTY')])";
  const std::vector<std::string> lengths = {"1|5.0",  "2|0.0", "3|0.0", "4|0.0", "5|0.0",
                                            "6|NULL", "7|5.0", "8|6.0", "9|0.0"};
  // The shape is a plain VARCHAR input, so its kind is not known at compile time and the SQL has
  // to test it for each row.
  const std::string inputs = "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) ";
  // The emulated ST_Length, ST_IsClosed, ST_Centroid and ring functions raise an error for a kind
  // they do not take, as Trino's do. A query that let such a shape through would therefore stop,
  // and the expected rows could not appear.
  ASSERT_EQ(ts::duckdb_rows(kTrinoWktMacros), std::vector<std::string>{"1"});
  // Geometry and geography share one list of lengths because the emulated to_spherical_geography
  // returns the text it is given. What is checked is which kinds reach ST_Length, not the
  // difference between a plane and a sphere.
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs + "SELECT k, n := ST_LENGTH(ST_GEOMFROMTEXT(w))" + rows + collections,
        {"K", "N"},
        lengths},
       {inputs + "SELECT k, n := ST_LENGTH(ST_GEOGFROMTEXT(w))" + rows + collections,
        {"K", "N"},
        lengths}});
  // A centroid of a shape of a kind known at run time alone: an empty collection is centred on
  // the empty point, as every empty shape, and any other collection stops the query naming the
  // feature, where Trino's ST_Centroid would refuse either with its own message.
  const std::string centred =
      " FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'LINESTRING (0 0, 10 0)'), ROW(2, 'POINT (1 2)'), "
      "ROW(3, NULL::VARCHAR), ROW(4, 'GEOMETRYCOLLECTION EMPTY')";
  // The empty point of row 4 cannot come from ST_Centroid, whose emulation refuses an empty
  // collection too. It comes from the branch that tests ST_IsEmpty first and returns 'POINT EMPTY'
  // itself.
  const std::vector<std::string> centres = {"1|POINT (5 0)", "2|POINT (1 2)", "3|NULL",
                                            "4|POINT EMPTY"};
  // One row in place of five: the error raised for row 5 ends the whole query, so the centres of
  // rows 1 to 4 do not appear either. The column is counted from 0: the two inputs take 45
  // characters, "SELECT k, " 10, "c := " 5 and "ST_ASTEXT(" 10, which puts ST_CENTROID at 70.
  const std::vector<std::string> stopped = {
      "error: Invalid Input Error: ST_CENTROID() on TRINO cannot find the centroid of a "
      "GeometryCollection when defining unnamed feature defined with "
      "ST_CENTROID(ST_GEOMFROMTEXT(W)) (line 1, column 70)."};
  // The first two queries close the bound rows with "])" and run to their end. The third adds a
  // collection that is not empty before closing, so it differs from the first by that row alone.
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs + "SELECT k, c := ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT(w)))" + centred + "])",
        {"K", "C"},
        centres},
       {inputs + "SELECT k, c := ST_ASTEXT(ST_CENTROID(ST_GEOGFROMTEXT(w)))" + centred + "])",
        {"K", "C"},
        centres},
       {inputs + "SELECT k, c := ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT(w)))" + centred +
            ", ROW(5, 'GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 3 4))')])",
        {"K", "C"},
        stopped}});
  // Closed by itself, unlike `rows`, since it is used once and already holds its collection and
  // its NULL.
  const std::string kinds =
      " FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (1 2)'), ROW(2, 'MULTIPOINT ((0 0), (1 "
      "1))'), ROW(3, 'LINESTRING (0 0, 3 4)'), ROW(4, 'MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))'), "
      "ROW(5, 'GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 1))'), ROW(6, NULL::VARCHAR)])";
  // The label is made by removing ST_, putting the rest in upper case and mending the short form:
  // ST_GeomCollection becomes GEOMCOLLECTION and then GEOMETRYCOLLECTION. Closedness is a fold
  // with AND that starts from TRUE: row 7 holds a point, which counts as closed, and an open line,
  // so it is false, and an empty collection keeps TRUE. The polygon of row 3 has one ring, hence 0
  // interior rings.
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs +
            "SELECT k, t := ST_GEOMETRYTYPE(ST_GEOMFROMTEXT(w)), c := "
            "ST_ISCOLLECTION(ST_GEOMFROMTEXT(w))" +
            kinds,
        {"K", "T", "C"},
        {"1|POINT|false", "2|MULTIPOINT|true", "3|LINESTRING|false", "4|MULTIPOLYGON|true",
         "5|GEOMETRYCOLLECTION|true", "6|NULL|NULL"}},
       // A collection is closed when each of its leaves is, an empty one having none open,
       // where Trino's ST_IsClosed would refuse it.
       {inputs + "SELECT k, c := ST_ISCLOSED(ST_GEOMFROMTEXT(w))" + rows + collections,
        {"K", "C"},
        {"1|false", "2|true", "3|true", "4|true", "5|true", "6|NULL", "7|false", "8|false",
         "9|true"}},
       {inputs + "SELECT k, c := ST_ISCLOSED(ST_GEOMFROMTEXT(w)) FOR (k, w) := "
                 "BIND_VALUES(ARRAY[ROW(1, 'GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 "
                 "1, 0 0))')])",
        {"K", "C"},
        {"1|true"}},
       // A part of another kind than the accessor reads is NULL.
       {inputs +
            "SELECT k, p := ST_ASTEXT(ST_STARTPOINT(ST_GEOMFROMTEXT(w))), r := "
            "ST_ASTEXT(ST_EXTERIORRING(ST_GEOMFROMTEXT(w))), h := "
            "ST_NUMINTERIORRINGS(ST_GEOMFROMTEXT(w))" +
            rows + "])",
        {"K", "P", "R", "H"},
        {"1|POINT (0 0)|NULL|NULL", "2|NULL|NULL|NULL", "3|NULL|LINESTRING (0 0, 1 0, 1 1, 0 0)|0",
         "4|NULL|NULL|NULL", "5|NULL|NULL|NULL", "6|NULL|NULL|NULL"}}});
  // Last step, after the three groups of queries, all of which ran on the one set of macros.
  ts::duckdb_rows(kDropTrinoWktMacros);
}

// Geospatial literals go through the WKT readers of the lowering table on both emitters: a
// geography literal is built like a geometry one, and measured as a geography.
TEST_F(GeospatialRequests, LiteralsLowerThroughTheWktReaders) {
  // A call, the dialect it is compiled for and X's expected expression.
  struct Case {
    // The literal forms GEOM_POINT '...' and GEOG_POINT '...' stand here where the other tests
    // call a constructor.
    const char* call;
    // Part of the case, because the reader of WKT has a different name per dialect:
    // ST_GEOMFROMTEXT on DuckDB, ST_GEOMETRYFROMTEXT on Trino.
    LanguageEnum language;
    // Function names in upper case, as the tree emitter writes them, so no conversion is needed
    // before comparing.
    const char* sql;
  };
  // The same text inside ST_ASTEXT gives the same SQL for both families. The family shows when the
  // value is measured: ST_DISTANCE of two geography literals swaps the axes on DuckDB and converts
  // to spherical values on Trino, exactly once for each argument.
  const Case cases[] = {
      {"ST_ASTEXT(GEOM_POINT 'POINT (1 2)')", LanguageEnum::DUCKDB,
       "ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))"},
      {"ST_ASTEXT(GEOG_POINT 'POINT (1 2)')", LanguageEnum::DUCKDB,
       "ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))"},
      {"ST_ASTEXT(GEOM_POINT 'POINT (1 2)')", LanguageEnum::TRINO,
       "ST_ASTEXT(ST_GEOMETRYFROMTEXT('POINT (1 2)'))"},
      {"ST_DISTANCE(GEOG_POINT 'POINT (0 0)', GEOG_POINT 'POINT (1 1)')", LanguageEnum::DUCKDB,
       "ST_DISTANCE_SPHEROID(ST_FLIPCOORDINATES(ST_GEOMFROMTEXT('POINT (0 0)')), "
       "ST_FLIPCOORDINATES(ST_GEOMFROMTEXT('POINT (1 1)')))"},
      {"ST_DISTANCE(GEOG_POINT 'POINT (0 0)', GEOG_POINT 'POINT (1 1)')", LanguageEnum::TRINO,
       "ST_DISTANCE(TO_SPHERICAL_GEOGRAPHY(ST_GEOMETRYFROMTEXT('POINT (0 0)')), "
       "TO_SPHERICAL_GEOGRAPHY(ST_GEOMETRYFROMTEXT('POINT (1 1)')))"},
      // The text stays data: its quote is doubled, nothing else changes.
      {"ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'' OR 1=1 --'))", LanguageEnum::DUCKDB,
       "ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'' OR 1=1 --'))"},
  };
  // A mismatch does not end the loop, so one run shows each literal form that went wrong.
  for (const Case& c : cases) {
    // Labels a failure with the call. The dialect is not in the label, but the name of the WKT
    // reader in the compared text tells it.
    SCOPED_TRACE(c.call);
    // Goes through compiled_x, so a literal that was refused would show here as "refused: " with
    // its code against the expected SQL.
    EXPECT_EQ(compiled_x(c.call, c.language, SqlEmitter::SQLGLOT), c.sql);
  }
}

// The availability of each definition, with the code of each refusal: BigQuery and DataFusion
// refuse them all; Trino refuses those offered on DuckDB alone, naming every such call of the
// request at once. ST_FROMTEXT is ST_GEOMFROMTEXT. A geography azimuth is refused on Trino, and
// a geography buffer on DuckDB, by both emitters with the definition's own code.
TEST_F(GeospatialRequests, DialectsRefuseWithTheirCodes) {
  // The one list both checks of the loop lean on: a name belongs here if and only if its allowlist
  // lacks TRINO and its first example is refused there. Offering a function on Trino means taking
  // it out of this set and giving its golden rows their SQL.
  const std::set<std::string> duckdb_only = {
      "ST_ASGEOJSON",     "ST_PERIMETER",   "ST_BUFFER",          "ST_CONVEXHULL",
      "ST_INTERSECTION",  "ST_UNION",       "ST_DIFFERENCE",      "ST_NUMPOINTS",
      "ST_UNION_AGG",     "ST_COLLECT_AGG", "ST_EXTENT",          "ST_MAKELINE",
      "ST_MAKEPOLYGON",   "ST_COLLECT",     "ST_GEOMFROMGEOJSON", "ST_GEOGFROMGEOJSON",
      "ST_SYMDIFFERENCE", "ST_REVERSE",     "ST_SNAP_TO_GRID",    "ST_TRANSFORM",
      "ST_DUMP",          "ST_SRID",        "ST_SETSRID",         "ST_INTERIORRINGN"};
  // Read after the suite's registration, so it holds the records whose allowlists are examined
  // below.
  const auto& registry = dm::get_global_function_registry();
  // Walks the module and not a written list, so a function added to it is checked at once, as
  // offered on Trino unless it is named in the set above.
  for (const auto& entry : geospatial_module().entries) {
    // Covers both the allowlist check and the compilations of this function.
    SCOPED_TRACE(entry.name);
    // The pointer is shared with the registry and valid for the whole turn of the loop.
    const auto fn = registry.get_function(entry.name);
    // Ends the test, as the record is read on the next lines.
    ASSERT_TRUE(fn);
    // The allowlist is optional, so its presence is checked before it is followed. A function
    // without one would have no list of dialects to search.
    ASSERT_TRUE(fn->allowlist);
    // Both sides are booleans, so this holds in two directions: a function outside the set has to
    // list TRINO, and one inside it must not.
    EXPECT_EQ(!duckdb_only.contains(std::string(entry.name)),
              std::find(fn->allowlist->begin(), fn->allowlist->end(), "TRINO") !=
                  fn->allowlist->end());
    // One example per function is enough for availability. It has to be a call whose other
    // functions are offered on Trino unless the function itself is not, for the check further down
    // puts a refusal of the whole call down to this one name.
    const std::string call = examples_of_record(*fn).front()->call;
    // For an example written with TRANSFORM the turn ends here, after the allowlist check. Those
    // are the examples of ST_UNION_AGG, ST_COLLECT_AGG and ST_EXTENT, whose refusals on Trino are
    // compared in the golden table.
    if (call.find(".TRANSFORM(") != std::string::npos)
      continue; // the aggregates' examples wait for the TRANSFORM method
    // Availability must not depend on how the SQL is written, so each emitter has to give the same
    // refusals.
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      // No function is exempt here: on these two dialects even a constructor such as ST_GEOMPOINT
      // is refused, with the code used for an unavailable function.
      for (LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
        EXPECT_EQ(compiled_x(call, language, emitter), "refused: FUNCTION-NOT-AVAILABLE_2");
      // Kept in a variable, as it is both compared and printed when the comparison fails.
      const std::string trino = compiled_x(call, LanguageEnum::TRINO, emitter);
      // Again in two directions: a refusal is expected exactly for the names in the set. What the
      // SQL says otherwise is left to the golden table; here any text but that refusal counts as
      // offered.
      EXPECT_EQ(trino == "refused: FUNCTION-NOT-AVAILABLE_2",
                duckdb_only.contains(std::string(entry.name)))
          << trino;
    }
  }
  // From here on single rules are checked, each on both emitters, since a rule kept by one of them
  // alone would let the other write wrong SQL.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    // The alias is compared with the function it stands for instead of with a written text, so the
    // two cannot drift apart. The dialects are the two that offer it.
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
      EXPECT_EQ(compiled_x("ST_ASTEXT(ST_FROMTEXT('POINT (1 2)'))", language, emitter),
                compiled_x("ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))", language, emitter));
    // ST_AZIMUTH is available on Trino, so this code comes from the geography form and not from
    // the allowlist; the same call with two geometries compiles, as the golden table shows.
    EXPECT_EQ(compiled_x("ST_AZIMUTH(ST_GEOGPOINT(0, 0), ST_GEOGPOINT(0, 1))", LanguageEnum::TRINO,
                         emitter),
              "refused: ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT");
    // DuckDB buffers in the units of the coordinates: a geography's meters are refused, a
    // geometry's units are its own.
    EXPECT_EQ(compiled_x("ST_BUFFER(ST_GEOGPOINT(0, 0), 1000.0)", LanguageEnum::DUCKDB, emitter),
              "refused: ST-BUFFER-GEOG-NOT-SUPPORTED-DIALECT");
    // The counterpart of the refusal above: the same function with a geometry passes, which shows
    // that the refusal looks at the family and not at ST_BUFFER as such.
    EXPECT_EQ(compiled_x("ST_AREA(ST_BUFFER(ST_GEOMPOINT(0, 0), 1.0))", LanguageEnum::DUCKDB,
                         SqlEmitter::SQLGLOT),
              "ST_AREA(ST_BUFFER(ST_POINT(0, 0), 1.0))");
    // DuckDB's spheroid distance measures points alone: a geography of another known kind is
    // refused, on either side; Trino measures every kind.
    for (const char* call :
         {"ST_DISTANCE(GEOG_POLYGON 'POLYGON ((0 0, 1 0, 1 1, 0 0))', ST_GEOGPOINT(5.0, 5.0))",
          "ST_DISTANCE(ST_GEOGPOINT(5.0, 5.0), GEOG_LINESTRING 'LINESTRING (0 0, 1 1)')"}) {
      // Tells the two sides apart: in one call the shape that is not a point is the first
      // argument, in the other the second.
      SCOPED_TRACE(call);
      // A definition that looked at its first argument alone would pass the first call and fail
      // the second. Both kinds are written as typed literals, so they are known at compile time
      // and the refusal comes before any SQL.
      EXPECT_EQ(compiled_x(call, LanguageEnum::DUCKDB, emitter),
                "refused: ST-DISTANCE-GEOG-NOT-SUPPORTED-DIALECT");
      // rfind from position 0 can match at the start alone, so this asks whether the text begins
      // with ST_. A refusal or a stop begins with its own word and fails it, without the whole SQL
      // being spelled out here.
      EXPECT_EQ(compiled_x(call, LanguageEnum::TRINO, emitter).rfind("ST_", 0), 0u);
    }
  }
  // Every unavailable call of the request is named, in one refusal.
  try {
    // compile_request is called directly because compiled_x would keep the code and drop the
    // message, and the message is what has to name the calls. The request has three outputs, two
    // with functions Trino lacks and one with a function it has.
    ts::compile_request("SELECT ST_SRID(ST_GEOMPOINT(0, 0)) AS X, ST_REVERSE(ST_GEOMPOINT(0, 0)) "
                        "AS Y, ST_X(ST_GEOMPOINT(0, 0)) AS Z",
                        LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
    // Reached only if the compilation returns normally, which would mean that neither call was
    // refused.
    ADD_FAILURE() << "ST_SRID and ST_REVERSE are not offered on Trino";
  } catch (const shared::UserException& e) {
    // The code is the same as for a single unavailable call; what grows with the number of calls
    // is the message.
    EXPECT_EQ(e.code, "FUNCTION-NOT-AVAILABLE_2");
    // The parentheses are part of the search, as the message writes a function like a call.
    EXPECT_NE(e.message.find("ST_SRID()"), std::string::npos) << e.message;
    // The second call must be named too, which fails if the check stops at the first one it finds.
    EXPECT_NE(e.message.find("ST_REVERSE()"), std::string::npos) << e.message;
    // ST_X is offered on Trino, so naming it would send the reader to a call that needs no change.
    // It equals npos when the name is absent.
    EXPECT_EQ(e.message.find("ST_X()"), std::string::npos) << e.message;
  }
  // The parts of a shape are an array: a name in brackets is refused as on any array, pointing
  // to ELEMENT_AT_POS, rather than read as a field of a row.
  ts::expect_refused_where_written(
      "WITH w := INPUT(VARCHAR), n := INPUT(BIGINT), d := ST_DUMP(ST_GEOMFROMTEXT(w)) SELECT r := "
      "ST_ASTEXT(d[n]) FOR (w, n) := BIND_VALUES(ARRAY[ROW('POINT (1 1)', 1)])",
      "d[n]", "EXTRACT-FIELD-ACCESS-PLAIN-ARRAY", "or ELEMENT_AT_POS() for a dynamic index");
  // A geospatial aggregate holds no grouping: over the rows of a bound array, which the TRANSFORM
  // groups by its KEY, it is refused at the TRANSFORM rather than fail inside the compiler.
  for (const char* aggregate : {"ST_UNION_AGG", "ST_COLLECT_AGG", "ST_EXTENT"}) {
    // The same seven requests are refused for each of the three aggregates, so the label says
    // which one a failure belongs to.
    SCOPED_TRACE(aggregate);
    // The arguments after the query are the piece of it the refusal should point to, the code, and
    // a part of the message. Here the arrays are bound, one per row, so the rows of each have to
    // be told apart by k, and this grouping is what the aggregate does not take.
    ts::expect_refused_where_written(
        "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<VARCHAR>) SELECT k, r := ZIP(a AS "
        "w).TRANSFORM(SELECT ST_ASTEXT(" +
            std::string(aggregate) +
            "(ST_GEOMFROMTEXT(w)))).UNWRAP_ONE() FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, "
            "ARRAY['POINT (1 2)', 'POINT (3 4)']), ROW(2, ARRAY['POINT (0 0)'])])",
        "ZIP(a AS w)", "TRANSFORM-GEOSPATIAL-AGGREGATE-WITH-KEY",
        std::string(aggregate) + "() inside TRANSFORM() over multi-row inputs is not available");
    // At the top level it folds the request's rows as an ordinary aggregate does, and beside a
    // key is refused as one is, at the output, where the step selected the key ungrouped.
    ts::expect_refused_where_written(
        "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), g := ST_GEOMFROMTEXT(w) SELECT k, s := "
        "ST_ASTEXT(" +
            std::string(aggregate) +
            "(g)) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (1 1)'), ROW(2, 'POINT (2 2)')])",
        "ST_ASTEXT(", "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY",
        "must declare GROUP BY on the aggregate");
    // Nor beside a constant or an ordinary aggregate, which its step would carry ungrouped.
    ts::expect_refused_where_written(
        "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), g := ST_GEOMFROMTEXT(w) SELECT c := 'x', "
        "s := ST_ASTEXT(" +
            std::string(aggregate) + "(g)) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (1 1)')])",
        "c := ", "STATIC-ANALYSIS-GEOSPATIAL-AGGREGATE-BESIDE-OUTPUT",
        std::string(aggregate) + "() folds the rows without a grouping of its own: feature C");
    // The neighbour is an ordinary aggregate this time. The refusal points at SUM(k), the output
    // that has to go, and not at the geospatial aggregate it stands beside; the message names it
    // as feature N.
    ts::expect_refused_where_written(
        "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR), g := ST_GEOMFROMTEXT(w) SELECT s := "
        "ST_ASTEXT(" +
            std::string(aggregate) +
            "(g)), n := SUM(k) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (1 1)')])",
        "SUM(k)", "STATIC-ANALYSIS-GEOSPATIAL-AGGREGATE-BESIDE-OUTPUT", "feature N cannot stand");
    // Here the condition is on the request itself and k is not an output, so nothing is selected
    // that could serve as a group key. The refusal points at the aggregate.
    ts::expect_refused_where_written(
        "WITH k := INPUT(BIGINT), w := INPUT(VARCHAR) SELECT s := " + std::string(aggregate) +
            "(ST_GEOMFROMTEXT(w)) FOR (k, w) := BIND_VALUES(ARRAY[ROW(1, 'POINT (1 1)')]) WHERE "
            "k > 1",
        std::string(aggregate) + "(", "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY",
        "does not define a single total");
    // Nor does it filter its rows: a WHERE beside it is refused as beside SUM, where the
    // aggregating step read the row-level column and DuckDB refused the SQL.
    ts::expect_refused_where_written(
        "SELECT r := ZIP(ARRAY[ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 1.0)] AS g, ARRAY[1, 2] "
        "AS v).TRANSFORM(SELECT ST_ASTEXT(" +
            std::string(aggregate) + "(g)) WHERE v > 1).UNWRAP_ONE()",
        "ZIP(", "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY",
        "does not define a single total");
  }
}

// A geometry paired with a geography matches no signature, and ST_ISVALID, ST_CROSSES and
// ST_OVERLAPS take geometries only.
TEST_F(GeospatialRequests, FamiliesDoNotMix) {
  // The first two mix a geometry with a geography, once in each order, so that neither the first
  // nor the second argument alone decides the family. The next two give geographies to functions
  // of geometries, and the last gives a line to ST_X, which has two signatures in all.
  for (const char* call :
       {"ST_DISTANCE(ST_GEOMPOINT(0, 0), ST_GEOGPOINT(1, 1))",
        "ST_INTERSECTS(ST_GEOGPOINT(0, 0), ST_GEOMPOINT(1, 1))", "ST_ISVALID(ST_GEOGPOINT(0, 0))",
        "ST_CROSSES(ST_GEOGPOINT(0, 0), ST_GEOGPOINT(1, 1))",
        "ST_X(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'))"}) {
    // Each call breaks a different rule, so the label is what tells which one was let through.
    SCOPED_TRACE(call);
    // Any refusal will do, whatever its code. SQL or an internal stop fails, as neither begins
    // with "refused: ".
    EXPECT_TRUE(
        compiled_x(call, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT).starts_with("refused: "));
  }
  // An integer coordinate or distance is numeric too.
  EXPECT_EQ(compiled_x("ST_DWITHIN(ST_GEOMPOINT(0, 0), ST_GEOMPOINT(3, 4), 5)",
                       LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT),
            "ST_DWITHIN(ST_POINT(0, 0), ST_POINT(3, 4), 5)");
}

// The module registers its definitions in the catalogue's order, each with the builder of its
// name from the builder table.
TEST_F(GeospatialRequests, TheModuleRegistersInOrder) {
  // The order is checked as well as the names: the vectors are compared element by element. The
  // golden table follows the same order, so a function moved here has to have its golden rows
  // moved too.
  const std::vector<std::string> expected = {"ST_GEOMPOINT",
                                             "ST_GEOGPOINT",
                                             "ST_GEOMFROMTEXT",
                                             "ST_GEOGFROMTEXT",
                                             "ST_ASTEXT",
                                             "ST_ASGEOJSON",
                                             "ST_DISTANCE",
                                             "ST_AREA",
                                             "ST_INTERSECTS",
                                             "ST_X",
                                             "ST_Y",
                                             "ST_CONTAINS",
                                             "ST_WITHIN",
                                             "ST_DWITHIN",
                                             "ST_EQUALS",
                                             "ST_DISJOINT",
                                             "ST_TOUCHES",
                                             "ST_CROSSES",
                                             "ST_OVERLAPS",
                                             "ST_LENGTH",
                                             "ST_PERIMETER",
                                             "ST_CENTROID",
                                             "ST_BUFFER",
                                             "ST_ENVELOPE",
                                             "ST_CONVEXHULL",
                                             "ST_SIMPLIFY",
                                             "ST_INTERSECTION",
                                             "ST_UNION",
                                             "ST_DIFFERENCE",
                                             "ST_GEOMETRYTYPE",
                                             "ST_NUMPOINTS",
                                             "ST_NUMGEOMETRIES",
                                             "ST_DIMENSION",
                                             "ST_ISEMPTY",
                                             "ST_ISVALID",
                                             "ST_UNION_AGG",
                                             "ST_MAKELINE",
                                             "ST_MAKEPOLYGON",
                                             "ST_COLLECT",
                                             "ST_GEOMFROMWKB",
                                             "ST_GEOGFROMWKB",
                                             "ST_GEOMFROMGEOJSON",
                                             "ST_GEOGFROMGEOJSON",
                                             "ST_ASWKB",
                                             "ST_TOGEOGRAPHY",
                                             "ST_TOGEOMETRY",
                                             "ST_SYMDIFFERENCE",
                                             "ST_REVERSE",
                                             "ST_SNAP_TO_GRID",
                                             "ST_TRANSFORM",
                                             "ST_DUMP",
                                             "ST_AZIMUTH",
                                             "ST_COLLECT_AGG",
                                             "ST_EXTENT",
                                             "ST_SRID",
                                             "ST_SETSRID",
                                             "ST_STARTPOINT",
                                             "ST_ENDPOINT",
                                             "ST_GEOMPOINTN",
                                             "ST_EXTERIORRING",
                                             "ST_NUMINTERIORRINGS",
                                             "ST_INTERIORRINGN",
                                             "ST_GEOMETRYN",
                                             "ST_ISCLOSED",
                                             "ST_ISSIMPLE",
                                             "ST_ISPOINT",
                                             "ST_ISLINE",
                                             "ST_ISPOLYGON",
                                             "ST_ISCOLLECTION"};
  // The names of the module itself, before any lookup in the registry. A missing, extra or
  // misplaced entry is shown by this one comparison.
  EXPECT_EQ(functions::function_names(geospatial_module()), expected);
  // The second half of the test asks whether each of those names can be found after registration
  // and is complete.
  const auto& registry = dm::get_global_function_registry();
  // Goes by the expected list, so a name lost from the module is still looked up and reported
  // under its own label.
  for (const auto& name : expected) {
    // Without it, a failed comparison of builders would not say whose builder it was.
    SCOPED_TRACE(name);
    // By the plain name, the same way the golden and refusal tests find their functions.
    const auto fn = registry.get_function(name);
    // Ends the test at the first name that is not registered, because its record is followed right
    // below.
    ASSERT_TRUE(fn);
    // The builder in the record has to be the very one the table holds under this name, which
    // catches two definitions with their builders swapped. at() throws when the table has no
    // entry, so a missing builder fails here too.
    EXPECT_TRUE(fn->sqlglot_builder.is(geospatial_sqlg::sqlg_builders().at(name)));
    // One strategy of evaluation per parameter position. A definition that gained a parameter
    // without its strategy would show up as two sizes that differ.
    EXPECT_EQ(fn->eval_strategy->size(), fn->positions->size());
  }
}

// The signature tables as the definitions build them: the families walked or combined, geometry
// entries before geography ones (but in a table written out), never a geometry paired with a
// geography.
TEST_F(GeospatialRequests, SignatureTablesCoverTheirFamilies) {
  // The expected size of one function's table of signatures.
  struct Case {
    // Compared as text further down, to recognise the one function whose table has an order of its
    // own.
    const char* name;
    // Number of entries, one for each accepted combination of argument types.
    std::size_t signatures;
    // Number of parameters a call takes, which is the same for all entries of a function.
    std::size_t parameters;
  };
  // The counts are products. One family has 7 kinds of shape, as in ST_ISVALID, and both families
  // 14, as in ST_ASTEXT. ST_CROSSES pairs geometries, 7 * 7 = 49, and ST_DISTANCE does so in each
  // family, 98; with mixed pairs it would be 14 * 14 = 196. ST_DWITHIN multiplies the 98 by 7
  // types of distance, which makes 686, and ST_GEOMPOINT has 7 * 7 types of coordinates.
  const Case cases[] = {
      {"ST_GEOMPOINT", 49, 2},
      {"ST_GEOMFROMTEXT", 1, 1},
      {"ST_ASTEXT", 14, 1},
      {"ST_DISTANCE", 98, 2},
      {"ST_DWITHIN", 686, 3},
      {"ST_CROSSES", 49, 2},
      {"ST_X", 2, 1},
      {"ST_ISVALID", 7, 1},
      {"ST_BUFFER", 98, 2},
      {"ST_EXTENT", 7, 1},
      {"ST_MAKELINE", 98, 2},
      {"ST_MAKEPOLYGON", 4, 1},
      {"ST_ASWKB", 14, 1},
      {"ST_TOGEOMETRY", 7, 1},
      {"ST_REVERSE", 7, 1},
      {"ST_SNAP_TO_GRID", 49, 2},
      {"ST_TRANSFORM", 28, 2},
      {"ST_DUMP", 14, 1},
      {"ST_AZIMUTH", 2, 2},
      {"ST_SETSRID", 28, 2},
      {"ST_GEOMPOINTN", 16, 2},
      {"ST_EXTERIORRING", 2, 1},
      {"ST_INTERIORRINGN", 8, 2},
      {"ST_GEOMETRYN", 56, 2},
      {"ST_ISCOLLECTION", 14, 1},
  };
  // The tables are read from the registered records, so the counts are those a request is matched
  // against.
  const auto& registry = dm::get_global_function_registry();
  // A sample of functions, one or more for each way of building a table, and not the whole module.
  for (const Case& c : cases) {
    // Also labels the checks on single entries below, which print no name of their own.
    SCOPED_TRACE(c.name);
    // Held for the whole turn, as the loops below read its signatures and positions.
    const auto fn = registry.get_function(c.name);
    // Ends the test, since everything that follows reads the record.
    ASSERT_TRUE(fn);
    // A lost kind of shape or number changes the product, so the count shows it even when no
    // single entry looks wrong.
    EXPECT_EQ(fn->signatures.size(), c.signatures);
    // Checked apart from the count of entries: ST_CROSSES and ST_SNAP_TO_GRID both have 49 entries
    // and two parameters, while ST_GEOMPOINTN reaches its 16 with two as well, so the one number
    // does not give the other.
    EXPECT_EQ(fn->positions->size(), c.parameters);
    // Remembers, over the entries of one function, that a geography has been met. It is declared
    // inside the loop so that each function starts without one.
    bool geography_seen = false;
    // The entries are walked in the order the table holds them, which is what the check on the
    // families' order relies on.
    for (const auto& [key, options] : fn->signatures) {
      // The family is read from the first type of the key by its name. For a function such as
      // ST_GEOMPOINT, whose first argument is a number, this is false throughout and the order
      // check has nothing to object to.
      const bool geography = std::string_view(shared::member_name(key.front())).starts_with("GEOG");
      // ST_MAKEPOLYGON writes its entries out, each kind's geometry and geography in turn.
      if (std::string_view(c.name) != "ST_MAKEPOLYGON") {
        // A geometry after a geography is the one order that fails. Tables of a single family pass
        // in either case, as one of the two conditions is never met.
        EXPECT_FALSE(geography_seen && !geography) << "a geometry entry after a geography one";
      }
      // Once true it stays true for the rest of the table, so a geometry entry is caught anywhere
      // after the first geography, not just directly behind one.
      geography_seen = geography_seen || geography;
      // Starts behind the first type, which set the family, and leaves out the last entry of the
      // key, so that one may be of another family. Writing i + 1 < size, rather than subtracting
      // from the size, also holds for a key of one entry or none.
      for (std::size_t i = 1; i + 1 < key.size(); ++i) {
        // The name of the type, such as GEOG_POINT, is what carries its family.
        const std::string_view t = shared::member_name(key[i]);
        // Numbers such as the distance of ST_DWITHIN belong to no family and are passed over.
        if (t.starts_with("GEO")) {
          // Compared with the first type's family in both directions, so neither a geometry
          // followed by a geography nor the reverse gets through.
          EXPECT_EQ(t.starts_with("GEOG"), geography) << "a geometry paired with a geography";
        }
      }
    }
  }
  // Two calls of a factory give two equal records.
  EXPECT_EQ(geospatial::st_extent_function().to_dict(), geospatial::st_extent_function().to_dict());
}

} // namespace
} // namespace tarnvale::translator::functions::sql
