/*
 * Turns the recorded pipeline steps of a namespace's EXTEND or RELATED features into a plain-text
 * or markdown summary. The generate functions pass a PipelineKind and a section function to
 * pipeline_summary_document, which collects and groups the rows and writes the header, and
 * feature_pipeline_sections then calls the section function once per stage. That function chooses
 * a renderer by the beginning of the output name. One SummaryRenderContext runs through all
 * sections of a document, so a SQL body it already knows can be replaced by a reference, which
 * makes the order of sections part of the result.
 */
#include "shared/summaries/extend_pipeline_summary.h"
#include "shared/summaries/related_pipeline_summary.h"

#include <set>
#include <utility>
#include <vector>

#include "shared/exceptions.h"

namespace tarnvale::shared {

using value::Value;

namespace {

// Tested as a beginning by both the title lookup and the section dispatch, so a key with a suffix
// still counts as the index.
constexpr const char* kIndex = "extend_pipeline_index";

struct Stage {
  // Compared for equality with the key after pipeline_artifact_base, so a name with a suffix would
  // not match.
  const char* name;
  // Printed as it stands, followed by the feature name when there is one.
  const char* title;
};
// In pipeline order; the index is matched by prefix, the others by the key without its suffix.
constexpr Stage kStages[] = {
    {"extend_pipeline_entry", "ENTRY \u2014 EXTEND feature and parameters"},
    {"extend_pipeline_resolve", "RESOLVE \u2014 aggregation path and binding pairs"},
    {"extend_inner_context", "INNER CONTEXT \u2014 local_features before fetch_sql_query"},
    {"extend_fetch_sql_query_call", "fetch_sql_query() CALL \u2014 all arguments"},
    {"extend_fetch_sql_query_result", "fetch_sql_query() RESULT \u2014 SQL and schema"},
    {"extend_assembly", "ASSEMBLY \u2014 sub-CTEs + outer SELECT / JOIN"},
    {"extend_pipeline_final", "FINAL \u2014 registered CTE placeholders"},
};
// Kept apart from the stage tables because both pipeline kinds share it and the index is matched
// by prefix.
constexpr const char* kIndexTitle = "PIPELINE INDEX \u2014 artifact order for this feature";

// An entry of the record, or `fallback` when the key is absent.
Value entry_or(const Value& record, std::string_view key, Value fallback) {
  // The fallback stands in only for an absent key; a key stored with none gives none back. Callers
  // check that the record is a dict before they come here.
  const Value* found = record.as_dict().find(key);
  return found ? *found : std::move(fallback);
}
// Gives an empty Value for an absent key, so most renderers test the result with summary_filled
// before they print an optional row.
Value entry(const Value& record, std::string_view key) {
  return entry_or(record, key, Value());
}
// The printed form of a filled entry, else the empty text.
std::string filled_text(const Value& record, std::string_view key) {
  const Value v = entry(record, key);
  return summary_filled(v) ? summary_printed(v) : std::string();
}

// Trims spaces and the control characters from tab to carriage return, independent of locale. For
// " \n a b\t" the begin index stops at 3 and the end index at 6, which leaves "a b"; a text of
// blanks only ends with both indexes equal and gives the empty text.
std::string strip(const std::string& s) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b]))
    ++b;
  while (e > b && blank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// Guards each loop over a recorded list: a value of another shape raises instead of being skipped.
// The result is a reference to the items of v, so callers hold the list in a named value for as
// long as they loop.
const std::vector<Value>& walk(const Value& v, const char* what) {
  if (!v.is_sequence())
    throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                               std::string("The ") + what +
                                   " of a pipeline record is not a list: " + v.repr());
  return v.items();
}

void meta(SummaryLines& out, const std::string& label, const Value& v, SummaryRenderMode mode) {
  out.push_back(summary_meta_line(label, v, mode));
}
// For text that is already composed, such as joined feature references. Wrapping it in a Value
// gives it the same line format as recorded values.
void meta_text(SummaryLines& out, const std::string& label, const std::string& v,
               SummaryRenderMode mode) {
  out.push_back(summary_meta_line(label, Value(v), mode));
}

// Used in headings and labels; any kind other than EXTEND and RELATED falls through to the last
// word.
std::string upper_word(PipelineKind kind) {
  return kind == PipelineKind::EXTEND    ? "EXTEND"
         : kind == PipelineKind::RELATED ? "RELATED"
                                         : "RECURSE";
}

// Serves both pipeline kinds; the kind changes only the wording of the list heading. An absent
// stage list leaves the heading without bullets, while a value that is not a list raises in walk.
void render_index(SummaryLines& out, const Value& v, SummaryRenderMode mode, PipelineKind kind) {
  meta(out, "Feature", entry_or(v, "feature_name", Value("?")), mode);
  meta(out, "Mode", entry_or(v, "mode", Value("?")), mode);
  out.push_back("Expected artifact order for this " + upper_word(kind) + " feature:");
  const Value stages = entry_or(v, "stages_in_order", Value::list());
  const std::string bullet = mode == SummaryRenderMode::FORMATTED_MD ? "- " : "    - ";
  for (const Value& stage : walk(stages, "stage list"))
    out.push_back(bullet + summary_printed(stage));
}

