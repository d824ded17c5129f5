// The RELATED pipeline summary's sections and documents, on records shaped as the RELATED stage
// records them.
#include "shared/summaries/related_pipeline_summary.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnvale::shared {
namespace {

using value::Value;
using Lines = SummaryLines;
constexpr auto TXT = SummaryRenderMode::PLAIN_TXT;
constexpr auto MD = SummaryRenderMode::FORMATTED_MD;

// Without an internal name the key is left out rather than set to null, so the sections can be
// tested for leaving out the `(internal: ...)` part.
Value ref(const char* display, const char* internal = nullptr) {
  Value r = Value::dict({{"display", Value(display)}});
  if (internal)
    r.as_dict().set(Value("internal"), Value(internal));
  return r;
}

// `n` must not exceed the number of lines, as nothing checks it. The cast makes the iterator
// offset signed.
Lines tail(const Lines& lines, std::size_t n) {
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
}

bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(RelatedStageSections, TitlesAndStageBodies) {
  // A suffix after the record name tells features apart. The entry keeps its title with an
  // eight-character suffix, and the index keeps its title with `_extra`, but `_x` on an entry is
  // not accepted: the raw name comes back, without the feature.
  EXPECT_EQ(related_stage_title("related_pipeline_entry_9q8w7e6r", "R"),
            "ENTRY \u2014 RELATED feature and parameters \u2014 `R`");
  EXPECT_EQ(related_stage_title("related_pipeline_index_extra", "R"),
            "PIPELINE INDEX \u2014 artifact order for this feature \u2014 `R`");
  EXPECT_EQ(related_stage_title("related_pipeline_entry_x", "R"), "related_pipeline_entry_x");
  // An unknown record still gets a heading made of its own name, and an empty SQL text adds
  // nothing beneath it.
  EXPECT_EQ(related_output_section("related_other", Value::dict({{"sub_SQL", Value("")}}), TXT,
                                   nullptr, "R"),
            (Lines{"", "### related_other", ""}));
  EXPECT_EQ(related_output_section("related_assembly", Value::list(), TXT),
            (Lines{"", "### ASSEMBLY \u2014 sub-CTE + outer SELECT / LEFT JOIN", "", "[]"}));
  // The record lacks a mode, which reads as `?`. `base` has a display name alone, while `add` also
  // has an internal one, so the second bullet alone carries the internal name in parentheses.
  const Lines entry =
      related_output_section("related_pipeline_entry",
                             Value::dict({{"feature_name", Value("R")},
                                          {"base", ref("ORDERS")},
                                          {"add", ref("TOTAL", "UNNAMED_FEATURE_X")},
                                          {"user_query", Value("RELATED(total)")}}),
                             MD);
  EXPECT_EQ(
      tail(entry, 9),
      (Lines{"- **Mode**: ?", "- **Base (parent FK)**: `ORDERS`",
             "- **Add (child feature)**: `TOTAL` (internal: `UNNAMED_FEATURE_X`)", "",
             "User query (outer RELATED expression):", "", "```quelm", "RELATED(total)", "```"}));
  // The resolve section prints `None` for the missing feature name, where the entry section prints
  // `?` for its missing mode. The GROUP BY key is taken from the display name of its dict.
  const Lines resolve = related_output_section(
      "related_pipeline_resolve",
      Value::dict({{"is_aggregation", Value(true)}, {"groupby_key", ref("K")}}), TXT);
  EXPECT_EQ(tail(resolve, 3),
            (Lines{"Feature : None", "Aggregation path : True", "GROUP BY key (aggregation) : K"}));
  // Node names are joined with commas, and the absent feature count still keeps its line, as
  // `None`.
  const Lines request = related_output_section(
      "related_fetch_sql_request",
      Value::dict({{"final_nodes", Value::list({Value("A"), Value("B")})}}), TXT);
  EXPECT_EQ(tail(request, 2), (Lines{"final_nodes : A, B", "inner_feature_count : None"}));
  // The legacy response is the result without its terminal CTE line.
  const Value result = Value::dict({{"reference", Value("related_lookup")},
                                    {"terminal_cte", Value("T")},
                                    {"query_sql", Value("SELECT 1 AS k")}});
  EXPECT_TRUE(has(related_output_section("related_fetch_sql_query_result", result, TXT),
                  "terminal_cte : T"));
  const Lines response = related_output_section("related_fetch_sql_response", result, TXT);
  EXPECT_FALSE(has(response, "terminal_cte : T"));
  EXPECT_EQ(tail(response, 2), (Lines{"query_sql:", "    SELECT 1 AS k"}));
  EXPECT_EQ(
      related_output_section("related_pipeline_final", Value::dict({{"sub_name", Value("s")}}), TXT)
          .back(),
      "Sub placeholder : None");
}

TEST(RelatedStageSections, AssemblyRefersToSqlShownEarlierInTheDocument) {
  // The query result is rendered first so that `md` holds its SQL under the label `fetch_sql_query
  // (related_lookup)`. The assembly section can refer back to it just because both calls share
  // this context.
  SummaryRenderContext md(MD);
  const Value result = Value::dict(
      {{"reference", Value("related_lookup")}, {"query_sql", Value("SELECT k, v FROM t")}});
  related_output_section("related_fetch_sql_query_result", result, MD, &md);
  // `sub_body` is the recorded query with other line breaks, so it has to match regardless of
  // layout. The indent is 0 to show that zero counts as a value and gets its line, and the empty
  // main body reads as `(empty)`.
  const Value assembly = Value::dict({{"sub_name", Value("sub")},
                                      {"sub_body", Value("SELECT k,\n  v FROM t")},
                                      {"sub_body_cte_indent", Value(0)},
                                      {"join_on", Value("k = k")},
                                      {"main_body", Value("")}});
  EXPECT_EQ(tail(related_output_section("related_assembly", assembly, MD, &md), 5),
            (Lines{"- **sub_body_cte_indent**: 0", "- **LEFT JOIN ON**: k = k", "",
                   "Sub-CTE `sub` body: *(same SQL as **fetch_sql_query (related_lookup)** above)*",
                   "(empty)"}));
  // In plain text every SQL text is shown in full.
  SummaryRenderContext txt(TXT);
  related_output_section("related_fetch_sql_query_result", result, TXT, &txt);
  // The whole line has to end at the colon. A reference would follow the colon on the same line,
  // so finding this entry shows that none was made although `txt` had seen the SQL.
  EXPECT_TRUE(
      has(related_output_section("related_assembly", assembly, TXT, &txt), "Sub-CTE `sub` body:"));
  // Here `join_on` is a dict and not a text, so display and internal name have a line each. The
  // missing display name leaves its line blank, and the absent indent leaves no line at all.
  const Lines no_display = related_output_section(
      "related_assembly", Value::dict({{"join_on", Value::dict({{"internal", Value("X")}})}}), TXT);
  EXPECT_TRUE(has(no_display, "LEFT JOIN ON : "));
  EXPECT_TRUE(has(no_display, "LEFT JOIN ON (internal) : X"));
  EXPECT_FALSE(has(no_display, "sub_body_cte_indent : None"));
}

TEST(RelatedPipelineSummary, DocumentsUseTheRelatedLiterals) {
  // Three entry records share one namespace: the plain RELATED name, the same name with a suffix,
  // and an EXTEND one. The first two make the count of 2, and the EXTEND record must leave no
  // trace even though it is in the mapping.
  const Value output = Value::dict(
      {{"metadata", Value::dict()},
       {"default.default",
        Value::dict(
            {{"related_pipeline_entry", Value::dict({{"feature_name", Value("R1")}})},
             {"related_pipeline_entry_1a2b3c4d", Value::dict({{"feature_name", Value("R2")}})},
             {"extend_pipeline_entry", Value::dict({{"feature_name", Value("E")}})}})},
       {"default.default.related_lookup", Value::dict()}});
  const std::map<std::string, std::string> mapping{
      {"default.default.related_pipeline_entry", "001"},
      {"default.default.related_pipeline_entry_1a2b3c4d", "002"},
      {"default.default.extend_pipeline_entry", "003"}};
  const std::string md =
      *generate_related_pipeline_summary_formatted_md(output, mapping, "default.default");
  EXPECT_TRUE(md.starts_with("# RELATED Pipeline Summary\n"));
  EXPECT_NE(md.find("- **RELATED features in this query**: 2\n  - `R1`\n  - `R2`\n"),
            std::string::npos);
  EXPECT_NE(md.find("- `default.default.related_lookup` \u2192 RELATED lookup inner query"),
            std::string::npos);
  EXPECT_NE(md.find("\n# RELATED feature `R2`\n"), std::string::npos);
  EXPECT_EQ(md.find("EXTEND"), std::string::npos);
  const std::string txt =
      *generate_related_pipeline_summary_txt(output, mapping, "default.default");
  EXPECT_NE(txt.find("RELATED FEATURE R2\n"), std::string::npos);
  // `default` begins the mapping's keys but is no namespace in the output. A prefix is not enough,
  // so no document results.
  EXPECT_FALSE(generate_related_pipeline_summary_txt(output, mapping, "default").has_value());
}

} // namespace
} // namespace tarnvale::shared
