// The RECURSE pipeline summary's sections and documents, on records shaped as the RECURSE stage
// records them: in markdown a text shown once is referred back to, in plain text every text is
// shown.
#include "shared/summaries/recurse_pipeline_summary.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnvale::shared {
namespace {

using value::Value;
using Lines = SummaryLines;
constexpr auto TXT = SummaryRenderMode::PLAIN_TXT;
constexpr auto MD = SummaryRenderMode::FORMATTED_MD;

// Entries are compared whole. A section may hold several text lines in one entry, so `"--
// null_casts[1]\nx"` is found only when it is asked for as that one string.
bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// The input must hold at least three lines, because the iterator arithmetic is unchecked. The
// sections that return nothing in markdown are therefore compared directly and not passed through
// here.
Lines body(const Lines& lines) { // without the three heading lines
  return Lines(lines.begin() + 3, lines.end());
}
Value texts(std::initializer_list<const char*> items) {
  Value out = Value::list();
  for (const char* item : items)
    out.items().push_back(Value(item));
  return out;
}

TEST(RecurseStageSections, TitlesOutputsAndLeftOutSteps) {
  EXPECT_EQ(recurse_stage_title("recurse_safe_query_traversal_body_request"),
            "safe_query_tv_helper REQUEST \u2014 stage `traversal_body`");
  // Titles are derived from the record name: a known prefix is turned into words and the rest is
  // kept as the stage name. A name with no such title, like the index here, comes back as it was
  // given.
  EXPECT_EQ(recurse_stage_title("recurse_transform_iterative_body_strip_wrapper"),
            "TRANSFORM \u2014 iterative_body_strip_wrapper");
  EXPECT_EQ(recurse_stage_title("recurse_pipeline_index"), "recurse_pipeline_index");
  EXPECT_EQ(recurse_outputs_lines(Value(), MD), (Lines{"(none)"}));
  EXPECT_EQ(recurse_outputs_lines(Value::list(), TXT), (Lines{"    (none)"}));
  // The shape of each output decides its form: a list of two is read as a name and its type, a
  // list of three is printed as a list, and a bare value as its own text.
  const Value outputs = Value::list({texts({"id", "BIGINT"}), texts({"a", "b", "c"}), Value("x")});
  EXPECT_EQ(recurse_outputs_lines(outputs, MD),
            (Lines{"- `id` \u2192 `BIGINT`", "- ['a', 'b', 'c']", "- x"}));
  EXPECT_EQ(recurse_outputs_lines(outputs, TXT)[0], "    id : BIGINT");
  SummaryRenderContext md(MD);
  // With markdown and a context, these two records give no lines at all, not even a heading. The
  // plain text call below, without a context, still gives the second one its title at index 1,
  // after a blank line.
  for (const char* name :
       {"recurse_fetch_step_features", "recurse_transform_traversal_assembly_inputs"})
    EXPECT_EQ(recurse_output_section(name, Value::dict(), MD, &md), Lines{}) << name;
  EXPECT_EQ(
      recurse_output_section("recurse_transform_traversal_assembly_inputs", Value::dict(), TXT)[1],
      "### TRANSFORM \u2014 traversal_assembly_inputs");
  EXPECT_EQ(body(recurse_output_section("recurse_pipeline_index", texts({"recurse_pipeline_entry"}),
                                        TXT)),
            (Lines{"Expected artifact order:", "    - recurse_pipeline_entry"}));
  // An assembly record that is no dict has no fields to lay out, so the value itself becomes the
  // body.
  EXPECT_EQ(body(recurse_output_section("recurse_assembly", Value(3), TXT)), (Lines{"3"}));
}

TEST(RecurseStageSections, EntryParsePlanAndStepFetch) {
  // A missing key and a null value read differently here: `mode` is present but null and prints
  // `None`, while the absent feature name and max level print `?`. A query of two spaces counts as
  // empty.
  const Lines entry = body(recurse_output_section(
      "recurse_pipeline_entry",
      Value::dict({{"mode", Value()}, {"seed_fields", Value::list()}, {"user_query", Value("  ")}}),
      TXT));
  EXPECT_EQ(entry, (Lines{"Feature : ?", "Mode : None", "Max level : ?", "Seed fields : ", "",
                          "Raw inner query (recurse body only):", "    (empty)"}));
  // The traversal dict holds `via_fields` alone, yet the BIND line is still printed with nothing
  // after its colon. The user query is found as a line of its own.
  const Lines with_traversal = body(recurse_output_section(
      "recurse_pipeline_entry",
      Value::dict({{"traversal", Value::dict({{"via_fields", texts({"parent"})}})},
                   {"user_query", Value("RECURSE(x)")},
                   {"raw_query", Value("SELECT a WHILE b")}}),
      MD));
  EXPECT_TRUE(has(with_traversal, "- **VIA**: parent"));
  EXPECT_TRUE(has(with_traversal, "- **BIND**: "));
  EXPECT_TRUE(has(with_traversal, "RECURSE(x)"));
  // The parse section prints `(none)` for an empty reference list as well as for the absent WHILE
  // expression, unlike the entry section, which leaves an empty list blank.
  EXPECT_EQ(
      body(recurse_output_section(
          "recurse_pipeline_parse",
          Value::dict({{"step_refs", Value::list()}, {"prev_refs", texts({"a", "b"})}}), TXT)),
      (Lines{"WHILE expression : (none)", "step[] refs : (none)", "prev[] refs : a, b"}));
  // The plan prints the keys that the record has: a null `while_text` gives `None`, and the fields
  // that are absent give no line.
  EXPECT_EQ(body(recurse_output_section("recurse_traversal_plan",
                                        Value::dict({{"while_text", Value()}}), TXT)),
            (Lines{"while_text : None"}));
  EXPECT_EQ(body(recurse_output_section("recurse_step_fetch_context",
                                        Value::dict({{"step_feature_names", Value::list()}}), TXT)),
            (Lines{"Step columns : ", "local_features source : None", "feature count : None"}));
}

TEST(RecurseStageSections, QuelmAndSqlShownOnceInMarkdown) {
  const Value inner =
      Value::dict({{"quelm_query", Value("SELECT a := 1")}, {"has_while", Value(false)}});
  const Value request = Value::dict({{"quelm_query", Value("SELECT a := 1")},
                                     {"reference", Value("recurse_sql_RESULT")},
                                     {"extra", Value::dict({{"k", texts({"a", "b"})}})}});
  // One context is passed through the markdown calls that follow, so their order matters. The
  // inner section is rendered first, with its result dropped, just to record its Quelm text; the
  // request section then finds the same text and prints a reference in its place.
  SummaryRenderContext md(MD);
  recurse_output_section("recurse_inner_quelm_traversal_body", inner, MD, &md);
  const Lines shown =
      recurse_output_section("recurse_safe_query_traversal_body_request", request, MD, &md);
  EXPECT_TRUE(has(shown, "Quelm: *(see INNER QUELM above)*"));
  // The `extra` dict has no line of that name in markdown, while the plain text rendering below
  // does show its nested content as `k : a, b`.
  EXPECT_FALSE(has(shown, "extra:"));
  // The same request without a context has no record of earlier texts, so no reference can be made
  // even in markdown.
  EXPECT_FALSE(has(recurse_output_section("recurse_safe_query_traversal_body_request", request, MD),
                   "Quelm: *(see INNER QUELM above)*"));
  const Lines plain =
      recurse_output_section("recurse_safe_query_traversal_body_request", request, TXT);
  EXPECT_TRUE(has(plain, "Quelm:"));
  EXPECT_TRUE(has(plain, "k : a, b"));

  // A wrapper strip that changed nothing but layout is one line; the outer wrapper's body is the
  // final body, so the final section refers to it.
  const Lines strip = recurse_output_section(
      "recurse_transform_traversal_body_strip_wrapper",
      Value::dict({{"before", Value("SELECT 1\nFROM t")}, {"after", Value("SELECT 1 FROM t")}}), MD,
      &md);
  // The two texts differ in a newline against a space, which counts as no change. `body` drops the
  // heading, so the comparison also proves that neither SQL text is printed beside the notice.
  EXPECT_EQ(body(strip), (Lines{"Wrapper strip left SQL unchanged *(omitted \u2014 see body "
                                "compile SQL above)*."}));
  // Equal texts under the iterative body's strip do not give this line: the notice points to the
  // body compile SQL, and the record name decides whether it applies.
  EXPECT_FALSE(
      has(recurse_output_section(
              "recurse_transform_iterative_body_strip_wrapper",
              Value::dict({{"before", Value("SELECT 1")}, {"after", Value("SELECT 1")}}), MD, &md),
          "Wrapper strip left SQL unchanged *(omitted \u2014 see body compile SQL "
          "above)*."));
  // This call is made for its effect on `md`: it records the outer wrapper's SQL under the label
  // that the final section refers to below. Without it the final section would have nothing to
  // point at.
  recurse_output_section("recurse_transform_traversal_outer_wrapper",
                         Value::dict({{"main_body", Value("WITH RECURSIVE r AS (SELECT 1) "
                                                          "SELECT * FROM r")}}),
                         MD, &md);
  // The final body has a newline where the wrapper's has a space, so the match shows that SQL is
  // compared without regard to layout.
  const Lines final_section = recurse_output_section(
      "recurse_pipeline_final",
      Value::dict({{"main_body", Value("WITH RECURSIVE r AS (SELECT 1)\nSELECT * FROM r")}}), MD,
      &md);
  EXPECT_EQ(final_section.back(),
            "- **main_body**: *(same SQL as **final registered body** above)*");
  // A transform's SQL key that is no text is shown as a block in both modes.
  const Lines odd = recurse_output_section("recurse_transform_x",
                                           Value::dict({{"query_sql", Value(5)}}), MD, &md);
  EXPECT_EQ(body(odd), (Lines{"query_sql:", "", "```sql", "5", "```", ""}));
}

TEST(RecurseStageSections, GenericFragmentsAndMultiLineEntries) {
  SummaryRenderContext md(MD);
  // The three fields take different paths: a list of texts becomes one SQL fragment with a
  // numbered `-- name[i]` header before each item, and a text with a line break is kept off the
  // one-line bullet form.
  const Value record = Value::dict(
      {{"parts", texts({"a\nb", "c"})}, {"null_casts", texts({"x"})}, {"note", Value("l1\nl2")}});
  const Lines lines = body(recurse_output_section("recurse_other", record, MD, &md));
  EXPECT_TRUE(has(lines, "-- parts[1]\na\nb\n-- parts[2]\nc"));
  EXPECT_TRUE(has(lines, "-- null_casts[1]\nx"));
  // Both fragments were printed, but the context knows just `null_casts`. The `parts` fragment was
  // not recorded, so a later section with the same text would print it again in full.
  EXPECT_EQ(md.sql_reference("-- null_casts[1]\nx"), "null_casts");
  EXPECT_FALSE(md.sql_reference("-- parts[1]\na\nb\n-- parts[2]\nc").has_value());
  EXPECT_FALSE(has(lines, "- **note**: l1\nl2"));
}

TEST(RecursePipelineSummary, DocumentOfOneFeature) {
  // The nested RESULT namespace is an empty dict and still has to be listed among the debug
  // namespaces, since the listing goes by the namespace key and not by its content.
  const Value output = Value::dict(
      {{"metadata", Value::dict()},
       {"default.default",
        Value::dict({{"recurse_pipeline_entry",
                      Value::dict({{"feature_name", Value("R")}, {"mode", Value("TRAVERSAL")}})},
                     {"recurse_pipeline_index", texts({"recurse_pipeline_entry"})}})},
       {"default.default.recurse_sql_RESULT", Value::dict()}});
  // The mapping links `namespace.record` to the artifact's number. The generators return an
  // optional, and the last check shows that an empty mapping yields no document even though the
  // records are there.
  const std::map<std::string, std::string> mapping{
      {"default.default.recurse_pipeline_entry", "001"},
      {"default.default.recurse_pipeline_index", "002"}};
  const std::string md =
      *generate_recurse_pipeline_summary_formatted_md(output, mapping, "default.default");
  EXPECT_TRUE(md.starts_with("# RECURSE Pipeline Summary\n\n- **Namespace**: `default.default`\n"
                             "- **Feature**: R\n- **Mode**: TRAVERSAL\n\n\n# Debug Namespaces\n\n"
                             "Each nested `safe_query_tv_helper` run creates its own dump folder."))
      << md;
  // The index comes ahead of the entry in the document, although the entry is recorded first and
  // has the lower number in the mapping.
  EXPECT_LT(md.find("Expected artifact order:"), md.find("## ENTRY"));
  EXPECT_NE(md.find("- `default.default.recurse_sql_RESULT` \u2192 RECURSE body compile"),
            std::string::npos);
  const std::string txt =
      *generate_recurse_pipeline_summary_txt(output, mapping, "default.default");
  // Plain text opens with a blank line before its rule of `=` and closes with exactly one line
  // break.
  EXPECT_TRUE(txt.starts_with("\n=") && txt.ends_with("\n") && !txt.ends_with("\n\n"));
  EXPECT_FALSE(generate_recurse_pipeline_summary_txt(output, {}, "default.default").has_value());
}

} // namespace
} // namespace tarnvale::shared