// The name and mode rows are printed for every record, with "?" for an absent key. The rows after
// them appear only when their entry is filled, so a short record gives a short section.
void render_entry(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature being built", entry_or(v, "feature_name", Value("?")), mode);
  meta(out, "Mode", entry_or(v, "mode", Value("?")), mode);
  if (const Value base = entry(v, "base"); summary_filled(base))
    meta_text(out, "Base row / array", summary_feature_ref(base, mode), mode);
  if (const Value added = entry(v, "features_added"); summary_filled(added))
    meta_text(out, "Features added", summary_feature_ref_list(added, mode), mode);
  if (const Value pairs = entry(v, "binding_pairs"); summary_filled(pairs))
    meta_text(out, "VIA BIND TO pairs", extend_binding_pairs(pairs, mode), mode);
  if (const Value passed = entry(v, "features_non_affected"); summary_filled(passed))
    meta_text(out, "Pass-through columns", summary_feature_ref_list(passed, mode), mode);
  // These rows carry the record's own key as their label.
  for (const char* key : {"unique_id_col", "ordinality_col"})
    if (const Value col = entry(v, key); summary_filled(col))
      meta(out, key, col, mode);
  // Stripping before the test makes a query of blanks count as no query, so no heading is left
  // without a body.
  const std::string query = strip(filled_text(v, "user_query"));
  if (query.empty())
    return;
  append_lines(out, {"", "User query (outer EXTEND expression):"});
  // Markdown output gets its fence here; plain text leaves the layout of the block to
  // summary_query_block.
  if (mode == SummaryRenderMode::FORMATTED_MD)
    append_lines(out, {"", "```quelm", query, "```"});
  else
    append_lines(out, summary_query_block(query, mode));
}

// The first three rows are printed even when the record lacks the key; the two binding rows appear
// only when filled.
void render_resolve(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Aggregation path", entry(v, "has_aggregation"), mode);
  meta(out, "Mode", entry(v, "mode"), mode);
  if (const Value pairs = entry(v, "binding_pairs"); summary_filled(pairs))
    meta_text(out, "Binding pairs", extend_binding_pairs(pairs, mode), mode);
  if (const Value internal = entry(v, "features_with_internal_bindings"); summary_filled(internal))
    meta_text(out, "Internal bindings (excluded from outer FOR)",
              summary_feature_ref_list(internal, mode), mode);
}

// Shared by the EXTEND and RELATED section functions, which record this step with the same keys.
// It takes the context because an overwrite query is rendered as SQL and so becomes part of what
// the document has already shown.
void render_inner_context(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                          SummaryRenderContext& context) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Mode", entry(v, "mode"), mode);
  meta(out, "Inner feature count", entry(v, "inner_feature_count"), mode);
  // Pairs of record key and label for lists that are left out when unfilled. A new optional list
  // needs only a new pair here, and the order of the pairs is the order of the rows.
  const std::pair<const char*, const char*> optional_lists[] = {
      {"inner_feature_keys", "Inner scope features (passed to fetch_sql_query)"},
      {"inner_unnamed_keys", "Inner UNNAMED features"},
      {"dependency_slice_keys", "From extend_deps slice"},
      {"overwrite_keys", "From SQL_OVERWRITE / INPUT stubs"},
  };
  for (const auto& [key, label] : optional_lists)
    if (const Value refs = entry(v, key); summary_filled(refs))
      meta_text(out, label, summary_feature_ref_list(refs, mode), mode);
  // Unlike the lists above, these two rows are printed without a filled test, so
  // summary_feature_ref_list also receives absent entries.
  meta_text(out, "Features to bind", summary_feature_ref_list(entry(v, "features_to_bind"), mode),
            mode);
  meta_text(out, "Inner SELECT nodes", summary_feature_ref_list(entry(v, "final_nodes"), mode),
            mode);
  if (const Value steps = entry(v, "supplement_steps"); summary_filled(steps)) {
    std::string joined;
    for (const Value& step : walk(steps, "supplement steps")) {
      // A step is joined as it is, so anything but a text raises rather than being printed in some
      // other form.
      if (!step.is_str())
        throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                                   "A supplement step of a pipeline record is not a text: " +
                                       step.repr());
      // The separator depends on the text collected so far, not on the position: "a", "b" gives
      // "a, b", and an empty first step followed by "a" gives just "a".
      joined += (joined.empty() ? "" : ", ") + step.as_str();
    }
    meta_text(out, "Supplement steps applied", joined, mode);
  }
  // A query of blanks only is dropped together with its heading.
  const std::string overwrite = strip(filled_text(v, "overwrite_query"));
  if (!overwrite.empty()) {
    append_lines(out, {"", "SQL_OVERWRITE query:"});
    append_lines(out, context.render_sql("SQL_OVERWRITE", overwrite, "SQL_OVERWRITE:"));
  }
}

