/*
 * Gathers a request's recorded outputs into one set of template values and renders them as
 * markdown text. generate_story_md reads the header values from the request's own outputs, then
 * goes through the namespaces for the first usable SQL, the artifact lines and the links, and
 * hands the lot to the template. The compiled template is the only thing built at run time and
 * kept between calls. An empty artifact list, SQL snippet or exception text makes the matching
 * template section disappear.
 */
#include "shared/summaries/story.h"

#include <algorithm>
#include <array>

#include "shared/debug/output_store.h"
#include "shared/debug/paths.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

namespace {

// Counted in decoded characters, not bytes; the truncation marker comes on top of it.
constexpr std::size_t kSqlSnippetLimit = 1200;
constexpr std::size_t kArtifactIndexLimit = 40;

// Ties a summary file to the output key whose presence earns it a link.
struct TemporalSummaryKey {
  std::string_view file_name;
  std::string_view output_key;
};
// The order of the rows is the order of the links in the story.
constexpr std::array<TemporalSummaryKey, 4> temporal_summary_keys = {{
    {"_mutation_log.md", "feature_mutations"},
    {"_inference_rounds.md", "inference_rounds"},
    {"_closure_evolution.md", "closure_evolution"},
    {"_final_nodes_log.md", "final_nodes_changes"},
}};

// The template lines are joined with line feeds; the text ends after the last tag.
constexpr std::array<std::string_view, 46> kStoryTemplateLines = {
    "# Debug story",
    "",
    "- **Request log**: `{{ request_dir_label }}`",
    "- **Status**: {{ status }}",
    "- **Request kind**: {{ request_kind }}",
    "- **Execution id**: `{{ execution_id }}`",
    "- **Elapsed (s)**: {{ timing }}",
    "",
    "## Query",
    "",
    "```quelm",
    "{{ query_text }}",
    "```",
    "",
    "## Where to read first",
    "",
    "{% if is_explain %}1. `_compile_tree.md` \u2014 namespace nesting",
    "2. `NNN-NNN.explain/_summary.md` \u2014 EXPLAIN graph and incremental plan",
    "{% else %}1. `_compile_tree.md` \u2014 namespace nesting",
    "2. `NNN-NNN.rewrites/_summary.md` \u2014 rewrite diffs (orchestrator)",
    "3. `nested/NNN-NNN.<namespace>/NNN-NNN.rewrites/_summary.md` \u2014 per-scope rewrite diffs",
    "4. Pipeline summaries (`extend` / `related` / `recurse`) under nested scope dirs",
    "5. Temporal summaries: `_mutation_log.md`, `_inference_rounds.md`, `_closure_evolution.md`",
    "{% endif %}",
    "",
    "## Summary index",
    "",
    "{% for link in summary_links %}{{ link }}",
    "{% endfor %}",
    "{% if artifact_index %}",
    "## Artifact index (debug)",
    "",
    "{% for line in artifact_index %}{{ line }}",
    "{% endfor %}{% endif %}{% if sql_snippet %}",
    "## Final SQL (first scope with query_sql)",
    "",
    "```sql",
    "{{ sql_snippet }}",
    "```",
    "{% endif %}{% if exception %}",
    "## Exception",
    "",
    "```",
    "{{ exception }}",
    "```",
    "{% endif %}",
};

// The separator goes before each line but the first, so n lines get n - 1 line feeds and none
// trails the closing tag.
std::string story_template() {
  std::string out;
  for (std::size_t i = 0; i < kStoryTemplateLines.size(); ++i) {
    if (i)
      out += "\n";
    out += kStoryTemplateLines[i];
  }
  return out;
}

// Compiled on the first call and reused after that; the language initialises a local static once
// even when several threads arrive together.
const TemplateCompiled& compiled_story() {
  static const TemplateCompiled compiled(story_template());
  return compiled;
}

// Moves both ends inward past ASCII blanks. For a blank, "a", a blank and a line feed, b stops at
// 1 and e at 2, leaving "a"; text of blanks alone gives an empty string because b meets e.
std::string strip(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t b = 0, e = text.size();
  while (b < e && space(text[b]))
    ++b;
  while (e > b && space(text[e - 1]))
    --e;
  return std::string(text.substr(b, e - b));
}

// The namespaces of the output data in their order, "metadata" and non-dicts left out.
std::vector<std::pair<std::string, Value>> namespaces_of(const Value& output_dict) {
  std::vector<std::pair<std::string, Value>> out;
  for (auto entries = output_dict.as_dict().entries(); const auto& [k, v] : entries)
    if (k != Value("metadata") && v.is_dict())
      out.emplace_back(k.str(), v);
  return out;
}

// The fallback stands in for a missing key only. A key that is present with none returns none, so
// callers that need a usable value test truthy() or the type as well.
Value get(const Value& space, std::string_view key, Value fallback = Value()) {
  const Value* v = space.as_dict().find(key);
  return v ? *v : fallback;
}

// Decodes first so that the cut falls between characters and never inside a multi-byte sequence.
// Text of exactly the limit comes back unchanged; with a limit of 1200, text of 1201 characters
// keeps its first 1200 and gains the marker, so the result is longer than the limit.
std::string cut_characters(const std::string& text, std::size_t limit, std::string_view marker) {
  std::vector<char32_t> cps = value::decode_utf8(text);
  if (cps.size() <= limit)
    return text;
  return value::encode_utf8(std::u32string(cps.begin(), cps.begin() + limit)) + std::string(marker);
}

} // namespace

