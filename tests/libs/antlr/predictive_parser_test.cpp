// The predictive parser: on every text it takes, the exported node list is the one the generated
// parser's tree gives (identities compared up to renaming); on the rest it declines and the
// generated parser's result, errors included, stands.
#include "grammar_support.h"

#include "QuelmLexer.h"
#include "ast_builder.h"
#include "components/parser/utils.h"
#include "predictive_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quelm::ASTBuilder;
using quelm::ASTNode;

// Identities ("0x..." addresses) in the order they first appear, so that two exports of the same
// tree read alike.
class Renamer {
public:
  // Copies the text and replaces each run of "0x" plus hex digits by "#n", where n is the order in
  // which that run was first met. Numbers persist across calls, so with one Renamer "0x7f10
  // 0x8a20" becomes "#0 #1" and a later "0x7f10" is "#0" again. A second export has to start from
  // a fresh Renamer, or its numbers go on from the first one's and nothing matches.
  std::string operator()(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 2, "0x") == 0) {
        std::size_t end = i + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
          ++end;
        }
        // A bare "0x" with no hex digit after it is ordinary text: it falls through and is copied
        // one character at a time.
        if (end > i + 2) {
          const std::string key(text.substr(i, end - i));
          // The size is read before the insertion, so the first key gets 0, the next 1. When the
          // key is already there, emplace changes nothing and `at` points to the entry with its
          // old number, which is why `fresh` needs no test.
          const auto [at, fresh] = names_.emplace(key, names_.size());
          out += "#" + std::to_string(at->second);
          i = end;
          continue;
        }
      }
      out += text[i++];
    }
    return out;
  }

private:
  // Maps the full "0x..." spelling to its number. The spelling is compared as text, so the same
  // digits in another letter case count as another identity.
  std::map<std::string, std::size_t> names_;
};

// Writes a map as "key=value;" pairs in the map's own iteration order. The keys are printed as
// they are; only values that are not bool go through the renamer, so identities stored as values
// get the same numbers as the node hashes.
template <typename Map> std::string map_text(const Map& map, Renamer& rename) {
  std::ostringstream out;
  for (const auto& [key, value] : map) {
    out << key << '=';
    // This must be decided at compile time: a bool does not convert to the string_view that
    // Renamer takes, so the other branch would not compile for the maps of flags. The decay strips
    // the const that the binding carries.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
      out << value;
    } else {
      out << rename(value);
    }
    out << ';';
  }
  return out.str();
}

// Everything an export holds, one line per node, then the errors and warnings.
std::string export_text(const ASTBuilder::ParseResult& result) {
  // One renamer serves the whole result. A parent, path or child reference therefore prints the
  // number of the node it names, and a tree linked differently gives a different text even though
  // the raw addresses are gone.
  Renamer rename;
  std::ostringstream out;
  // Nodes are written in list order, so two exports holding the same nodes in another order count
  // as different. Since `<<` chains evaluate left to right, the renamer meets the identities in a
  // fixed order within each line. Moving a field changes the numbers, but alike in both exports.
  for (const ASTNode& node : result.nodes) {
    // The value is printed without renaming, so a "0x" that belongs to the text of a query stays
    // visible and is compared as written.
    out << rename(node.hash) << ' ' << node.class_name << " value=" << node.value.view()
        << " path=";
    for (std::size_t i = 0; i < node.path.size(); ++i) {
      out << rename(node.path[i]) << '/';
    }
    out << " parent=" << rename(node.parent) << " children=";
    for (const auto& child : node.children_order) {
      out << rename(child) << ',';
    }
    out << " mv=" << map_text(node.method_is_vector, rename)
        << " mt=" << map_text(node.method_is_terminal, rename)
        << " av=" << map_text(node.attribute_is_vector, rename)
        << " at=" << map_text(node.attribute_is_terminal, rename)
        << " m=" << map_text(node.method_values, rename)
        << " a=" << map_text(node.attribute_values, rename) << " span=" << node.span.start_line
        << ':' << node.span.start_column << ':' << node.span.start_index << '-'
        << node.span.stop_line << ':' << node.span.stop_column << ':' << node.span.stop_index
        << " lead=";
    for (const auto& comment : node.leading_comments) {
      out << comment << '|';
    }
    out << " trail=";
    for (const auto& comment : node.trailing_comments) {
      out << comment << '|';
    }
    out << " rule=" << node.rule_index << " count=" << node.child_count
        << " input=" << node.input_stream.view() << '\n';
  }
  // Errors follow with code, position and message, so a fallback that words an error differently
  // or places it elsewhere shows up as a difference even when no node does.
  for (const auto& error : result.errors) {
    out << "error " << error.code << ' ' << error.line << ':' << error.column << ' '
        << error.message << '\n';
  }
  for (const auto& warning : result.warnings) {
    out << "warning " << warning.code << ' ' << warning.message << '\n';
  }
  return out.str();
}

// The export the engine's parse makes (no prediction reports), with our parser on or off.
std::string engine_export(const std::string& text, const std::string& rule, bool predictive) {
  // The switch lives outside the builder, so it has to be set before the parse and holds for every
  // parse until it is changed again.
  quelm::set_predictive_parser(predictive);
  ASTBuilder builder;
  builder.set_prediction_reports(false);
  builder.set_keep_nodes(false);
  std::string out = export_text(builder.parse(text, rule));
  // Puts the switch back on whichever way this call had it, so the next caller does not inherit
  // the reference setting. The export is already a string by then and does not depend on it.
  quelm::set_predictive_parser(true);
  return out;
}

// The token the last declined text stopped our parser on, when TV_PREDICTIVE_SHOW asks for it.
std::string& declined_token() {
  // The string is shared by taken(), which clears and fills it, and compare(), which prints it. It
  // describes the latest call of taken() only, so it has to be read before the next text is tried.
  static std::string text;
  return text;
}

// Whether our parser takes the text as the engine parses it (rather than declining it).
bool taken(const std::string& raw, quelm::StartRule rule) {
  // The text is cleaned here because two tests hand over raw statements. compare() passes text
  // that is already cleaned, so there the cleaning runs twice. Input, lexer and token stream refer
  // to one another by pointer and have to be declared in this order, to be destroyed in the
  // reverse one.
  antlr4::ANTLRInputStream input(tarnvale::parser::clean_query(raw));
  QuelmLexer lexer(&input);
  // ANTLR attaches a listener that prints to the console by default. Many of the texts are
  // deliberately broken, and their lexical errors would flood the test output.
  lexer.removeErrorListeners();
  antlr4::CommonTokenStream tokens(&lexer);
  quelm::ParseTreeArena arena;
  // Calls the parser directly, past the builder and its fallback, since the builder's result would
  // not tell which of the two parsers made it. Only null or not null matters; the arena goes away
  // with this function, so the tree must not be kept.
  const bool took = quelm::predictive_parse(tokens, rule, arena) != nullptr;
  // Cleared on every call, so a text that is taken, or one whose token is not found, does not show
  // the token of an earlier decline.
  declined_token().clear();
  if (!took && std::getenv("TV_PREDICTIVE_SHOW") != nullptr) {
    // The position counts tokens of the default channel only, starting at 0, while the stream's
    // list also holds the hidden ones. Hence the loop below counts down only on default-channel
    // tokens: a position of 2 picks the third of them. A negative position, or one past the end,
    // leaves the text empty.
    std::ptrdiff_t at = quelm::predictive_parser_last_decline_token();
    for (antlr4::Token* token : tokens.getTokens()) {
      if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL && at-- == 0) {
        declined_token() = token->getText();
        break;
      }
    }
  }
  return took;
}