// Shared by both pipeline kinds. Most rows are printed whether or not the record holds the key, so
// the section shows the arguments in the same order for each call; only the attributes and the
// catalog are conditional.
void render_fetch_call(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  for (const char* key : {"reference", "language"})
    meta(out, key, entry(v, key), mode);
  const Value options = entry(v, "options");
  // Unfilled options are shown as an empty list, not as a missing value.
  meta(out, "options", summary_filled(options) ? options : Value::list(), mode);
  for (const char* key : {"debug_mode", "cte_layout"})
    meta(out, key, entry(v, key), mode);
  meta_text(out, "features_non_affected",
            summary_feature_ref_list(entry(v, "features_non_affected"), mode), mode);
  if (const Value attributes = entry(v, "query_attributes"); summary_filled(attributes)) {
    append_lines(out, {"", "query_attributes:"});
    append_lines(out, summary_query_attributes(attributes, mode));
  }
  // An unfilled entry becomes an empty dict so that the lookups below work on it; the
  // feature_count row is then still printed. A filled value that is not a dict raises.
  Value specific = entry(v, "local_features_specific");
  if (!summary_filled(specific))
    specific = Value::dict();
  if (!specific.is_dict())
    throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                               "local_features_specific of a pipeline record is not a dict: " +
                                   specific.repr());
  meta(out, "local_features_specific.feature_count", entry(specific, "feature_count"), mode);
  if (const Value catalog = entry(specific, "catalog"); summary_filled(catalog)) {
    append_lines(out, {"", "local_features_specific.catalog:"});
    append_lines(out, summary_catalog(catalog, mode));
  }
}

// Used for the result step of both kinds and for the RELATED response step, which passes false for
// with_terminal and so never shows a terminal_cte row, even if one was recorded.
void render_fetch_result(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                         SummaryRenderContext& context, bool with_terminal = true) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "reference", entry(v, "reference"), mode);
  if (const Value terminal = entry(v, "terminal_cte"); with_terminal && summary_filled(terminal))
    meta(out, "terminal_cte", terminal, mode);
  // This heading is printed without a filled test, while query_inputs gets its heading only
  // together with rows.
  out.push_back("query_outputs:");
  append_lines(out, summary_io_rows(entry(v, "query_outputs"), mode));
  if (const Value inputs = entry(v, "query_inputs"); summary_filled(inputs)) {
    append_lines(out, {"", "query_inputs:"});
    append_lines(out, summary_io_rows(inputs, mode));
  }
  // The reference becomes part of the label handed to the context: a reference "r1" gives
  // "fetch_sql_query (r1)", an unfilled one gives "fetch_sql_query (inner)".
  const std::string reference = filled_text(v, "reference");
  append_lines(
      out, context.render_sql("fetch_sql_query (" + (reference.empty() ? "inner" : reference) + ")",
                              filled_text(v, "query_sql"), "query_sql:"));
}

// The "?" covers an absent name only; a stored value is printed whatever it is.
std::string sub_cte_name(const Value& record) {
  return summary_printed(entry_or(record, "sub_name", Value("?")));
}

// Prints the sub-CTE bodies before the outer body. Both go through the shared context, so a body
// it already knows from an earlier section is shown as a reference instead of being printed again.
void render_assembly(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                     SummaryRenderContext& context) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Mode", entry(v, "mode"), mode);
  meta(out, "Main placeholder", entry(v, "main_placeholder"), mode);
  if (const Value column = entry(v, "output_column"); summary_filled(column))
    meta_text(out, "Output column", summary_feature_ref(column, mode), mode);
  // The join condition comes either as a dict with a display text and an optional internal form,
  // or as a plain value. An empty dict still takes the first branch and prints the row with an
  // empty text, whereas an unfilled plain value prints no row.
  const Value join_on = entry(v, "join_on");
  if (join_on.is_dict()) {
    meta(out, "LEFT JOIN ON", entry_or(join_on, "display", Value("")), mode);
    if (const Value internal = entry(join_on, "internal"); summary_filled(internal))
      meta(out, "LEFT JOIN ON (internal)", internal, mode);
  } else if (summary_filled(join_on)) {
    meta(out, "LEFT JOIN ON", join_on, mode);
  }
  const Value subs = entry(v, "sub_ctes");
  // An unfilled entry counts as an empty list; only a filled value that is not a list makes walk
  // raise.
  const Value sub_list = summary_filled(subs) ? subs : Value::list();
  for (const Value& sub : walk(sub_list, "sub-CTE list")) {
    // Single entries of the wrong shape are skipped, in contrast to a list of the wrong shape.
    if (!sub.is_dict())
      continue;
    const std::string name = sub_cte_name(sub);
    const std::string body = filled_text(sub, "sub_body");
    // An empty body is not looked up and goes straight to render_sql below. A known body ends this
    // sub-CTE with one reference line, and the loop moves on to the next.
    if (!body.empty())
      if (const auto role = context.sql_reference(body); role && !role->empty()) {
        append_lines(out, {"", "Sub-CTE `" + name + "` body: " + same_sql_reference(*role)});
        continue;
      }
    append_lines(out, context.render_sql("sub-CTE body", body, "Sub-CTE `" + name + "` body:"));
  }
  append_lines(out, context.render_sql("outer SELECT / JOIN", filled_text(v, "main_body"),
                                       "Outer stage body:"));
}