std::string generate_story_md(const Value& output_dict, const std::string& request_dir_label) {
  // The request's own outputs, wherever its reference filed them.
  const Value def = request_outputs(output_dict);

  // A. Header values.
  Value query = get(def, "query_text");
  // The query has two sources: the recorded text, then the "query" entry of the global properties.
  // When both are empty the rendering step puts "(not captured)" in its place.
  std::string query_text = query.truthy() ? query.str() : "";
  if (query_text.empty())
    if (Value props = get(def, "used_global_properties"); props.is_dict())
      query_text = props.as_dict().get(Value("query"), Value("")).str();
  Value timing = get(def, "total_time_in_seconds", Value("?"));
  Value execution_id = get(def, "execution_id", Value("?"));
  Value exception = get(def, "exception_traceback");
  Value request_kind = get(def, "request_kind", Value("select"));
  const auto spaces = namespaces_of(output_dict);

  // B. The first SQL.
  std::string sql_snippet;
  // The first namespace in dict order with SQL that is more than blanks wins; the rest are not
  // looked at.
  for (const auto& [ns, space] : spaces) {
    Value sql = get(space, "query_sql");
    if (!sql.is_str() || strip(sql.as_str()).empty())
      continue;
    // SQL from any scope but "default" is labelled with a leading SQL comment, so "SELECT 1" of
    // scope "a" becomes "-- scope: a" and the statement on the next line. The label is added
    // before the cut and counts towards the character limit.
    sql_snippet =
        ns == "default" ? strip(sql.as_str()) : "-- scope: " + ns + "\n" + strip(sql.as_str());
    break;
  }
  sql_snippet = cut_characters(sql_snippet, kSqlSnippetLimit, "\n-- ... (truncated)");

  // C. Artifact index.
  Value::List artifact_lines;
  for (auto records = iter_artifact_meta(output_dict); const Value& record : records) {
    const value::DictData& r = record.as_dict();
    // Artifacts meant for the client response are left out of the debug index.
    if (r.get(Value("for_client_response")).truthy())
      continue;
    Value description = r.get(Value("description"));
    if (!description.truthy())
      description = r.get(Value("key"));
    artifact_lines.emplace_back("- `" + r.get(Value("namespace")).str() + "." +
                                r.get(Value("key")).str() + "` (" + r.get(Value("stage")).str() +
                                ", " + r.get(Value("level")).str() + "): " + description.str());
  }
  // Cut after the filtering, so skipped records do not use up any of the 40 places.
  if (artifact_lines.size() > kArtifactIndexLimit)
    artifact_lines.resize(kArtifactIndexLimit);

  // D. Summary links.
  const bool is_explain =
      is_explain_request(output_dict) || get(def, "request_kind") == Value("explain");
  Value::List links;
  links.emplace_back(is_explain ? "- Root: `NNN-NNN.explain/_summary.md`"
                                : "- Root: `NNN-NNN.rewrites/_summary.md`, `NNN-NNN.inference/` "
                                  "(when present)");
  // Tests that the key exists, not that its list has entries. write_temporal_summaries decides by
  // key presence too, and writes a file even for an empty list.
  for (const auto& row : temporal_summary_keys)
    if (def.as_dict().contains(Value(row.output_key)))
      links.emplace_back("- Root temporal: `" + std::string(row.file_name) + "`");
  for (const auto& [ns, space] : spaces) {
    // The first namespace that carries a diagnostic ends the search, which keeps the same link
    // from being repeated for each scope.
    if (space.as_dict().contains(Value("input_left_unrewritten_diagnostic"))) {
      links.emplace_back("- Diagnostic: `_input_left_unrewritten_diagnostic.md`");
      break;
    }
    if (space.as_dict().contains(Value("registry_feature_missing_diagnostic"))) {
      links.emplace_back("- Diagnostic: `_registry_feature_missing_diagnostic.md`");
      break;
    }
  }
  if (get(def, "orchestrator_closure_init").truthy())
    links.emplace_back("- Setup: `_orchestrator_closure_init.md` (orchestrator closure seeds)");
  // One link is enough however many scopes recorded a trace, hence the break; an empty trace does
  // not count.
  for (const auto& [ns, space] : spaces)
    if (get(space, "feature_fetch__trace").truthy()) {
      links.emplace_back("- Trace: `_feature_fetch_trace.md` (H8b load requests)");
      break;
    }
  for (const auto& [ns, space] : spaces)
    if (get(space, "external_function_rewrite__skips").truthy()) {
      links.emplace_back("- Diagnostic: `_external_function_rewrite_skips.md` (H7)");
      break;
    }
  std::vector<std::string> nested;
  for (const Value& k : output_dict.as_dict().keys())
    if (k != Value("metadata") && k != Value("default"))
      nested.push_back(k.str());
  // Sorted by name so the links do not depend on the order in which the namespaces were recorded.
  // The label shows the raw name, while the path uses its encoded form.
  std::sort(nested.begin(), nested.end());
  for (const auto& ns : nested)
    links.emplace_back("- Nested `" + ns + "`: `nested/NNN-NNN." + encoded_path_component(ns) +
                       "/NNN-NNN.rewrites/_summary.md`");

  // E. Rendering.
  return compiled_story().render({
      {"request_dir_label", Value(request_dir_label)},
      {"status", Value(exception.truthy() ? "failed" : "success")},
      {"request_kind", request_kind},
      {"execution_id", execution_id},
      {"timing", timing},
      {"query_text", Value(query_text.empty() ? "(not captured)" : query_text)},
      {"summary_links", Value::list(std::move(links))},
      {"artifact_index", Value::list(std::move(artifact_lines))},
      {"sql_snippet", Value(sql_snippet)},
      {"exception", Value(exception.truthy() ? exception.str() : "")},
      {"is_explain", Value(is_explain)},
  });
}

} // namespace tarnvale::shared