// The counts are independent. A declined text is still compared and can differ, and a taken one
// can differ too. The tests need both: `differing` shows that results agree, and `taken` shows
// that the predictive parser did enough of the work for that to mean something.
struct Tally {
  std::size_t texts = 0;
  std::size_t taken = 0;
  std::size_t differing = 0;
};

// Compares both exports of `raw` as the engine parses it (cleaned: upper case outside literals);
// reports the first few differences in full.
void compare(const std::string& raw, Tally& tally, const std::string& rule = "multiStatement") {
  // Cleaned once up front, so that the direct attempt and both exports see exactly the same
  // characters.
  const std::string text = tarnvale::parser::clean_query(raw);
  ++tally.texts;
  // The direct parser takes an enum and the builder a rule name, and both have to mean the same
  // rule. Any name other than "singleStatement" maps to the multi-statement rule here, so a
  // further rule needs its own case.
  const quelm::StartRule start = rule == "singleStatement" ? quelm::StartRule::SingleStatement
                                                           : quelm::StartRule::MultiStatement;
  if (taken(text, start)) {
    ++tally.taken;
  } else if (std::getenv("TV_PREDICTIVE_SHOW") != nullptr) {
    // Only a one-line excerpt is printed, with line breaks flattened, so that each declined text
    // takes one line of the log and can be sorted or counted.
    std::string head = text.substr(0, 160);
    std::replace(head.begin(), head.end(), '\n', ' ');
    std::cout << "declined at " << quelm::predictive_parser_last_decline() << " on "
              << declined_token() << ": " << head << "\n";
  }
  // The reference comes from the generated parser with ours switched off. The second export goes
  // through the normal route, where ours tries first, so for a declined text this pair checks the
  // fallback as well.
  const std::string reference = engine_export(text, rule, false);
  const std::string ours = engine_export(text, rule, true);
  if (reference != ours) {
    // The count goes up for every difference, but only the first five of a tally are reported. The
    // later ones still fail the test, because each caller ends by expecting the count to be 0.
    if (++tally.differing <= 5) {
      std::istringstream a(reference);
      std::istringstream b(ours);
      std::string line_a;
      std::string line_b;
      // The loop has no body because the condition does the work: it reads one line from each
      // export and goes on while they are equal. On a mismatch, line_a and line_b still hold the
      // differing pair, which is what the message prints.
      while (std::getline(a, line_a) && std::getline(b, line_b) && line_a == line_b) {
      }
      ADD_FAILURE() << "the exports differ for: " << text << "\n--- generated parser\n"
                    << line_a.substr(0, 800) << "\n--- ours\n"
                    << line_b.substr(0, 800);
    }
  }
}

// Binary mode keeps the bytes as they are on every platform, which matters for corpus files with
// odd line ends. A file that cannot be opened gives an empty text rather than an error, and that
// text is compared like any other.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The C++ string literals of a test source that read like Quelm statements.
std::vector<std::string> statement_literals(const std::string& source) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // A quote after a backslash or a single quote does not open a literal: the first is an escaped
    // quote, the second the character constant '"'. Without this test the scan would take the text
    // between two literals for a literal.
    if (source[i] != '"' || (i > 0 && (source[i - 1] == '\\' || source[i - 1] == '\''))) {
      continue;
    }
    std::string literal;
    std::size_t j = i + 1;
    // A literal ends at the next quote or at the end of its line. In a Python """ string the first
    // two quotes read as an empty literal and the third opens one that runs to the line's end, so
    // only its first line is looked at.
    for (; j < source.size() && source[j] != '"' && source[j] != '\n'; ++j) {
      if (source[j] == '\\' && j + 1 < source.size()) {
        const char next = source[++j];
        literal += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      } else {
        literal += source[j];
      }
    }
    // Resumes at the closing quote, and the loop's own increment then steps past it. Otherwise
    // that quote would be taken for the opening of another literal.
    i = j;
    for (const char* start : {"SELECT", "WITH", "DEFINE", "CONST", "EXPLAIN", "FORMAT", "RETURN"}) {
      // rfind with position 0 tests only the start of the literal. It is a prefix test, not a word
      // test, so "FORMATTED" passes as well. Adjacent literals that C++ would join are judged one
      // by one, so a statement split over lines contributes its first piece, often as a fragment.
      if (literal.rfind(start, 0) == 0) {
        found.push_back(literal);
        break;
      }
    }
  }
  return found;
}