// Prints no SQL and so needs no context: the rows name the placeholders, with one row for each
// sub-CTE that is a dict.
void render_final(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Mode", entry(v, "mode"), mode);
  meta(out, "Layer", entry(v, "layer"), mode);
  meta(out, "CTE prefix", entry(v, "cte_prefix"), mode);
  const Value subs = entry(v, "sub_ctes");
  const Value sub_list = summary_filled(subs) ? subs : Value::list();
  for (const Value& sub : walk(sub_list, "sub-CTE list"))
    if (sub.is_dict())
      meta(out, "Sub-CTE `" + sub_cte_name(sub) + "`", entry(sub, "sub_placeholder"), mode);
  meta(out, "Main placeholder", entry(v, "main_placeholder"), mode);
}

// Changes only the ASCII letters A to Z; the bytes of other characters pass through untouched.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The fallback for a dict whose output name matches no known stage. It prints each entry in the
// dict's own order and picks the form by key first and by value second.
void render_generic(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                    SummaryRenderContext& context) {
  // The entries are held in a variable of the loop statement, so they live until the loop ends
  // even if entries() returns a temporary.
  for (auto entries = v.as_dict().entries(); const auto& [key_value, item] : entries) {
    if (!key_value.is_str())
      throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                                 "A key of a pipeline record is not a text: " + key_value.repr());
    const std::string& key = key_value.as_str();
    // The key decides before the value's type does: "MainSQLText" matches in lower case and is
    // rendered as SQL, and a list under such a key is printed as SQL text too, not joined by the
    // branch below.
    if (key.ends_with("_sql") || lower(key).find("sql") != std::string::npos) {
      append_lines(out, summary_sql_field(key, summary_filled(item) ? summary_printed(item) : "",
                                          mode, &context));
    } else if (item.is_list()) {
      std::string joined;
      for (std::size_t i = 0; i < item.items().size(); ++i)
        joined += (i ? ", " : "") + summary_printed(item.items()[i]);
      meta_text(out, key, joined, mode);
    } else {
      append_lines(out, summary_scalar_field(key, item, mode));
    }
  }
}

} // namespace

std::string extend_stage_title(const std::string& output_name,
                               const std::optional<std::string>& feature_name) {
  // An empty feature name is treated like none, so no title ends in a pair of empty backticks.
  const std::string suffix =
      feature_name && !feature_name->empty() ? " \u2014 `" + *feature_name + "`" : "";
  // The suffix must come off before the table lookup, which compares whole names. With the feature
  // "f", a key that reduces to "extend_assembly" gives that stage's title followed by the dash and
  // `f`.
  const std::string base = pipeline_artifact_base(output_name);
  for (const Stage& stage : kStages)
    if (base == stage.name)
      return stage.title + suffix;
  // The index is in no stage table, so it is tested separately once the table has given no match.
  if (base.starts_with(kIndex))
    return kIndexTitle + suffix;
  // An unknown key keeps its full form, suffix included, and gets no feature name.
  return output_name;
}

// Pairs that are not dicts are skipped without an error, and a list in which nothing but such
// entries occurs reads the same as an empty one.
std::string extend_binding_pairs(const Value& pairs, SummaryRenderMode mode) {
  if (!summary_filled(pairs))
    return "(none)";
  std::string out;
  bool any = false;
  for (const Value& pair : walk(pairs, "binding pairs")) {
    if (!pair.is_dict())
      continue;
    // An unfilled feature is replaced by an empty dict, so the reference formatter gets a dict
    // here rather than none.
    Value feature = entry(pair, "feature");
    if (!summary_filled(feature))
      feature = Value::dict();
    // The separator goes before every pair but the first one printed; skipped entries do not
    // count, since the flag is set only after a pair has been added.
    out += (any ? ", " : "") + summary_printed(entry_or(pair, "field", Value("?"))) + " \u2192 " +
           summary_feature_ref(feature, mode);
    any = true;
  }
  return any ? out : "(none)";
}

namespace {

// The feature name a section is titled with: the record's own when it is filled.
std::optional<std::string> section_feature(const Value& value,
                                           const std::optional<std::string>& feature_name) {
  // The name inside the record wins over the one passed by the caller, which is the fallback for
  // records without a filled name and for values that are not dicts. A filled name that is not a
  // text raises.
  if (value.is_dict())
    if (const Value recorded = entry(value, "feature_name"); summary_filled(recorded)) {
      if (!recorded.is_str())
        throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                                   "The feature name of a pipeline record is not a text: " +
                                       recorded.repr());
      return recorded.as_str();
    }
  return feature_name;
}

