// Leading modifiers, TRANSFORM and RECURSE calls with the forms a TRANSFORM body refuses,
// external source functions, SOURCE, INPUT, NULL, the casts and FROM relation records, as the
// listener records them: small statements through parse_actions (or one walk, where the store
// or a node itself is read), and the records or coded errors they give.
#include "components/parser/antlr/listener_test_support.h"

namespace tarnvale::parser {
namespace {

using namespace listener_test;
using value::Value;

using ListenerTransformsTest = ListenerRecordsTest;

// ---- modifiers ----

TEST_F(ListenerTransformsTest, LeadingModifiersAreReadInOrderAndARepeatIsRefused) {
  // The two modifiers end up under separate keys, each holding the label rather than a flag, so a
  // changed label spelling breaks this check as well as the scan results further down.
  const Value props = parse("CREATE OR REPLACE TEMPORARY FEATURES AS SELECT 1 AS a")
                          .nth("CREATE_FEATURES")
                          .getitem("properties");
  EXPECT_EQ(props.getitem("mode_overwrite"), Value("OR_REPLACE"));
  EXPECT_EQ(props.getitem("mode_temporary"), Value("TEMPORARY"));

  // The scan steps over CREATE, gives one label per modifier with its terminal, and stops at
  // the first keyword that is neither.
  walk("CREATE OR REPLACE TEMPORARY FEATURES AS SELECT TRACE DISTINCT 1 AS a");
  // find returns a raw pointer into the tree of the latest walk. Both create and spec stay usable
  // until another walk replaces tree_; parse and rejection do not touch it, but a new walk placed
  // between these lines would leave the pointers dangling.
  const TreeNode* create = find("CreateMultiFeaturesStatement");
  ASSERT_NE(create, nullptr);
  // Each pair holds the label, with an underscore in OR_REPLACE, and the node it came from, whose
  // text reads OR REPLACE with a blank. The two spellings serve different readers, so they are
  // checked apart.
  const auto modifiers = listener_->_parse_leading_modifiers(*create);
  ASSERT_EQ(modifiers.size(), 2u);
  EXPECT_EQ(modifiers[0].first, "OR_REPLACE");
  EXPECT_EQ(modifiers[0].second->text(), "OR REPLACE");
  EXPECT_EQ(modifiers[1].first, "TEMPORARY");
  const TreeNode* spec = find("QuerySpecification");
  ASSERT_NE(spec, nullptr);
  // The same scan serves a select: it steps over SELECT, collects TRACE and DISTINCT in written
  // order and stops at the literal 1. The size is asserted first because the indexing below would
  // otherwise read past the end.
  const auto spec_modifiers = listener_->_parse_leading_modifiers(*spec);
  ASSERT_EQ(spec_modifiers.size(), 2u);
  EXPECT_EQ(spec_modifiers[0].first, "TRACE");
  EXPECT_EQ(spec_modifiers[1].first, "DISTINCT");
  // Labels compare upper-cased; a class without an entry answers from its accessors alone.
  EXPECT_TRUE(listener_->_has_modifier(*spec, {"trace"}));
  EXPECT_FALSE(listener_->_has_modifier(*create, {"DISTINCT"}));
  EXPECT_TRUE(listener_->_parse_leading_modifiers(*find("SelectQuery")).empty());
  EXPECT_TRUE(listener_->_has_modifier(*create, {"CREATE"})) << "the CREATE accessor";

  // The repeat is reported at its own keyword, shown as written.
  struct Case {
    std::string_view query;
    std::string_view message;
    std::int64_t column;
  };
  // Columns count from 0 and point at the second occurrence. In the first row CREATE takes 0 to 5
  // and the first TEMPORARY 7 to 15, so the repeat starts at 17. The second row shows that
  // modifiers match whatever their case or inner blanks, while the message keeps both blanks and
  // changes the case alone.
  constexpr Case kCases[] = {
      {"CREATE TEMPORARY TEMPORARY FEATURES AS SELECT 1 AS a",
       "modifier 'TEMPORARY' specified more than once", 17},
      {"CREATE OR REPLACE or  replace FEATURE f AS 1",
       "modifier 'OR  REPLACE' specified more than once", 18},
      {"SELECT TRACE TRACE a AS x", "modifier 'TRACE' specified more than once", 13},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const auto e = rejection(c.query);
    EXPECT_EQ(e.code, "PARSER-DUPLICATE-MODIFIER");
    EXPECT_EQ(e.message, c.message);
    // An assertion rather than an expectation: front() on an empty vector is undefined, so the
    // test has to stop here when the error carries no location.
    ASSERT_FALSE(locations_of(e).empty());
    // The first number of a location counts lines from 1 and the second counts columns from 0.
    // These queries are one line long, so the first is 1 throughout.
    EXPECT_EQ(locations_of(e).front(), (datamodel::Location{1, c.column}));
  }
}

// ---- TRANSFORM ----

TEST_F(ListenerTransformsTest, TransformRecordsItsArrayQueryTextAndProperties) {
  struct Case {
    std::string_view expression;
    std::string_view params;
    std::string_view form;
  };
  // The five parameters are the array, the query text, KEY, IMPORT and METHOD; a property left out
  // is null, except IMPORT, which becomes an empty list. The notation ends an atom at a comma or a
  // closing bracket, so a query text in this table must contain neither. Inner blanks survive, as
  // the two before AS in the first row show.
  constexpr Case kCases[] = {
      {"TRANSFORM(arr USING (SELECT v  AS w))", "[ARR, #SELECT V  AS W, null, [], null]",
       "OPERATOR"},
      {"arr.TRANSFORM(SELECT v)", "[ARR, #SELECT V, null, [], null]", "CHAINED_OPERATOR"},
      {"arr->TRANSFORM(SELECT v)", "[ARR, #SELECT V, null, [], null]", "CHAINED_OPERATOR"},
      // Names compare upper-cased; the values are not examined.
      {"TRANSFORM(arr USING (SELECT v) WITH (key = k, Method = 'UNNEST'))",
       "[ARR, #SELECT V, K, [], 'UNNEST]", "OPERATOR"},
      // IMPORT is one reference, not a list.
      {"arr.TRANSFORM(SELECT v) WITH (IMPORT = ARRAY[f1, f2], METHOD = m)",
       "[ARR, #SELECT V, null, =ARRAY_CONSTRUCTOR, M]", "CHAINED_OPERATOR"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    // A fresh parse per row matters twice: only() wants exactly one TRANSFORM record, and expect()
    // resolves names such as ARR against the records of this same request.
    const Actions a = parse("SELECT " + std::string(c.expression) + " AS x");
    const Value transform = a.only("TRANSFORM");
    EXPECT_EQ(transform.getitem("params"), a.expect(c.params));
    EXPECT_EQ(transform.getitem("stylistic_form"), Value(c.form));
    // A chained form keeps its operator, which FORMAT writes again.
    if (c.form == "CHAINED_OPERATOR")
      EXPECT_EQ(transform.getitem("chaining_operator"),
                Value(c.expression.starts_with("arr->") ? "ARROW" : "DOT"));
    else
      EXPECT_FALSE(transform.contains(Value("chaining_operator")));
    // The key must be absent, not merely null, so the check asks contains() instead of reading a
    // value.
    EXPECT_FALSE(transform.contains(Value("param_positions")));
    // The select item refers to the call's record: for the chained form the chain expression.
    EXPECT_EQ(a.qs().getitem("select").getitem(0).getitem(0), transform.getitem("feature_name"));
    // The query text is one query literal; nothing inside the query is recorded.
    EXPECT_EQ(a.record_of(transform.getitem("params").getitem(1), "OTHER_LITERAL").getitem("type"),
              Value("QueryLiteral"));
    // name() does not fail on a miss but returns a readable text. Comparing with that text
    // therefore proves that V, which appears inside the query text, was not registered as an
    // identifier.
    EXPECT_EQ(a.name("V"), Value("<no record: V>"));
  }

  // Two calls over one query text share its literal; a chain of two calls is no nesting.
  const Actions twice = parse("SELECT a.TRANSFORM(SELECT v) AS x, b.TRANSFORM(SELECT v) AS y");
  const auto calls = twice.of("TRANSFORM");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].getitem("params").getitem(1), calls[1].getitem("params").getitem(1));
  // Equal identities alone would also hold if the literal had been recorded twice. Counting the
  // records under the identity shows that the second call reused the first record.
  EXPECT_EQ(twice.under(calls[0].getitem("params").getitem(1)).size(), 1u);
  const Actions chain = parse("SELECT a.TRANSFORM(SELECT v AS w).TRANSFORM(SELECT w) AS x");
  const auto steps = chain.of("TRANSFORM");
  ASSERT_EQ(steps.size(), 2u);
  // Records come in the order they were made, so steps[0] is the left call. The right one takes
  // that call's identity as its array, which is what makes the chain successive instead of nested.
  EXPECT_EQ(steps[1].getitem("params").getitem(0), steps[0].getitem("feature_name"));
}

TEST_F(ListenerTransformsTest, TransformPropertyErrorsNameTheFirstBadProperty) {
  struct Case {
    std::string_view properties;
    std::string_view code;
    std::string_view message;
  };
  // Entries are judged in written order. In KEY, SIZE, KEY the unknown SIZE comes before the
  // repeat and wins, whereas in KEY, METHOD, KEY nothing is wrong until the second KEY. The pair
  // method and METHOD counts as a repeat because names are compared without regard to case.
  constexpr Case kCases[] = {
      {"KEY = a, METHOD = m, KEY = b", "TRANSFORM-WITH-KEY-DUPLICATE",
       "TRANSFORM WITH accepts at most one KEY assignment."},
      {"method = a, METHOD = b", "TRANSFORM-WITH-METHOD-DUPLICATE",
       "TRANSFORM WITH accepts at most one METHOD assignment."},
      {"IMPORT = a, IMPORT = b", "TRANSFORM-WITH-IMPORT-DUPLICATE",
       "TRANSFORM WITH accepts at most one IMPORT assignment."},
      {"SIZE = 3", "TRANSFORM-WITH-UNKNOWN-PROPERTY",
       "Unknown WITH property 'SIZE' for TRANSFORM(); allowed properties are KEY, METHOD, and "
       "IMPORT."},
      {"KEY = a, SIZE = 3, KEY = b", "TRANSFORM-WITH-UNKNOWN-PROPERTY",
       "Unknown WITH property 'SIZE' for TRANSFORM(); allowed properties are KEY, METHOD, and "
       "IMPORT."},
      {"POSITION FIRST", "TRANSFORM-WITH-POSITION-NOT-ALLOWED",
       "TRANSFORM WITH only supports KEY, METHOD, and IMPORT assignments; POSITION-style "
       "properties are not allowed."},
      {"METHOD = DEFAULT", "TRANSFORM-WITH-DEFAULT-NOT-ALLOWED",
       "TRANSFORM WITH requires explicit expressions for KEY, METHOD, and IMPORT; DEFAULT is not "
       "allowed."},
  };
  for (const Case& c : kCases) {
    // The two forms put WITH in different places: after the closing parenthesis when chained,
    // inside the call when standalone. Running each row through both shows that they share one set
    // of property checks.
    for (const bool chained : {false, true}) {
      const std::string call =
          chained ? "arr.TRANSFORM(SELECT v) WITH (" + std::string(c.properties) + ")"
                  : "TRANSFORM(arr USING (SELECT v) WITH (" + std::string(c.properties) + "))";
      SCOPED_TRACE(call);
      const auto e = rejection("SELECT " + call + " AS x");
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
      // At the TRANSFORM node, inside the named item.
      ASSERT_FALSE(locations_of(e).empty());
      // The text before the call is seven characters long, so the standalone call starts at column
      // 7. In the chained form "arr." adds four, and the location is 11 because it names the
      // TRANSFORM part and not the start of the chain.
      EXPECT_EQ(locations_of(e).front().column, chained ? 11 : 7);
      // The alias is written x but reported as X, in the upper case the cleaned query has.
      EXPECT_EQ(e.extensions.getitem("feature_name"), Value("X"));
    }
  }
}

// Every row must fail with a message that opens the same way and then names the refused construct
// and its remedy. A row whose label_and_remedy is empty repeats a construct in another position,
// so its wording is not compared again; code, opening and location still are.
TEST_F(ListenerTransformsTest, ATransformBodyRefusesNestedCallsAndOuterDataAtTheirNode) {
  struct Case {
    std::string_view expression;
    std::string_view code;
    std::string_view label_and_remedy;
    std::string_view at; // the refused construct's text
  };
  // The last string of a row is searched for in the cleaned query, so it is in upper case and must
  // first match at the refused call. In the first row TRANSFORM(SELECT C) passes over the outer
  // call at column 9 and finds the inner one at 28; a plain TRANSFORM( would stop at the outer
  // one.
  constexpr Case kCases[] = {
      {"a.TRANSFORM(SELECT b.TRANSFORM(SELECT c) AS d)", "TRANSFORM-FORBIDDEN-TRANSFORM",
       "TRANSFORM(); use successive TRANSFORM() calls on the array instead (for example "
       "arr.TRANSFORM(SELECT field AS x).TRANSFORM(SELECT ...)), or flatten nested arrays with "
       "ARRAY_MERGE and FLATTEN().",
       "TRANSFORM(SELECT C)"},
      // The array expression of the standalone form is inside it too.
      {"TRANSFORM(b.TRANSFORM(SELECT c) USING (SELECT d))", "TRANSFORM-FORBIDDEN-TRANSFORM", "",
       "TRANSFORM(SELECT C)"},
      {"TRANSFORM(EXTEND(b WITH c AS f) USING (SELECT f))", "TRANSFORM-FORBIDDEN-EXTEND",
       "EXTEND(); enrich the array with EXTEND() before TRANSFORM() instead: define the EXTEND() "
       "as a feature of its own and pass its name to TRANSFORM(), or chain TRANSFORM() after it "
       "(arr.EXTEND(...).TRANSFORM(SELECT ...)).",
       "EXTEND("},
      {"TRANSFORM(b USING (SELECT f) WITH (KEY = EXTEND(b WITH c AS f)))",
       "TRANSFORM-FORBIDDEN-EXTEND", "", "EXTEND("},
      {"a.TRANSFORM(SELECT s.RECURSE(SELECT x MAX_LEVEL 2) AS r)", "TRANSFORM-FORBIDDEN-RECURSE",
       "RECURSE(); run RECURSE() on the array before TRANSFORM() instead.", "RECURSE("},
      {"a.TRANSFORM(SELECT RECURSE(s USING (SELECT x MAX_LEVEL 2)) AS r)",
       "TRANSFORM-FORBIDDEN-RECURSE", "", "RECURSE("},
      {"a.TRANSFORM(SELECT INLINE_COLUMNS(c INT FROM CSV(c)) AS r)",
       "TRANSFORM-FORBIDDEN-EXTERNAL-COLUMNS",
       "INLINE_COLUMNS(); map data sources with EXTERNAL_COLUMNS() before TRANSFORM() instead.",
       "INLINE_COLUMNS("},
      {"a.TRANSFORM(SELECT EXTERNAL_VIEW_QUERY('q') AS r)", "TRANSFORM-FORBIDDEN-EXTERNAL",
       "EXTERNAL_VIEW_QUERY(); use EXTERNAL_COLUMNS() before TRANSFORM() instead of legacy "
       "EXTERNAL_SQL_* / EXTERNAL_VIEW_* calls.",
       "EXTERNAL_VIEW_QUERY("},
      {"a.TRANSFORM(SELECT EXTERNAL_HTTP(FROM u) AS r)", "TRANSFORM-FORBIDDEN-EXTERNAL",
       "EXTERNAL_HTTP(); resolve external data before TRANSFORM() instead.", "EXTERNAL_HTTP("},
      // The first construct the walk leaves raises: the inner one, then the left one.
      {"a.TRANSFORM(SELECT EXTERNAL_HTTP(FROM u) AS r, b.TRANSFORM(SELECT c) AS s)",
       "TRANSFORM-FORBIDDEN-EXTERNAL", "", "EXTERNAL_HTTP("},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    const std::string query = "SELECT " + std::string(c.expression) + " AS x";
    const auto e = rejection(query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_TRUE(e.message.starts_with("TRANSFORM() inner queries cannot include ")) << e.message;
    if (!c.label_and_remedy.empty()) {
      // 41 is the length of the opening checked just above, including its final blank. Change that
      // wording and this number together.
      EXPECT_EQ(e.message.substr(41), c.label_and_remedy);
    }
    ASSERT_FALSE(locations_of(e).empty());
    // The expected column is computed from the cleaned text, since that is what the parser reads.
    // If the text of a row were not found, npos would turn into -1 and the comparison would fail
    // instead of passing by accident.
    EXPECT_EQ(locations_of(e).front().column,
              static_cast<std::int64_t>(clean_query(query).find(c.at)));
  }

  // Before the TRANSFORM, in its chain, the same calls are accepted; so is an external call
  // that no group names.
  for (std::string_view accepted :
       {"SELECT EXTEND(b WITH c AS f).TRANSFORM(SELECT f) AS x",
        "SELECT b.RECURSE(SELECT c MAX_LEVEL 2).TRANSFORM(SELECT d) AS x",
        "SELECT a.TRANSFORM(SELECT EXTERNAL_SQL_UNIFIED('q' AS INT) AS r) AS x"}) {
    SCOPED_TRACE(accepted);
    // parse already reports a rejection as a failure. The extra check makes sure that the accepted
    // query really left a TRANSFORM record.
    EXPECT_FALSE(parse(accepted).of("TRANSFORM").empty());
  }
}

TEST_F(ListenerTransformsTest, SelectDistinctInsideATransformBodyPointsToArrayDistinct) {
  for (std::string_view query : {"SELECT a.TRANSFORM(SELECT DISTINCT v) AS x",
                                 "SELECT TRANSFORM(a USING (SELECT DISTINCT v)) AS x"}) {
    SCOPED_TRACE(query);
    const auto e = rejection(query);
    EXPECT_EQ(e.code, "TRANSFORM-SELECT-DISTINCT-NOT-SUPPORTED");
    EXPECT_EQ(e.message, "SELECT DISTINCT is not supported inside TRANSFORM(); chain "
                         "ARRAY_DISTINCT() on the transformed array instead (for example "
                         "arr.TRANSFORM(SELECT key).ARRAY_DISTINCT()).");
    // The location is the inner SELECT, not the word DISTINCT and not the call around it: column
    // 19 in the chained query and 26 in the standalone one. The outer SELECT cannot match, because
    // DISTINCT does not follow it.
    EXPECT_EQ(locations_of(e).front().column,
              static_cast<std::int64_t>(std::string(query).find("SELECT DISTINCT")));
  }
  // TRACE lets it pass there too.
  EXPECT_EQ(parse("SELECT a.TRANSFORM(SELECT TRACE DISTINCT v) AS x").of("TRANSFORM").size(), 1u);
}

// ---- RECURSE ----

TEST_F(ListenerTransformsTest, RecurseRecordsItsSeedQueryTextAndBodyParts) {
  struct Case {
    std::string_view expression;
    std::string_view params;
    std::string_view form;
  };
  // The six parameters are the seed, the query text, the VIA fields, the BIND TO names, the FOLLOW
  // names and MAX_LEVEL. Lists that are not written stay empty rather than null. The query text
  // ends before the first of these clauses, without the blank in front of it, and keeps line
  // breaks and comments; the comment is not put in upper case.
  constexpr Case kCases[] = {
      {"RECURSE(s USING (SELECT  a MAX_LEVEL 3))", "[S, #SELECT  A, [], [], [], '3]", "OPERATOR"},
      {"RECURSE(s USING (SELECT a VIA f FOLLOW g MAX_LEVEL 3))",
       "[S, #SELECT A, [&F], [], [G], '3]", "OPERATOR"},
      {"RECURSE(s USING (SELECT a VIA f, e BIND TO h, i FOLLOW g MAX_LEVEL m))",
       "[S, #SELECT A, [&F, &E], [H, I], [G], M]", "OPERATOR"},
      {"s.RECURSE(SELECT a\n  -- keep\n  AS b MAX_LEVEL 3)",
       "[S, #SELECT A\n  -- keep\n  AS B, [], [], [], '3]", "CHAINED_OPERATOR"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    const Actions a = parse("SELECT " + std::string(c.expression) + " AS x");
    const Value recurse = a.only("RECURSE");
    EXPECT_EQ(recurse.getitem("params"), a.expect(c.params));
    EXPECT_EQ(recurse.getitem("stylistic_form"), Value(c.form));
    if (c.form == "CHAINED_OPERATOR")
      EXPECT_EQ(recurse.getitem("chaining_operator"), Value("DOT"));
    else
      EXPECT_FALSE(recurse.contains(Value("chaining_operator")));
    // Both forms are recorded where the select item refers: the chained one on its chain.
    EXPECT_EQ(a.qs().getitem("select").getitem(0).getitem(0), recurse.getitem("feature_name"));
    // Field literals, then the query literal, then the call.
    const Value query = recurse.getitem("params").getitem(1);
    EXPECT_EQ(a.record_of(query, "OTHER_LITERAL").getitem("type"), Value("QueryLiteral"));
  }
  const auto twice =
      parse("SELECT s.RECURSE(SELECT a MAX_LEVEL 2) AS x, t.RECURSE(SELECT a MAX_LEVEL 3) AS y")
          .of("RECURSE");
  ASSERT_EQ(twice.size(), 2u);
  // The two calls differ in MAX_LEVEL, but that clause is not part of the query text. Both texts
  // are SELECT A, hence one shared identity.
  EXPECT_EQ(twice[0].getitem("params").getitem(1), twice[1].getitem("params").getitem(1));
}

// ---- external source functions ----

TEST_F(ListenerTransformsTest, ExternalSourcesRecordTheParametersOfTheirForm) {
  struct Case {
    std::string_view call;
    std::string_view function;
    std::string_view params;
    bool deprecated;
  };
  // The source comes first in the record even where the call writes it last, as in
  // EXTERNAL_REDIS(KEY k FROM src). EXTERNAL_HTTP records the source alone without WITH; with WITH
  // it adds six slots in the order METHOD, PATH, HEADERS, QUERY_PARAMS, BODY_PARAMS, TIMEOUT, null
  // where not given. So timeout, written first, lands in the last slot.
  constexpr Case kCases[] = {
      {"EXTERNAL_SQL('q' AS INT)", "EXTERNAL_SQL", "['q, null, @]", true},
      {"EXTERNAL_SQL('q' ON c AS INT)", "EXTERNAL_SQL", "['q, C, @]", true},
      {"EXTERNAL_VIEW('q' AS INT)", "EXTERNAL_VIEW", "['q, null, @]", true},
      {"EXTERNAL_SQL_QUERY('q')", "EXTERNAL_SQL_QUERY", "['q, null]", true},
      {"EXTERNAL_VIEW_QUERY('q' ON c)", "EXTERNAL_VIEW_QUERY", "['q, C]", true},
      {"EXTERNAL_SQL_EXTRACT(col FROM src AS INT)", "EXTERNAL_SQL_EXTRACT", "[SRC, COL, @]", true},
      {"EXTERNAL_VIEW_EXTRACT(col FROM src AS INT)", "EXTERNAL_VIEW_EXTRACT", "[SRC, COL, @]",
       true},
      {"EXTERNAL_REDIS(KEY k FROM src)", "EXTERNAL_REDIS", "[SRC, K, null]", false},
      {"EXTERNAL_REDIS(KEY k FIELD f FROM src)", "EXTERNAL_REDIS", "[SRC, K, F]", false},
      {"EXTERNAL_HTTP(FROM src)", "EXTERNAL_HTTP", "[SRC]", false},
      {"EXTERNAL_HTTP(FROM src WITH (PATH = 'p'))", "EXTERNAL_HTTP",
       "[SRC, null, 'p, null, null, null, null]", false},
      {"EXTERNAL_HTTP(FROM src WITH (timeout = 5, method = 'GET'))", "EXTERNAL_HTTP",
       "[SRC, 'GET, null, null, null, null, '5]", false},
      // Recorded under their own names with the property entries only.
      {"EXTERNAL_SQL_UNIFIED('q' AS INT)", "EXTERNAL_SQL_UNIFIED", "[]", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    const Actions a = parse("SELECT " + std::string(c.call) + " AS x");
    const Value call = a.only(c.function);
    EXPECT_EQ(call.getitem("params"), a.expect(c.params));
    EXPECT_EQ(call.getitem("stylistic_form"), Value("OPERATOR"));
    EXPECT_FALSE(call.contains(Value("param_positions")));
    if (c.deprecated) {
      // parse empties the collector before each query, so the count covers this row alone. It must
      // be exactly one: a deprecated call reports once, and the entry read next has to exist.
      ASSERT_EQ(collector_->infringements.size(), 1u);
      const auto& report = collector_->infringements.front();
      EXPECT_EQ(report.code, "USE-EXTERNAL_COLUMNS");
      EXPECT_EQ(report.message, "Function " + std::string(c.function) +
                                    " is deprecated. Use EXTERNAL_COLUMNS instead. (defining "
                                    "feature X)");
    } else {
      EXPECT_TRUE(infringement_codes().empty());
    }
  }
  // The EXTRACT column is a column literal of its identifier.
  const Actions extract = parse("SELECT EXTERNAL_SQL_EXTRACT(col FROM src AS INT) AS x");
  // One identity can carry several records. name() finds the identity through the registered token
  // COL, and record_of then picks the column literal stored under that same identity.
  EXPECT_EQ(extract.record_of(extract.name("COL"), "BATCH_COLUMN_LITERAL").getitem("value"),
            Value("COL"));
}

TEST_F(ListenerTransformsTest, ColumnMappingsRecordNamesAliasesTypesBindingsAndTheirSource) {
  const Actions a =
      parse("SELECT EXTERNAL_COLUMNS(a AS f INT BIND TO g, b VARCHAR, c BIGINT BIND TO h "
            "FROM TABLE( s.t )) AS x");
  const Value call = a.only("EXTERNAL_COLUMNS");
  const Value table_text =
      id_of(ParseNode(" s.t ")); // as written, blanks inside the parentheses kept
  // The lists run in parallel: names, aliases and types have one entry per column, with the absent
  // value where a column has no alias. The fourth and fifth lists cover the bound columns alone: a
  // is given by its alias F, c by its own name since it has no alias, and they pair with G and H.
  Value expected = a.expect("[[A, B, C], [&F, &, &], [@0, @1, @2], [&F, C], [G, H], #TABLE]");
  // The source text is added by hand because the notation cuts blanks at the end of an atom, and
  // the trailing blank belongs to the expected value here.
  expected.items().push_back(table_text);
  EXPECT_EQ(call.getitem("params"), expected);
  // The alias of a bound column holds its field literal, then its column literal.
  const auto alias = a.under(a.expect("&F"));
  // Guards the size() - 2 index below, which would wrap around to a huge number if fewer than two
  // records were found.
  ASSERT_GE(alias.size(), 2u);
  EXPECT_EQ(alias[alias.size() - 2].getitem("function"), Value("FIELD_LITERAL"));
  EXPECT_EQ(alias.back().getitem("function"), Value("BATCH_COLUMN_LITERAL"));
  EXPECT_EQ(a.record_of(table_text, "BATCH_TABLE_LITERAL").getitem("value"), Value(" s.t "));

  struct Case {
    std::string_view call;
    std::string_view kind;
    std::string_view content_type;
    std::string_view content;
  };
  // VIEW is the one source here whose content becomes a string literal in upper case; the others
  // keep their text exactly, including lower case, quotes and line breaks. The JSON row also shows
  // that a comma after the last column is accepted.
  constexpr Case kCases[] = {
      {"EXTERNAL_COLUMNS(a INT FROM VIEW(v))", "VIEW", "CustomStringLiteral", "V"},
      {"EXTERNAL_COLUMNS(a INT FROM SQL(select 1))", "SQL", "QueryLiteral", "select 1"},
      // The block is the SQL as written: its literals keep the quotes the SQL reads.
      {"EXTERNAL_COLUMNS(a INT FROM SQL(select 'it''s'))", "SQL", "QueryLiteral", "select 'it''s'"},
      {"INLINE_COLUMNS(a INT FROM CSV(a\n1))", "CSV", "QueryLiteral", "a\n1"},
      {"INLINE_COLUMNS(a INT FROM TSV(a))", "TSV", "QueryLiteral", "a"},
      {"INLINE_COLUMNS(a INT, FROM JSON([{\"a\": 1}]))", "JSON", "QueryLiteral", "[{\"a\": 1}]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    const Actions r = parse("SELECT " + std::string(c.call) + " AS x");
    // INLINE_COLUMNS is recorded under the function name EXTERNAL_COLUMNS as well, so one lookup
    // serves both keywords. The two are told apart by the source kind at index 5, with the content
    // at index 6.
    const Value params = r.only("EXTERNAL_COLUMNS").getitem("params");
    EXPECT_EQ(params.getitem(5), id_of(ParseNode(std::string(c.kind))));
    EXPECT_EQ(params.getitem(6), id_of(ParseNode(std::string(c.content))));
    EXPECT_EQ(r.record_of(params.getitem(6), "OTHER_LITERAL").getitem("type"),
              Value(c.content_type));
    // Indexes 3 and 4 hold the bound columns and their bindings. No column in these rows has BIND
    // TO, and the slots stay in place as empty lists so that the source keeps its position.
    EXPECT_EQ(params.getitem(3), Value::list());
    EXPECT_EQ(params.getitem(4), Value::list());
  }
  // Two calls over one source text share its literal.
  const Actions two = parse("SELECT EXTERNAL_COLUMNS(a INT FROM TABLE(t)) AS x, "
                            "EXTERNAL_COLUMNS(b INT FROM TABLE(t)) AS y");
  const auto calls = two.of("EXTERNAL_COLUMNS");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].getitem("params").getitem(6), calls[1].getitem("params").getitem(6));
  EXPECT_EQ(two.under(calls[0].getitem("params").getitem(6)).size(), 1u);
}

// An empty message in a row means that the wording was compared in another row and the code is
// enough. The refusal of a SELECT inside TABLE has the same code under both keywords, although
// INLINE_COLUMNS would refuse TABLE anyway.
TEST_F(ListenerTransformsTest, ExternalSourceErrorsAreCodedAtTheCall) {
  struct Case {
    std::string_view call;
    std::string_view code;
    std::string_view message;
  };
  // A form that admits no properties prints an empty list, so its message ends in a colon, a blank
  // and a full stop.
  constexpr Case kCases[] = {
      {"EXTERNAL_COLUMNS(a INT FROM JSON([1]))", "EXTERNAL-COLUMNS-INVALID-SOURCE",
       "EXTERNAL_COLUMNS() only accepts TABLE, SQL, or VIEW sources; use INLINE_COLUMNS() for "
       "CSV, TSV, or JSON literals."},
      {"INLINE_COLUMNS(a INT FROM VIEW(v))", "INLINE-COLUMNS-INVALID-SOURCE",
       "INLINE_COLUMNS() only accepts CSV, TSV, or JSON literals; use EXTERNAL_COLUMNS() for "
       "TABLE, SQL, or VIEW sources."},
      // Before the keyword's own source check, under both keywords.
      {"EXTERNAL_COLUMNS(a INT FROM TABLE(SELECT * FROM t))", "FROM-TABLE-SELECT-HINT",
       "FROM TABLE() only accepts a plain table name (e.g. FROM TABLE(my_schema.my_table)). To "
       "embed a SQL query, use FROM SQL(SELECT ...) instead."},
      {"INLINE_COLUMNS(a INT FROM TABLE(SELECT * FROM t))", "FROM-TABLE-SELECT-HINT", ""},
      {"EXTERNAL_HTTP(FROM u WITH (VERB = 'GET'))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'VERB' for this SOURCE_* call; allowed properties are: METHOD, PATH, "
       "HEADERS, QUERY_PARAMS, BODY_PARAMS, TIMEOUT."},
      {"EXTERNAL_REDIS(KEY k FROM src WITH (TIMEOUT = 1))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'TIMEOUT' for this SOURCE_* call; allowed properties are: ."},
      {"EXTERNAL_SQL('q' AS INT WITH (A = 1))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'A' for this SOURCE_* call; allowed properties are: ."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    const auto e = rejection("SELECT " + std::string(c.call) + " AS x");
    EXPECT_EQ(e.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(e.message, c.message);
    }
    ASSERT_FALSE(locations_of(e).empty());
    EXPECT_EQ(locations_of(e).front(), (datamodel::Location{1, 7})); // the whole call
    EXPECT_EQ(e.extensions.getitem("feature_name"), Value("X"));
  }
}

TEST_F(ListenerTransformsTest, ACallInsideAnExtendOnItemKeepsItsLiteralsButNoRecord) {
  const Actions a = parse("SELECT EXTEND(b WITH INLINE_COLUMNS(c INT FROM CSV(c\n1)) AS f "
                          "ON b.k = f.k) AS x");
  EXPECT_TRUE(a.of("EXTERNAL_COLUMNS").empty());
  // The CSV text is found by its value because there is no call record to lead to it. Its presence
  // shows that the literal was recorded even though the call was not.
  EXPECT_FALSE(a.where([](const Value& r) { return entry(r, "value") == Value("c\n1"); }).empty());
  EXPECT_EQ(a.only("EXTEND").getitem("params").getitem(5).len(), 1u);
}

// ---- SOURCE, INPUT, NULL and casts ----

TEST_F(ListenerTransformsTest, BuiltInCallsOfAFixedShapeRecordTheirOperands) {
  struct Case {
    std::string_view call;
    std::string_view function;
    std::string_view params;
  };
  // Properties take fixed slots, null where not given. For SOURCE_REDIS these are USERNAME,
  // PASSWORD, TIMEOUT, KEY_PATTERNS, so u and k land at 1 and 4. SOURCE_HTTP has a different order
  // from EXTERNAL_HTTP: PATH is at index 1, not 2. A repeated name is accepted here, unlike in
  // TRANSFORM, and 'q' replaces 'p'.
  constexpr Case kCases[] = {
      {"SOURCE_JDBC('dsn')", "SOURCE_JDBC", "['dsn]"},
      {"SOURCE_JDBC('dsn' WITH (tables = t))", "SOURCE_JDBC", "['dsn, null, T]"},
      // Admitted order, whatever the written order; the last of a repeated name.
      {"SOURCE_HTTP('d' WITH (timeout = 1, Path = 'p', PATH = 'q', body = b))", "SOURCE_HTTP",
       "['d, 'q, null, null, null, B, '1]"},
      {"SOURCE_REDIS('r' WITH (KEY_PATTERNS = k, USERNAME = u))", "SOURCE_REDIS",
       "['r, U, null, null, K]"},
      {"INPUT(INT)", "INPUT", "[@]"},
      {"NULL(VARCHAR)", "NULL", "[@]"},
      {"CAST(a AS INT)", "CAST", "[A, @]"},
      {"TRY_CAST(a AS INT)", "TRY_CAST", "[A, @]"},
      {"UNSAFE_CAST(a AS INT)", "UNSAFE_CAST", "[A, @]"},
      {"a::BIGINT", "CAST_PG", "[A, @]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    const Actions a = parse("SELECT " + std::string(c.call) + " AS x");
    // The function name tells the cast spellings apart: a::BIGINT gives CAST_PG with the same two
    // operands as CAST, and its form is still OPERATOR.
    const Value call = a.only(c.function);
    EXPECT_EQ(call.getitem("params"), a.expect(c.params));
    EXPECT_EQ(call.getitem("stylistic_form"), Value("OPERATOR"));
    EXPECT_EQ(a.qs().getitem("select").getitem(0).getitem(0), call.getitem("feature_name"));
  }

  struct Error {
    std::string_view call;
    std::string_view code;
    std::string_view message;
  };
  // The allowed names are printed in the order of their parameter slots, so reordering them would
  // change both these messages and the expected parameters above. The two JSON casts do parse as
  // cast expressions and are refused by name.
  constexpr Error kErrors[] = {
      {"SOURCE_REDIS('r' WITH (TABLES = t))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'TABLES' for this SOURCE_* call; allowed properties are: USERNAME, "
       "PASSWORD, TIMEOUT, KEY_PATTERNS."},
      {"SOURCE_JDBC('d' WITH (X = 1))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'X' for this SOURCE_* call; allowed properties are: TIMEOUT, TABLES."},
      {"CAST_JSON(a AS INT)", "CAST-INVALID-FUNCTION",
       "A cast expression must start with CAST, TRY_CAST, or UNSAFE_CAST; got 'CAST_JSON'."},
      {"TRY_CAST_JSON(a AS INT)", "CAST-INVALID-FUNCTION",
       "A cast expression must start with CAST, TRY_CAST, or UNSAFE_CAST; got 'TRY_CAST_JSON'."},
  };
  for (const Error& c : kErrors) {
    SCOPED_TRACE(c.call);
    const auto e = rejection("SELECT " + std::string(c.call) + " AS x");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(locations_of(e).front(), (datamodel::Location{1, 7}));
  }
}

TEST_F(ListenerTransformsTest, EachFromRelationLeavesItsText) {
  // The relation records are read from the store itself, so this test walks the query once instead
  // of going through parse_actions.
  const auto state = walk("SELECT a AS x FROM ns AS _n, other");
  const Value relations = state->get_value(AntlrSetValueEnum::RELATION_DEFAULT);
  ASSERT_EQ(relations.len(), 2u);
  std::vector<Value> texts;
  for (const auto& [id, record] : relations.as_dict().entries())
    texts.push_back(record.getitem("value"));
  // A relation's text is its tokens joined without blanks, so ns AS _n becomes NSAS_N in the upper
  // case of the cleaned query. The comparison is ordered: entries() has to give the relations as
  // the FROM clause lists them.
  EXPECT_EQ(texts, (std::vector<Value>{Value("NSAS_N"), Value("OTHER")}));
}

} // namespace
} // namespace tarnvale::parser