// The test runner names the source tree.
std::filesystem::path source_dir() {
  // Without the variable, the test has to be started from the root of the source tree. The
  // directories below it must exist, as the directory iterator throws when asked to open one that
  // does not.
  const char* dir = std::getenv("TV_SOURCE_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::current_path();
}

TEST(PredictiveParser, SameNodesOnExamplesCorpusAndTestStatements) {
  const std::filesystem::path root = source_dir();
  // Files and literals are tallied apart because they are held to different shares at the end: the
  // many fragments among the literals would otherwise blur the figure for the example files.
  Tally files;
  Tally literals;
  for (const char* dir : {"examples", "tests/fuzz/corpus"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      if (entry.is_regular_file()) {
        std::string text = read_file(entry.path());
        // A request seed opens with the fuzz target's option byte.
        if (entry.path().parent_path().filename() == "request" && !text.empty()) {
          text.erase(0, 1);
        }
        compare(text, files);
      }
    }
  }
  for (const char* dir : {"tests", "src"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      const auto extension = entry.path().extension();
      if (entry.is_regular_file() && (extension == ".cpp" || extension == ".py")) {
        // The scan covers this test's own source too, so the cases listed further down are
        // compared here once more, and so are the generator's pieces that start with one of the
        // words, such as "SELECT ".
        for (const std::string& text : statement_literals(read_file(entry.path()))) {
          compare(text, literals);
        }
      }
    }
  }
  std::cout << "[ predictive ] files: " << files.taken << " of " << files.texts
            << " taken; test statements: " << literals.taken << " of " << literals.texts
            << " taken\n";
  EXPECT_EQ(files.differing + literals.differing, 0u);
  // A parser that declines everything would pass the comparison. Many of these texts are
  // fragments, syntax errors or forms it leaves alone; at least this share is plain requests.
  EXPECT_GT(files.taken * 4, files.texts);
  // Multiplying keeps the share in whole numbers: of 300 literals, at least 101 must be taken, as
  // 100 * 3 is not greater than 300. The strict comparison also fails when no text was found at
  // all, since 0 is not greater than 0.
  EXPECT_GT(literals.taken * 3, literals.texts);
}

// The decisions where a form reads two ways and the grammar's order (or what follows) settles it;
// each is taken by our parser and must give the generated parser's tree.
TEST(PredictiveParser, TakesAmbiguousFormsTheGeneratedWay) {
  // Each entry has to be taken as a whole: one form our parser declines makes the entire text fall
  // back. When such a failure appears, split the entry to find the form. New forms belong here
  // once the parser takes them, and then have to leave the list of declined texts if they are
  // there.
  const char* const cases[] = {
      // NOT before a parenthesis is a call named NOT; before a value it negates.
      "SELECT NOT (a = b) AS x",
      "SELECT NOT a AND b",
      "SELECT NOT (a) OR NOT b, NOT (1, 2)",
      // A minus before a number is the number's sign; elsewhere an operator.
      "SELECT -1 * 2, - -1, -a, a -1, +1, ~a, -1::INT",
      "SELECT 1 - 2 - 3, 2 ^ 3 ^ 4, a >> 2 > b",
      // Names, calls on values, and a name that is a keyword.
      "SELECT a.b.c, a.f(x), a.b.f(1, 2).g(), a:b, COUNT, DATE, x -> f(1) |> g()",
      "SELECT a.*, b:*, *",
      "SELECT f(), f(,), f(1,), IF(a, 1, 2), \"q\"(1)",
      // Predicates.
      "SELECT a IS NULL, a IS NOT NULL::INT, a IS DISTINCT FROM b, a IS NOT DISTINCT FROM b",
      "SELECT a BETWEEN 1 AND 2 AND c, a NOT IN (1, 2,), a LIKE 'x%' ESCAPE '!', a NOT ILIKE b",
      "SELECT a LIKE ANY ('a', 'b'), a LIKE (b), a < b <= c = d, a DISPLAYS AS b, a == b",
      "SELECT POSITION(a IN b), EXTRACT(YEAR FROM d), a IN (1), EXTRACT(ROW(1, 2), 1), EXTRACT(x)",
      // Aggregates and windows.
      "SELECT COUNT(*), COUNT(DISTINCT a), SUM(a ORDER BY b DESC NULLS LAST LIMIT 3) FILTER "
      "(WHERE c) GROUP BY (d, e), MAX(a) GROUP BY d",
      "SELECT SUM(a) OVER (PARTITION BY b ORDER BY c ROWS BETWEEN UNBOUNDED PRECEDING AND "
      "CURRENT ROW), RANK() OVER (), LAG(a, 1 IGNORE NULLS) FILTER (WHERE b) OVER (RANGE 2 "
      "PRECEDING)",
      // CASE with and without a compared value.
      "SELECT CASE WHEN (a) THEN 1 WHEN b THEN 2 ELSE 3 END, CASE a WHEN 1 THEN 2 END",
      "SELECT CASE WHEN a THEN CASE WHEN b THEN 1 ELSE CASE c WHEN 2 THEN 3 END END END",
      "SELECT CASE WHEN CASE WHEN a THEN b END THEN 1 END, CASE WHEN a = CASE b WHEN 1 THEN 2 END "
      "THEN 3 END",
      // Literals, constructors, casts and types.
      "SELECT DATE '2020-01-01', DATE - 'x', TIMESTAMP '2020-01-01 00:00' AT TIME ZONE 'UTC', "
      "x'00', ?, $1, TRUE, NULL, U&'a' UESCAPE '!'",
      "SELECT ARRAY[1, 2,], LIST(), ROW(a AS x, y := 2), STRUCT[1], x[1], x[1:2:3], x[-1:], "
      "x[a AS b, c], x[1, 2]",
      "SELECT CAST(a AS DECIMAL(10, 2)), TRY_CAST(a AS ARRAY<ROW(x INT, y VARCHAR)>), "
      "a::TIMESTAMP(3), a::INT[][], a::STRUCT<INT>, CAST(a AS (BIGINT #f))",
      "SELECT COALESCE(a, b,), LEAST(1, 2), CONCAT(), FORMAT('%s', a), ANY(a, b), "
      "INDEX_UNIQUE(a BY k), EVAL_CONST(1 + 2 AS INT), INPUT(INT)",
      // Statement forms: definitions, constants, clauses, trailing commas, several statements.
      "CONST k := 1, j =: 2, WITH a := k, b IS 1, SELECT a, b AS c COMMENT 'x', FROM t AS u, "
      "v WHERE a > 1 ORDER BY a, b ASC LIMIT 5, 10;",
      "SELECT a, FROM t; SELECT DISTINCT TRACE a LIMIT 5 OFFSET 2; SELECT a OFFSET 1 ROWS LIMIT 2;",
      "EXPLAIN SELECT 1; FORMAT WITH a := 1 SELECT a GROUP BY a HAVING a > 1",
      "EXPLAIN (FIELDS (s := STAGE, x IS 1, y AS z, 2,), VERBOSE, WIDTH 80, MODE 'x',) SELECT a; "
      "FORMAT; EXPLAIN (WIDTH 3) EXPLAIN FORMAT SELECT 1; EXPLAIN",
      "SELECT a || b | c & d << 2 % 3 // 4 ** 5",
      // Feature definitions and table bindings.
      "CREATE OR REPLACE TEMPORARY FEATURES IF NOT EXISTS IN ns IF EMPTY AS SELECT a := 1",
      "CREATE FEATURES AS a + 1; CREATE FEATURE ns.f IN ns AS SUM(x) FROM t, u AS v",
      "CREATE FEATURE f AS WITH a := 1 SELECT a",
      "SELECT a FOR CROSS v := BIND_VALUES(ARRAY[1, 2]) WITH ORDINALITY, NESTED w =: "
      "BIND_VALUE(1), "
      "WHERE v > 1",
      "SELECT BIND_VALUES(x) AS (a, b), BIND_VALUE(1) AS c FROM BIND_VALUES(y) AS t",
      "SELECT a FOR (a, b) := BIND_VALUES(x), c := NULL(BIGINT), NULL(ARRAY<INT>) IS NULL",
      // Catalogue statements.
      "SHOW MY FEATURES F, G LIKE 'A%' IN NS UP TO LEVEL 2 WHERE X > 1 ORDER BY Y LIMIT 5; "
      "SHOW ALL RECENT FUNCTIONS IF EXISTS (VERBOSE) LIKE 'x'; SHOW FEATURES IN, FROM FROM NS",
      "DROP FEATURE IF EXISTS A.B; DROP FEATURES A, B IN NS; USE A.B AS C, D; DESCRIBE (X 1) A, "
      "B.C; DESC A; SHOW TESTS LIMIT 3",
      "SELECT TRANSFORM(x USING (SELECT RECURSE(y USING (SELECT z VIA f BIND TO g FOLLOW h "
      "MAX_LEVEL 3)) AS a, w AS b)) AS t, TRANSFORM(1 USING (SELECT 2))[a]",
      // Transactions around statements.
      "START TRANSACTION; CREATE OR REPLACE FEATURES IN NS AS SELECT A := 1; SELECT A; COMMIT",
      "START TRANSACTION; SELECT START, COMMIT, TRANSACTION FROM T; COMMIT;",
      // Subqueries: only where nothing but a query can follow the parenthesis.
      "SELECT (SELECT 1) AS x, (WITH a := 1 SELECT a) + 1, f((SELECT b FROM t WHERE c), 1)",
      "SELECT a IN ((SELECT 1), 2), ((1)), (CONST k := 1 SELECT k ORDER BY k LIMIT 1)",
      // The forms that extend, carry, relate and reuse features.
      "SELECT EXTEND(x WITH f, g := 1, h AS k VIA k1, k2 BIND TO e1, e2 ON a = b) AS y, "
      "EXTEND(x WITH f), EXTEND(x WITH f ON g), EXTEND(x WITH f BIND TO e)",
      "SELECT CARRY(a, b := 2, c AS d INTO x) AS y, RELATED(a), RELATED_EXTEND(a VIA b BIND TO c "
      "ON d AND e), RELATED(a ON b), MACRO(a + b USING a, n.b), MACRO(x USING y)",
      // Chained forms where only the form reads the group, beside calls of the same names.
      "SELECT ROW(1 AS n).RECURSE(SELECT PREV[n] * 2 AS n MAX_LEVEL 3) AS x, a->TRANSFORM(SELECT "
      "b AS c), a->CARRY(b, c := 1), a.EXTEND(b AS c VIA k BIND TO e ON f), a.RELATED(b BIND TO c)",
      "SELECT a.CARRY(b), a.EXTEND(b, c), a.RELATED(b), a.TRANSFORM(b), a.RECURSE(), "
      "a.EXTEND(b DISPLAYS AS c), a |> EXTEND(CAST(b AS INT), x[d AS e])",
      "SELECT ZIP(ARRAY[1, 2] AS a, ARRAY['x'] AS b,), ZIP(a, b), ZIP(x := a)",
      // Table bindings over other sources, their blocks kept as tokens.
      "SELECT a FROM BIND_SQL(SELECT * FROM (VALUES (1)) AS v) FOR a := BIND_COLUMNS(x, y, FROM "
      "SQL(SELECT 1 AS x, (2) AS y FROM t [ ] ))",
      "SELECT BIND_COLUMNS(x FROM TABLE(t)) AS c, BIND_COLUMNS(x FROM CSV('a.csv')) AS d",
      "SELECT a FROM (r1) AS t, ((BIND_VALUES(x) AS y)), (n.s AS u)",
      "EXPLAIN (FIELDS (x IS STAGE)); FORMAT (WIDTH 80); EXPLAIN (VERBOSE)",
      // Catalogue changes and definitions; ALTER FEATURE reads as the bulk form, which comes first.
      "ALTER FEATURES IF POSSIBLE WHERE a SET x = 1, POSITION AFTER b, y := 'z', POSITION HIDE; "
      "ALTER FEATURE IF EXISTS a.b ADD POSITION = 2, d = DEFAULT, e = DEFAULT,; ALTER ALL "
      "RECENT FEATURES LIKE 'a%' REMOVE POSITION 3",
      "SHOW CREATE FEATURES (LANGUAGE 'trino', FORMAT 'x') a, b.c; SHOW CREATE FEATURE a",
      "CREATE FEATURES AS (SELECT a := 1); CREATE FEATURES IN ns AS (WITH b := 2 SELECT b)",
      "CREATE FEATURE f AS (SELECT a, b ORDER BY a LIMIT 2); CREATE FEATURE g AS (RETURN 1)",
      "WITH a := 1 (SELECT a) ORDER BY a; SELECT TRANSFORM(x USING ((SELECT 1) LIMIT 1)); "
      "(SELECT b FROM t) LIMIT 3",
      // The call forms over outside sources, and those that vary and combine features.
      "SELECT EXTERNAL_REDIS(KEY k FIELD f FROM s WITH (ttl = 3)) AS x, EXTERNAL_HTTP(FROM u), "
      "EXTERNAL_SQL('q' ON a = b AS INT WITH (c = 1)), EXTERNAL_VIEW_QUERY('v'), "
      "EXTERNAL_SQL_EXTRACT(col FROM src AS ARRAY<INT>), SOURCE_JDBC('dsn' WITH (u = 'x'))",
      "SELECT EXTERNAL_COLUMNS(a AS f INT BIND TO g, b VARCHAR, FROM SQL(SELECT 1)) AS e, "
      "INLINE_COLUMNS(c BIGINT FROM CSV('x')) AS i",
      "SELECT VARIANT(a + b REPLACING a, n.b WITH 1, 2) AS v, PREPARED_STATEMENT(p USING a, (b, c) "
      "WITH (k = 1)) AS p",
      "SELECT ARRAY_CONCAT(a, b DEDUPLICATE ON f, g,) AS c, ARRAY_CONCAT(a), "
      "ARRAY_CONCAT(DEDUPLICATE "
      "ON f), ARRAY_MERGE(a, b VIA k ON x > 1,), ARRAY_MERGE(a)",
      "SELECT TRANSFORM(x USING (SELECT a) WITH (k = 1, m := DEFAULT,)) AS t, "
      "x->TRANSFORM(SELECT b) WITH (POSITION HIDE) AS u",
      "SELECT a FROM BIND_SQL_OR(QUERY (SELECT 1) FOR TABLE t, QUERY (x) FOR TABLES (u, v.w), "
      "QUERY (y), FOR KEYSET 'k') FOR b := BIND_KEYSET(f.g, 1 + 2), c := BIND_KEYSET(h)",
      // NOT before a sign, a parenthesised operand or a call with several arguments.
      "SELECT NOT -1 > 1, NOT +a, NOT - a * 2 = b, NOT (a) IS NULL, NOT(a), NOT (SELECT a, b), "
      "NOT(a, b) WHERE NOT -a < 0",
      "SELECT UDF(SIGNATURE (a INTEGER, b ARRAY<VARCHAR>) RETURNS VARCHAR, SIGNATURE (a INT) "
      "RETURNS (INT), DEFAULT IMPLEMENTED AS d SQL (x (y) 'z' [1]) IMPLEMENTED AS e SQL ()) AS u",
  };
  Tally tally;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // An expectation of its own is needed because compare() only counts declines: a declined text
    // would go to the fallback and agree with the reference without testing anything. The message
    // is built only on failure, straight after the attempt it describes.
    EXPECT_TRUE(taken(text, quelm::StartRule::MultiStatement))
        << "declined at line " << quelm::predictive_parser_last_decline();
    compare(text, tally);
  }
  EXPECT_EQ(tally.differing, 0u);
}