// The result is used to find index rows and is also passed on as their output name. It must
// therefore begin with the prefix that the section function tests, or the index would be rendered
// by render_generic.
std::string kind_index(PipelineKind kind) {
  return std::string(pipeline_kind_word(kind)) + "_pipeline_index";
}

using SectionRenderer = SummaryLines (*)(const std::string&, const Value&, SummaryRenderMode,
                                         SummaryRenderContext*, const std::optional<std::string>&);

// Every feature's sections, the index first (found by its key's beginning), then each stage once
// by its key without the suffix; one context for the document.
SummaryLines feature_pipeline_sections(PipelineKind kind, SectionRenderer section,
                                       const std::vector<FeatureGroup>& groups,
                                       SummaryRenderMode mode) {
  const std::string index = kind_index(kind);
  const std::string word = upper_word(kind);
  // Created once for all features, so SQL shown under one feature can be referred to under a later
  // one.
  SummaryRenderContext context(mode);
  // With a single feature the banner is left out, since the section titles already name it.
  const bool several = groups.size() >= 2;
  SummaryLines out;
  for (const auto& [feature, rows] : groups) {
    if (several) {
      if (mode == SummaryRenderMode::FORMATTED_MD)
        append_lines(out, {"", "# " + word + " feature `" + feature + "`", ""});
      else
        append_lines(out, summary_section(word + " FEATURE " + feature, mode));
    }
    // Only the first index row counts. The break also follows a row whose value is none, so a
    // later index row is not tried in its place.
    for (const CollectedRow& row : rows)
      if (row.key.starts_with(index)) {
        // Passes the bare index name instead of row.key, which keeps the key's suffix out of the
        // section.
        if (!row.value.is_none())
          append_lines(out, section(index, row.value, mode, &context, feature));
        break;
      }
    std::set<std::string> seen;
    // The second pass covers the other stages in row order. Index rows are skipped here because
    // the pass above has dealt with them.
    for (const CollectedRow& row : rows) {
      if (row.key.starts_with(index))
        continue;
      // When two keys reduce to the same base name, the first row is rendered and the later one
      // dropped. Unlike the index, a row with the value none is not skipped and still gets its
      // section.
      if (!seen.insert(pipeline_artifact_base(row.key)).second)
        continue;
      append_lines(out, section(row.key, row.value, mode, &context, feature));
    }
  }
  return out;
}

std::optional<std::string>
pipeline_summary_document(PipelineKind kind, SectionRenderer section, const Value& output_dict,
                          const std::map<std::string, std::string>& index_mapping,
                          SummaryRenderMode mode, const std::string& namespace_) {
  // The result is nullopt in three cases: the namespace has no entry step of this kind, nothing
  // was collected, or the grouping came out empty. Past these tests there is at least one feature
  // to write about.
  if (!namespace_has_kind_pipeline_entry(kind, output_dict, namespace_))
    return std::nullopt;
  // The collector takes a list of pairs; copying from the map makes their order that of the sorted
  // keys.
  const std::vector<std::pair<std::string, std::string>> items(index_mapping.begin(),
                                                               index_mapping.end());
  const std::vector<CollectedRow> outputs =
      collect_pipeline_outputs(kind, output_dict, items, namespace_);
  if (outputs.empty())
    return std::nullopt;
  const std::vector<FeatureGroup> groups = group_pipeline_outputs_by_feature(kind, outputs);
  if (groups.empty())
    return std::nullopt;
  const std::string word = upper_word(kind);
  const bool md = mode == SummaryRenderMode::FORMATTED_MD;
  // The same limit of two as in feature_pipeline_sections, so the feature list in the header and
  // the banners between features appear together.
  const bool several = groups.size() >= 2;
  SummaryLines lines;
  if (md) {
    append_lines(lines,
                 {"# " + word + " Pipeline Summary", "", "- **Namespace**: `" + namespace_ + "`"});
    if (several) {
      lines.push_back("- **" + word +
                      " features in this query**: " + std::to_string(groups.size()));
      for (const auto& group : groups)
        lines.push_back("  - `" + group.first + "`");
    }
  } else {
    append_lines(lines, summary_section(word + " PIPELINE SUMMARY", mode));
    lines.push_back("Namespace : " + namespace_);
    if (several) {
      lines.push_back(word + " features in this query : " + std::to_string(groups.size()));
      for (const auto& group : groups)
        lines.push_back("    - " + group.first);
    }
  }
  // Follows the header in both modes; each namespace is listed with the label that
  // classify_pipeline_debug_namespace gives it for this kind.
  append_lines(lines, summary_section("Debug Namespaces", mode));
  for (const std::string& ns : pipeline_debug_namespaces(kind, namespace_, output_dict)) {
    const std::string label = classify_pipeline_debug_namespace(kind, ns);
    if (md)
      append_lines(lines, {"- `" + ns + "` \u2192 " + label, ""});
    else
      append_lines(lines, {"  " + ns, "      \u2192 " + label, ""});
  }
  // The groups go on in the order listed in the header, so the list also works as a table of
  // contents.
  append_lines(lines, feature_pipeline_sections(kind, section, groups, mode));
  return summary_document(lines);
}

// --- RELATED stages ----------------------------------------------------------------------------

constexpr Stage kRelatedStages[] = {
    {"related_pipeline_entry", "ENTRY \u2014 RELATED feature and parameters"},
    {"related_pipeline_resolve", "RESOLVE \u2014 lookup vs aggregation and join key"},
    {"related_inner_context", "INNER CONTEXT \u2014 local_features before fetch_sql_query"},
    {"related_fetch_sql_query_call", "fetch_sql_query() CALL \u2014 all arguments"},
    {"related_fetch_sql_query_result", "fetch_sql_query() RESULT \u2014 SQL and schema"},
    {"related_fetch_sql_request", "fetch_sql_query REQUEST (legacy)"},
    {"related_fetch_sql_response", "fetch_sql_query RESPONSE (legacy)"},
    {"related_assembly", "ASSEMBLY \u2014 sub-CTE + outer SELECT / LEFT JOIN"},
    {"related_pipeline_final", "FINAL \u2014 registered CTE placeholders"},
};

// Prints one feature reference, or no row at all when the entry is unfilled.
void optional_ref(SummaryLines& out, const Value& v, std::string_view key, const char* label,
                  SummaryRenderMode mode) {
  if (const Value ref = entry(v, key); summary_filled(ref))
    meta_text(out, label, summary_feature_ref(ref, mode), mode);
}
// The list form of optional_ref, with the same rule for unfilled entries.
void optional_refs(SummaryLines& out, const Value& v, std::string_view key, const char* label,
                   SummaryRenderMode mode) {
  if (const Value refs = entry(v, key); summary_filled(refs))
    meta_text(out, label, summary_feature_ref_list(refs, mode), mode);
}

// Like the EXTEND entry step, but with single references for base, added feature and key where
// that one has lists and binding pairs.
void render_related_entry(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature being built", entry_or(v, "feature_name", Value("?")), mode);
  meta(out, "Mode", entry_or(v, "mode", Value("?")), mode);
  optional_ref(out, v, "base", "Base (parent FK)", mode);
  optional_ref(out, v, "add", "Add (child feature)", mode);
  optional_ref(out, v, "input_key", "Join / bind key", mode);
  optional_refs(out, v, "features_non_affected", "Pass-through columns", mode);
  // As in render_entry, a query of blanks only ends the section before its heading.
  const std::string query = strip(filled_text(v, "user_query"));
  if (query.empty())
    return;
  append_lines(out, {"", "User query (outer RELATED expression):"});
  if (mode == SummaryRenderMode::FORMATTED_MD)
    append_lines(out, {"", "```quelm", query, "```"});
  else
    append_lines(out, summary_query_block(query, mode));
}

// Does not branch on is_aggregation: the lookup and the aggregation rows are each printed if
// filled, so the record itself decides which of them appear.
void render_related_resolve(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Aggregation path", entry(v, "is_aggregation"), mode);
  optional_ref(out, v, "input_key", "Resolved input / group-by key", mode);
  optional_refs(out, v, "input_features_considered", "INPUT candidates (lookup)", mode);
  optional_ref(out, v, "groupby_key", "GROUP BY key (aggregation)", mode);
  optional_refs(out, v, "features_with_internal_bindings",
                "Internal bindings (excluded from outer FOR)", mode);
}

// The RELATED request step holds its nodes as plain texts, not as feature references, so they are
// joined here and a node of another type raises.
void render_related_request(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  // The string_view makes this a comparison of characters; comparing the pointer with a literal
  // would compare addresses. Only feature_name gets a label of its own.
  for (const char* key : {"feature_name", "reference", "language"})
    meta(out, std::string_view(key) == "feature_name" ? "Feature" : key, entry(v, key), mode);
  const Value nodes = entry(v, "final_nodes");
  // Without filled nodes the row is still printed, with an empty text.
  const Value node_list = summary_filled(nodes) ? nodes : Value::list();
  std::string joined;
  bool first = true;
  for (const Value& node : walk(node_list, "final nodes")) {
    if (!node.is_str())
      throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                                 "A final node of a pipeline record is not a text: " + node.repr());
    // The flag ties the separator to the position, so an empty first node followed by "a" gives ",
    // a". The supplement steps in render_inner_context are joined by another rule.
    joined += (first ? "" : ", ") + node.as_str();
    first = false;
  }
  meta_text(out, "final_nodes", joined, mode);
  meta(out, "inner_feature_count", entry(v, "inner_feature_count"), mode);
}