// Syntax errors and forms our parser leaves alone give the generated parser's result.
// Nesting deeper than the parser's share of the stack goes to the generated parser, whose own
// guard words the error or builds the tree.
TEST(PredictiveParser, DeepNestingGivesTheGeneratedResult) {
  Tally tally;
  // The depths run from one that is moderate to one that is extreme. At depth 2 the two texts
  // would be "SELECT ((1))" and "SELECT - - 1", so both bracketed and prefix recursion are driven
  // down.
  for (const int depth : {50, 400, 990}) {
    SCOPED_TRACE(depth);
    compare("SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')'), tally);
    std::string text = "SELECT ";
    for (int i = 0; i < depth; ++i) {
      // The space matters: two minus signs in a row would start a comment, and the text would no
      // longer nest.
      text += "- ";
    }
    compare(text + "1", tally);
  }
  EXPECT_EQ(tally.differing, 0u);
  // At least one of the six texts must be taken. Which depths those are is left open, since that
  // depends on the stack the parser allows itself.
  EXPECT_GT(tally.taken, 0u);
}

TEST(PredictiveParser, DeclinesErrorsAndFormsItDoesNotTake) {
  // These texts are expected to be declined, so a parser that begins to take one fails here even
  // when its tree is right. Such a text then belongs in the list of taken forms.
  const char* const cases[] = {
      "SELECT (",
      "SELECT 1 +",
      "SELECT a AS",
      "SELECT a FROM",
      "SELECT CAST(a)",
      "SELECT CASE WHEN WHEN THEN 1 END",
      "SELECT CASE WHEN WHEN 1 THEN 2 END",
      "ALTER FEATURES SET x = DEFAULT + 1",
      "SELECT 1;;",
      "SELECT x := BIND_VALUE(1) + 1",
      "CREATE FEATURES AS (SELECT 1) ORDER BY 1",
      "CREATE FEATURE f AS (SELECT 1) + 1",
      "CREATE FEATURE f AS (WITH a := 1 SELECT a)",
      "SELECT TRANSFORM(x, y)",
      "SELECT NULL(1)",
      "EXPLAIN (SELECT 1)",
      "SELECT ZIP()",
      // After a dot the generated parser needs its full parse for this form; it words that.
      "SELECT a.TRANSFORM(SELECT b AS c)",
      "SELECT a, FROM t WHERE",
      // Calls named like the feature forms, read as plain calls by the generated parser.
      "SELECT EXTEND(a)",
      "SELECT MACRO(a, b)",
      "SELECT RELATED(a, b)",
      "START",
      // SELECT read as a name in parentheses, which the generated parser settles.
      "SELECT (SELECT) AS x",
      "SELECT (SELECT - 1)",
  };
  Tally tally;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Declining is only half of the contract. The comparison that follows checks that the result
    // after a decline, errors included, is what the generated parser gives when it runs alone.
    EXPECT_FALSE(taken(text, quelm::StartRule::MultiStatement));
    compare(text, tally);
  }
  EXPECT_EQ(tally.differing, 0u);
}