// A RELATED record has one sub-CTE, whose name, placeholder and body lie directly in the record,
// so there is no list to walk as in render_assembly.
void render_related_assembly(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                             SummaryRenderContext& context) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Mode", entry(v, "mode"), mode);
  meta(out, "Sub-CTE name", entry(v, "sub_name"), mode);
  meta(out, "Sub placeholder", entry(v, "sub_placeholder"), mode);
  meta(out, "Main placeholder", entry(v, "main_placeholder"), mode);
  optional_ref(out, v, "output_column", "Output column", mode);
  // Tested against none and not with summary_filled, so that any recorded number is printed,
  // including an indent of 0.
  if (const Value indent = entry(v, "sub_body_cte_indent"); !indent.is_none())
    meta(out, "sub_body_cte_indent", indent, mode);
  // Takes the same two shapes as in render_assembly: a dict with display and internal, or a plain
  // value.
  const Value join_on = entry(v, "join_on");
  if (join_on.is_dict()) {
    meta(out, "LEFT JOIN ON", entry_or(join_on, "display", Value("")), mode);
    if (const Value internal = entry(join_on, "internal"); summary_filled(internal))
      meta(out, "LEFT JOIN ON (internal)", internal, mode);
  } else if (summary_filled(join_on)) {
    meta(out, "LEFT JOIN ON", join_on, mode);
  }
  const std::string name = summary_printed(entry(v, "sub_name"));
  const std::string body = filled_text(v, "sub_body");
  // The lookup must come before render_sql for the same body, because it asks what earlier
  // sections have shown. An empty body is not looked up, and an empty label counts as not found.
  const auto earlier = body.empty() ? std::nullopt : context.sql_reference(body);
  if (earlier && !earlier->empty())
    append_lines(out, {"", "Sub-CTE `" + name + "` body: " + same_sql_reference(*earlier)});
  else
    append_lines(out, context.render_sql("sub-CTE body", body, "Sub-CTE `" + name + "` body:"));
  append_lines(out, context.render_sql("outer SELECT / JOIN", filled_text(v, "main_body"),
                                       "Outer stage body:"));
}

// Reads the single sub-CTE from the record itself and prints its placeholder.
void render_related_final(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Mode", entry(v, "mode"), mode);
  meta(out, "Layer", entry(v, "layer"), mode);
  meta(out, "CTE prefix", entry(v, "cte_prefix"), mode);
  meta(out, "Sub-CTE", entry(v, "sub_name"), mode);
  meta(out, "Sub placeholder", entry(v, "sub_placeholder"), mode);
}

} // namespace

// --- EXTEND --------------------------------------------------------------------------------------

SummaryLines extend_output_section(const std::string& output_name, const Value& value,
                                   SummaryRenderMode mode, SummaryRenderContext* context,
                                   const std::optional<std::string>& feature_name) {
  // Declared outside the if so that a context created here lives until the function returns. Such
  // a context knows nothing of other sections, so references across sections need the caller to
  // pass a shared one.
  std::optional<SummaryRenderContext> own;
  if (!context)
    context = &own.emplace(mode);
  SummaryLines out = summary_subsection(
      extend_stage_title(output_name, section_feature(value, feature_name)), mode);
  // A value that is not a dict has no fields to lay out and is printed whole under the title.
  if (!value.is_dict()) {
    out.push_back(summary_printed(value));
    return out;
  }
  // The tests run on the full output name, suffix included, and so look only at its beginning.
  // None of these beginnings starts another one, so their order does not matter; a new stage whose
  // name extends an existing one would have to be tested first.
  if (output_name.starts_with(kIndex))
    render_index(out, value, mode, PipelineKind::EXTEND);
  else if (output_name.starts_with("extend_pipeline_entry"))
    render_entry(out, value, mode);
  else if (output_name.starts_with("extend_pipeline_resolve"))
    render_resolve(out, value, mode);
  else if (output_name.starts_with("extend_inner_context"))
    render_inner_context(out, value, mode, *context);
  else if (output_name.starts_with("extend_fetch_sql_query_call"))
    render_fetch_call(out, value, mode);
  else if (output_name.starts_with("extend_fetch_sql_query_result"))
    render_fetch_result(out, value, mode, *context);
  else if (output_name.starts_with("extend_assembly"))
    render_assembly(out, value, mode, *context);
  else if (output_name.starts_with("extend_pipeline_final"))
    render_final(out, value, mode);
  else
    render_generic(out, value, mode, *context);
  return out;
}

SummaryLines extend_feature_pipeline_sections(const std::vector<FeatureGroup>& groups,
                                              SummaryRenderMode mode) {
  // Default arguments do not carry over to a function pointer, which is why the shared code passes
  // all five arguments when it calls the section function.
  return feature_pipeline_sections(PipelineKind::EXTEND, &extend_output_section, groups, mode);
}

std::optional<std::string>
generate_extend_pipeline_summary(const Value& output_dict,
                                 const std::map<std::string, std::string>& index_mapping,
                                 SummaryRenderMode mode, const std::string& namespace_) {
  // The kind and the section function must belong together: the kind selects the rows, and the
  // section function recognises only the names of its own stages.
  return pipeline_summary_document(PipelineKind::EXTEND, &extend_output_section, output_dict,
                                   index_mapping, mode, namespace_);
}

std::optional<std::string>
generate_extend_pipeline_summary_txt(const Value& output_dict,
                                     const std::map<std::string, std::string>& index_mapping,
                                     const std::string& namespace_) {
  return generate_extend_pipeline_summary(output_dict, index_mapping, SummaryRenderMode::PLAIN_TXT,
                                          namespace_);
}

std::optional<std::string> generate_extend_pipeline_summary_formatted_md(
    const Value& output_dict, const std::map<std::string, std::string>& index_mapping,
    const std::string& namespace_) {
  return generate_extend_pipeline_summary(output_dict, index_mapping,
                                          SummaryRenderMode::FORMATTED_MD, namespace_);
}

// --- RELATED -------------------------------------------------------------------------------------

std::string related_stage_title(const std::string& output_name,
                                const std::optional<std::string>& feature_name) {
  const std::string suffix =
      feature_name && !feature_name->empty() ? " \u2014 `" + *feature_name + "`" : "";
  // The same lookup as in extend_stage_title, against the RELATED table.
  const std::string base = pipeline_artifact_base(output_name);
  for (const Stage& stage : kRelatedStages)
    if (base == stage.name)
      return stage.title + suffix;
  // Reached only when no table entry matches, as the index is not listed there.
  if (base.starts_with("related_pipeline_index"))
    return kIndexTitle + suffix;
  return output_name;
}

SummaryLines related_output_section(const std::string& output_name, const Value& value,
                                    SummaryRenderMode mode, SummaryRenderContext* context,
                                    const std::optional<std::string>& feature_name) {
  // Owns a context for this call alone when the caller passes none, and must outlive the renderers
  // below that use it.
  std::optional<SummaryRenderContext> own;
  if (!context)
    context = &own.emplace(mode);
  SummaryLines out = summary_subsection(
      related_stage_title(output_name, section_feature(value, feature_name)), mode);
  // As for EXTEND, a value without fields is printed whole below its title.
  if (!value.is_dict()) {
    out.push_back(summary_printed(value));
    return out;
  }
  // Tests the beginning of the name, so suffixed keys reach their renderer. Inner context, fetch
  // call and fetch result go to the renderers shared with EXTEND; the others have RELATED versions
  // because their records are laid out differently, and an unknown name ends in render_generic.
  const auto is = [&](const char* stage) { return output_name.starts_with(stage); };
  if (is("related_pipeline_index"))
    render_index(out, value, mode, PipelineKind::RELATED);
  else if (is("related_pipeline_entry"))
    render_related_entry(out, value, mode);
  else if (is("related_pipeline_resolve"))
    render_related_resolve(out, value, mode);
  else if (is("related_inner_context"))
    render_inner_context(out, value, mode, *context);
  else if (is("related_fetch_sql_query_call"))
    render_fetch_call(out, value, mode);
  else if (is("related_fetch_sql_query_result"))
    render_fetch_result(out, value, mode, *context);
  else if (is("related_fetch_sql_request"))
    render_related_request(out, value, mode);
  else if (is("related_fetch_sql_response"))
    render_fetch_result(out, value, mode, *context, false);
  else if (is("related_assembly"))
    render_related_assembly(out, value, mode, *context);
  else if (is("related_pipeline_final"))
    render_related_final(out, value, mode);
  else
    render_generic(out, value, mode, *context);
  return out;
}

SummaryLines related_feature_pipeline_sections(const std::vector<FeatureGroup>& groups,
                                               SummaryRenderMode mode) {
  // Gives the sections without the document header and without the tests that can end in nullopt.
  return feature_pipeline_sections(PipelineKind::RELATED, &related_output_section, groups, mode);
}

std::optional<std::string>
generate_related_pipeline_summary(const Value& output_dict,
                                  const std::map<std::string, std::string>& index_mapping,
                                  SummaryRenderMode mode, const std::string& namespace_) {
  // The RELATED counterpart of the EXTEND generator; header, grouping and order of sections come
  // from the same shared function.
  return pipeline_summary_document(PipelineKind::RELATED, &related_output_section, output_dict,
                                   index_mapping, mode, namespace_);
}

std::optional<std::string>
generate_related_pipeline_summary_txt(const Value& output_dict,
                                      const std::map<std::string, std::string>& index_mapping,
                                      const std::string& namespace_) {
  return generate_related_pipeline_summary(output_dict, index_mapping, SummaryRenderMode::PLAIN_TXT,
                                           namespace_);
}

std::optional<std::string> generate_related_pipeline_summary_formatted_md(
    const Value& output_dict, const std::map<std::string, std::string>& index_mapping,
    const std::string& namespace_) {
  return generate_related_pipeline_summary(output_dict, index_mapping,
                                           SummaryRenderMode::FORMATTED_MD, namespace_);
}

} // namespace tarnvale::shared