// Random statements over the grammar's forms (a fixed seed), some with a token dropped or
// doubled so that errors and declines are among them.
class StatementGenerator {
public:
  // The engine's sequence is fixed by the standard, and the class uses plain remainders instead of
  // the library's distributions, whose results vary by implementation. Still, the operands of +
  // may be evaluated in any order, so another compiler can draw in another order and build other
  // statements from the same seed. Adding or removing a draw also changes everything generated
  // after it.
  explicit StatementGenerator(std::uint32_t seed) : random_(seed) {}

  std::string statements() {
    std::string out = statement();
    // Each round has a 15 percent chance of adding one more statement, so most texts hold one and
    // long lists are rare.
    while (chance(15)) {
      out += ";\n" + statement();
    }
    if (chance(5)) {
      out = "START TRANSACTION;\n" + out + ";\nCOMMIT";
    }
    if (chance(30)) {
      out += ";";
    }
    // Mutation comes last, so the word it hits can be any in the finished text, the transaction
    // words included.
    return chance(5) ? mutate(out) : out;
  }

private:
  // The remainder lies in 0 to 99, so chance(15) is true for 0 to 14, chance(0) never and
  // chance(100) always. Each call uses up one number, whatever the outcome.
  bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
  // The size is deduced from the array, so a braced list can be passed directly. That list is gone
  // at the end of the full expression, but the returned pointer refers to a string literal, which
  // lives for the whole program. Do not pass pointers into temporary strings.
  template <std::size_t N> const char* pick(const char* const (&items)[N]) {
    return items[random_() % N];
  }
  std::string name() {
    // Plain names are mixed with words that also have a meaning in the grammar and with a quoted
    // name that contains a space, because telling a name from a keyword is one of the choices both
    // parsers must make alike.
    static const char* const names[] = {"a",     "b",    "price", "x1",   "\"Quoted name\"",
                                        "COUNT", "DATE", "value", "TYPE", "KEY",
                                        "b_2",   "SUM",  "FIRST", "LAST", "ROWS"};
    std::string out = pick(names);
    while (chance(20)) {
      out += chance(80) ? "." : ":";
      out += pick(names);
    }
    return out;
  }
  std::string literal() {
    static const char* const literals[] = {"1",
                                           "42",
                                           "-7",
                                           "3.5",
                                           "1e3",
                                           "'s'",
                                           "'it''s'",
                                           "TRUE",
                                           "FALSE",
                                           "NULL",
                                           "DATE '2020-01-02'",
                                           "INTERVAL '1' ",
                                           "x'0F'",
                                           "?",
                                           "$2",
                                           "-0.5"};
    return pick(literals);
  }
  // There is no depth limit here. It ends because a type holds half a nested type on average: one
  // case in six adds one and one in six adds two, which is 1/6 + 2/6 = 1/2. Making the nested
  // cases more likely can push this to 1 or more, and the recursion may then not stop.
  std::string type() {
    static const char* const scalars[] = {"INT",     "BIGINT",       "VARCHAR",   "DOUBLE",
                                          "BOOLEAN", "DATE",         "TIMESTAMP", "DECIMAL(10, 2)",
                                          "INT64",   "TIMESTAMP(3)", "STRING"};
    std::string out;
    switch (random_() % 6) {
    case 0:
      out = "ARRAY<" + type() + ">";
      break;
    case 1:
      out = "ROW(" + std::string(chance(50) ? "f " : "") + type() + ", g " + type() + ")";
      break;
    default:
      out = pick(scalars);
    }
    if (chance(10)) {
      out += "[]";
    }
    return out;
  }
  std::string arguments(int depth) {
    std::string out;
    const int count = static_cast<int>(random_() % 4);
    for (int i = 0; i < count; ++i) {
      out += (i ? ", " : "") + expression(depth + 1);
    }
    // The trailing comma needs an argument before it, so "f(a,)" can come out of this but "f(,)"
    // cannot; that one is among the fixed cases.
    if (count > 0 && chance(10)) {
      out += ",";
    }
    return out;
  }
  std::string primary(int depth) {
    // This is what bounds the nesting. From depth 2 on only a name or a literal comes back, and
    // every recursive call below passes a greater depth. A new form must do the same, or the
    // statements can grow without end.
    if (depth > 1 || chance(40)) {
      return chance(50) ? name() : literal();
    }
    switch (random_() % 24) {
    case 0:
    case 1:
    case 2:
      return name();
    case 3:
    case 4:
      return literal();
    case 5:
      return "(" + expression(depth + 1) + ")";
    case 6:
      return std::string(pick({"f", "IF", "upper", "COUNT", "ROUND"})) + "(" + arguments(depth) +
             ")";
    case 7:
      // The options are drawn independently, so DISTINCT can meet the star and the function may
      // not suit its argument. That is intended to be harmless: whatever the grammar says of such
      // a text, both parsers have to say the same.
      return std::string(pick({"SUM", "COUNT", "MAX", "AVG"})) + "(" +
             (chance(20) ? "DISTINCT " : "") + (chance(20) ? "*" : expression(depth + 1)) + ")" +
             (chance(20) ? " FILTER (WHERE " + expression(depth + 1) + ")" : "");
    case 8:
      // The three parts of the window are drawn separately, and when none is chosen the result is
      // "OVER ()", one of the fixed cases too.
      return std::string(pick({"SUM", "RANK", "LAG", "ROW_NUMBER"})) + "(" +
             (chance(50) ? expression(depth + 1) : "") + ") OVER (" +
             (chance(50) ? "PARTITION BY " + expression(depth + 1) + " " : "") +
             (chance(50) ? "ORDER BY " + expression(depth + 1) + (chance(50) ? " DESC" : "") : "") +
             (chance(30) ? std::string(" ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW") : "") +
             ")";
    case 9: {
      std::string out = "CASE";
      if (chance(40)) {
        out += " " + expression(depth + 1);
      }
      // Runs at least once, as a CASE without a WHEN would be a syntax error nearly every time.
      // Conditions and results can themselves be CASE expressions, which tests where an END
      // belongs.
      do {
        out += " WHEN " + expression(depth + 1) + " THEN " + expression(depth + 1);
      } while (chance(30));
      if (chance(50)) {
        out += " ELSE " + expression(depth + 1);
      }
      return out + " END";
    }
    case 10:
      return std::string(pick({"CAST", "TRY_CAST"})) + "(" + expression(depth + 1) + " AS " +
             type() + ")";
    case 11:
      return std::string(pick({"COALESCE", "LEAST", "GREATEST", "CONCAT", "MERGE"})) + "(" +
             expression(depth + 1) + ", " + expression(depth + 1) + (chance(10) ? "," : "") + ")";
    case 12:
      return "ARRAY[" + arguments(depth) + "]";
    case 13:
      return "ROW(" + expression(depth + 1) + (chance(50) ? " AS f" : "") +
             ", g := " + expression(depth + 1) + ")";
    case 14:
      return primary(depth + 1) + "::" + type();
    case 15:
      return primary(depth + 1) +
             std::string(pick({"[1]", "[1:2]", "[-1:]", "[f AS g]", "[0, 1]"}));
    case 16:
      // Several names appear both with content that makes them a feature form and as a plain call,
      // for example ".CARRY(b := 1)" beside ".CARRY(b)". The parser can tell them apart only by
      // what stands in the parentheses.
      return primary(depth + 1) +
             std::string(pick({".f(1)", "->g()", ".h(a, b)", " |> k(1)", ".CARRY(b := 1)",
                               ".CARRY(b)", "->EXTEND(f AS g VIA k)", ".EXTEND(f, g ON h)",
                               ".RECURSE(SELECT PREV[n] AS n MAX_LEVEL 2)", ".RECURSE()",
                               ".TRANSFORM(SELECT b AS c)", ".RELATED(b BIND TO c)"}));
    case 17:
      return std::string(pick({"EXTRACT(YEAR FROM d)", "POSITION('a' IN s)", "INPUT(INT)",
                               "EVAL_CONST(1 + 2 AS INT)", "NOT (a)", "NOT(a, b)"}));
    case 18:
      // Some of these do not fit every place a primary can land in. "x := BIND_VALUE(1)" followed
      // by an operator is one of the texts listed above as declined, so this case feeds the
      // fallback as well as the parser.
      if (chance(30)) {
        return std::string(pick({"(SELECT 1)", "EXTEND(a WITH b)", "TRANSFORM(a USING (SELECT 1))",
                                 "TRANSFORM(a USING (SELECT 1) WITH (k = 1))",
                                 "a->TRANSFORM(SELECT 1) WITH (k = DEFAULT)", "x := BIND_VALUE(1)",
                                 "BIND_VALUES(a)"}));
      }
      return name();
    case 19:
      return feature_form(depth);
    case 20:
      return "(" + std::string(pick({"SELECT ", "WITH c := 1 SELECT ", "RETURN "})) +
             expression(depth + 1) + (chance(30) ? " FROM t WHERE " + expression(depth + 1) : "") +
             ")";
    default:
      return name();
    }
  }
  // The forms that extend, carry, relate and reuse features.
  std::string feature_form(int depth) {
    // Builds one or more fields, each as "name := value", "value AS f" or a bare value. It uses
    // the caller's depth by reference and passes depth + 1 on, so the nesting limit in primary()
    // still applies.
    auto fields = [&] {
      std::string out;
      do {
        out += out.empty() ? "" : ", ";
        switch (random_() % 3) {
        case 0:
          out += name() + " := " + expression(depth + 1);
          break;
        case 1:
          out += expression(depth + 1) + " AS f";
          break;
        default:
          out += expression(depth + 1);
        }
      } while (chance(30));
      return out;
    };
    // The cases cover 0 to 7 in no particular order, and 3 reaches the default, so each form has
    // one chance in eight. A further form needs a larger remainder as well as a case.
    switch (random_() % 8) {
    case 4:
      return "ZIP(" + fields() + (chance(20) ? "," : "") + ")";
    case 5:
      return std::string(pick({"EXTERNAL_REDIS(KEY k FROM s)", "EXTERNAL_HTTP(FROM u WITH (t = 1))",
                               "EXTERNAL_SQL('q' ON a = b AS INT)", "EXTERNAL_VIEW_QUERY('v')",
                               "EXTERNAL_SQL_EXTRACT(c FROM s AS INT)", "SOURCE_REDIS('d')",
                               "EXTERNAL_COLUMNS(a INT BIND TO g, b VARCHAR, FROM TABLE(t))",
                               "PREPARED_STATEMENT(p USING a, (b, c))"}));
    case 6:
      return "VARIANT(" + expression(depth + 1) + " REPLACING a" + (chance(30) ? ", b" : "") +
             " WITH " + expression(depth + 1) + ")";
    case 7:
      // The closing clause is drawn without regard to the function, so "ARRAY_CONCAT(a VIA k)"
      // comes up as well as "ARRAY_MERGE(a VIA k)".
      return std::string(pick({"ARRAY_CONCAT(", "ARRAY_MERGE("})) + expression(depth + 1) +
             (chance(50) ? ", " + expression(depth + 1) : "") +
             pick({"", " VIA k", " ON a", " DEDUPLICATE ON f", ","}) + ")";
    case 0:
      // The optional clauses keep the order VIA, BIND TO, ON that the fixed cases use. Each may be
      // missing on its own, so every subset of them can occur.
      return "EXTEND(" + expression(depth + 1) + " WITH " + fields() +
             (chance(40) ? " VIA k1" + std::string(chance(50) ? ", k2" : "") : "") +
             (chance(30) ? " BIND TO " + expression(depth + 1) : "") +
             (chance(30) ? " ON " + expression(depth + 1) : "") + ")";
    case 1:
      return "CARRY(" + fields() + " INTO " + expression(depth + 1) + ")";
    case 2:
      return std::string(pick({"RELATED(", "RELATED_EXTEND("})) + expression(depth + 1) +
             (chance(40) ? " VIA " + expression(depth + 1) : "") +
             (chance(30) ? " BIND TO " + expression(depth + 1) : "") +
             (chance(30) ? " ON " + expression(depth + 1) : "") + ")";
    default:
      return "MACRO(" + expression(depth + 1) + " USING " + name() + (chance(40) ? ", b" : "") +
             ")";
    }
  }
  std::string value(int depth) {
    std::string out;
    if (chance(10)) {
      // Signs come with and without a space, because the grammar can read a minus that touches a
      // number as part of that number.
      out = std::string(pick({"-", "+", "~", "- "})) + primary(depth);
    } else {
      out = primary(depth);
    }
    // Operators are strung together without parentheses, as in "a + 1 * b ^ 2", so the shape of
    // the tree rests entirely on how each parser ranks and groups them. Beyond depth 1 the chain
    // is left out to keep the texts short.
    while (depth < 2 && chance(25)) {
      out += std::string(" ") +
             pick({"+", "-", "*", "/", "//", "%", "^", "**", "||", "|", "&", "<<", ">>"}) + " " +
             primary(depth + 1);
    }
    if (chance(5)) {
      out += " AT TIME ZONE 'UTC'";
    }
    return out;
  }
  std::string expression(int depth = 0) {
    std::string out = chance(8) ? "NOT " + value(depth) : value(depth);
    if (chance(30)) {
      switch (random_() % 8) {
      case 0:
        out += std::string(" ") + pick({"=", "<", ">", "<=", ">=", "<>", "!=", "=="}) + " " +
               value(depth + 1);
        break;
      case 1:
        out += " BETWEEN " + value(depth + 1) + " AND " + value(depth + 1);
        break;
      case 2:
        out += std::string(chance(30) ? " NOT" : "") + " IN (" + expression(depth + 1) + ", " +
               value(depth + 1) + ")";
        break;
      case 3:
        out += std::string(" ") + pick({"LIKE", "ILIKE", "NOT LIKE"}) + " 'a%'";
        break;
      case 4:
        out += std::string(" ") + pick({"IS NULL", "IS NOT NULL", "IS DISTINCT FROM 1"});
        break;
      case 5:
        // A chain of two comparisons, as in "a < b <= c", checks how repeated comparisons are
        // grouped.
        out += " < " + value(depth + 1) + " <= " + value(depth + 1);
        break;
      default:
        out += " = " + value(depth + 1);
      }
    }
    // The right side starts two levels deeper, so its operands are single names or literals. Even
    // from depth 0 an AND or OR thus adds only a small piece, and no parentheses show how NOT, AND
    // and OR bind.
    while (depth < 2 && chance(10)) {
      out += std::string(chance(50) ? " AND " : " OR ") + expression(depth + 2);
    }
    return out;
  }
  std::string item() {
    switch (random_() % 7) {
    case 0:
      return name() + " := " + expression() + (chance(20) ? " COMMENT 'c'" : "");
    case 1:
      return expression() + " AS " + name();
    case 2:
      return chance(50) ? "*" : name() + ".*";
    case 3:
      // When the expression happens to be the literal NULL, this spells "a IS NULL", the same
      // words as the predicate made in expression(), so the two readings of IS both get tried.
      return name() + " IS " + expression();
    default:
      return expression();
    }
  }
  // Gives at_least to at_least + 2 items, so the callers, which all pass 1, get one to three. With
  // 0 the list could be empty and the trailing comma would stand alone.
  std::string items(int at_least) {
    std::string out;
    const int count = at_least + static_cast<int>(random_() % 3);
    for (int i = 0; i < count; ++i) {
      out += (i ? ",\n  " : "") + item();
    }
    return chance(10) ? out + "," : out;
  }
  std::string statement() {
    // The rarer kinds are drawn one after another and return at once, each chance applying to what
    // the earlier ones left. A plain query thus remains in about 0.97 * 0.96 * 0.92, or 86
    // percent, of the draws.
    if (chance(3)) {
      switch (random_() % 3) {
      case 0:
        return "ALTER " + std::string(pick({"FEATURES ", "FEATURE IF EXISTS ", "MY FEATURES "})) +
               (chance(50) ? name() + " " : "") +
               (chance(30) ? "WHERE " + expression() + " " : "") +
               pick({"SET ", "ADD ", "REMOVE "}) + name() + " = " + expression() +
               (chance(40)
                    ? std::string(", ") + pick({"POSITION HIDE", "POSITION AFTER b", "POSITION 2",
                                                "POSITION = 1", "k := DEFAULT", "k = DEFAULT,"})
                    : "");
      case 1:
        return std::string(pick({"SHOW CREATE FEATURE ", "SHOW CREATE FEATURES (FORMAT 'x') "})) +
               name() + (chance(30) ? ", " + name() : "");
      default:
        return "SELECT UDF(SIGNATURE (a " + type() + (chance(40) ? ", b " + type() : "") +
               ") RETURNS " + type() + (chance(30) ? ", SIGNATURE (c INT) RETURNS INT" : "") +
               (chance(20) ? "," : "") + (chance(50) ? " DEFAULT" : "") +
               " IMPLEMENTED AS d SQL (" + pick({"x", "f(x, (y))", "'s' [1] :: INT", ""}) + ")" +
               (chance(30) ? " IMPLEMENTED AS e SQL (z)" : "") + ") AS u";
      }
    }
    if (chance(4)) {
      return std::string(pick({"SHOW FEATURES", "SHOW MY RECENT FEATURES LIKE 'A%'",
                               "DROP FEATURE IF EXISTS ", "DROP FEATURES IN NS", "USE ",
                               "DESCRIBE ", "SHOW FUNCTIONS WHERE "})) +
             (chance(50) ? name() : expression());
    }
    if (chance(8)) {
      const std::string create = pick({"CREATE FEATURES AS ", "CREATE OR REPLACE FEATURE F AS ",
                                       "CREATE TEMPORARY FEATURES IN NS AS "});
      // The second chance is drawn only when the first fails, so the body is a parenthesised query
      // in 20 percent of the cases, and a bare query or a single expression in 40 percent each.
      return create + (chance(20)   ? "(SELECT " + items(1) + ")"
                       : chance(50) ? "SELECT " + items(1)
                                    : expression());
    }
    std::string out;
    if (chance(5)) {
      out += std::string(pick({"EXPLAIN ", "FORMAT ", "EXPLAIN (VERBOSE) ", "FORMAT (WIDTH 40) "}));
      if (chance(20)) {
        // Now and then the word stands alone, with no statement after it, which the fixed cases
        // list as a valid form.
        return out;
      }
    }
    if (chance(10)) {
      out += "CONST k := " + expression() + ", j := 2" + (chance(30) ? "," : "") + "\n";
    }
    if (chance(50)) {
      out += std::string(chance(80) ? "WITH " : "DEFINE ") + items(1) + "\n";
    }
    // Marks where the query proper begins, after any EXPLAIN, CONST and WITH parts. Text is only
    // appended until the mark is used, so the position stays valid.
    const std::size_t select_at = out.size();
    out +=
        std::string(chance(90) ? "SELECT " : "RETURN ") + (chance(5) ? "DISTINCT " : "") + items(1);
    if (chance(30)) {
      out += "\nFROM " +
             std::string(chance(20) ? "(" + name() + (chance(50) ? " AS r)" : ")") : name()) +
             (chance(30) ? " AS t" : "") + (chance(20) ? ", u" : "");
    }
    if (chance(10)) {
      out += std::string(
          pick({"\nFOR V := BIND_VALUES(ARRAY[1, 2])", "\nFOR CROSS W =: BIND_VALUE(X)",
                "\nFOR (A, B) := BIND_VALUES(Y) WITH ORDINALITY, NESTED C",
                "\nFOR A := BIND_COLUMNS(X, Y, FROM SQL(SELECT 1 AS X, (Y) FROM T))",
                "\nFOR B := BIND_SQL(SELECT * FROM (VALUES (1), (2)) AS V(B))",
                "\nFOR C := BIND_COLUMNS(X FROM CSV('f.csv' [1]))",
                "\nFOR D := BIND_KEYSET(K.S, 2), E := BIND_KEYSET(K)",
                "\nFOR F := BIND_SQL_OR(QUERY (Q) FOR TABLE T, QUERY (R), FOR KEYSET 'k')"}));
    }
    if (chance(30)) {
      out += "\nWHERE " + expression();
    }
    if (chance(5)) {
      // Wraps the query from SELECT to WHERE. With "WITH a := 1" and a line break in front, the
      // mark is 12 and the result reads "WITH a := 1", then "(SELECT a)". ORDER BY and LIMIT are
      // added afterwards and so stay outside the parentheses; moving this step below them would
      // lose that form.
      out.insert(select_at, "(");
      out += ")";
    }
    if (chance(20)) {
      out += "\nORDER BY " + expression() + (chance(50) ? " DESC NULLS FIRST" : "");
    }
    if (chance(15)) {
      out += std::string(
          pick({"\nLIMIT 10", "\nLIMIT 5, 10", "\nLIMIT 3 OFFSET 1", "\nOFFSET 2 LIMIT 4"}));
    }
    if (chance(10)) {
      // Gives the export's leading and trailing comments something to hold. The line break ends
      // the first comment; without it the whole statement would be commented out.
      out = "-- a comment\n" + out + " /* trailing */";
    }
    return out;
  }
  // Drops or doubles one space-separated word.
  std::string mutate(const std::string& text) {
    // Splitting at whitespace and joining with single spaces also drops line breaks and cuts a
    // quoted name or literal that contains a space, so the damage can fall inside a token as well
    // as between two.
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
      words.push_back(word);
    }
    // Keeps the remainder below from dividing by zero.
    if (words.empty()) {
      return text;
    }
    const std::size_t at = random_() % words.size();
    if (chance(50)) {
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      // Inserting before the word itself puts the copy next to it: "SELECT a b" with position 1
      // becomes "SELECT a a b". The vector's insert is required to handle an argument that refers
      // to one of its own elements.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[at]);
    }
    std::string out;
    for (const auto& word : words) {
      out += word + " ";
    }
    return out;
  }

  // The only state of the generator. Every choice draws from it, so a given statement can be
  // reached again only by generating all those before it.
  std::mt19937 random_;
};

TEST(PredictiveParser, SameNodesOnGeneratedStatements) {
  // A bigger run: TV_PREDICTIVE_STATEMENTS=100000.
  const char* count_text = std::getenv("TV_PREDICTIVE_STATEMENTS");
  // A value that does not start with a number makes stoul throw, which fails the test. With a
  // count of 0 it fails as well, at the last expectation, since nothing was taken.
  const std::size_t count = count_text != nullptr ? std::stoul(count_text) : 3000;
  StatementGenerator generator(20261220);
  Tally tally;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = generator.statements();
    // Every tenth text, beginning with the first, goes through the single-statement rule: 300 of
    // the default 3000. The generator does not know which rule is used, so some of those hold
    // several statements or a transaction.
    compare(text, tally, i % 10 == 0 ? "singleStatement" : "multiStatement");
  }
  std::cout << "[ predictive ] generated: " << tally.taken << " of " << tally.texts << " taken\n";
  EXPECT_EQ(tally.differing, 0u);
  // More than half must be taken, at least 1501 of 3000. If a change to the generator adds many
  // forms the parser declines, this fails although all results agree; the printed tally shows how
  // close it is.
  EXPECT_GT(tally.taken * 2, tally.texts);
}

} // namespace
