/*
 * Renders the recorded outputs of a RECURSE pipeline as one document.
 * generate_recurse_pipeline_summary collects the rows, groups them by feature, writes the head and
 * the debug namespaces, and leaves the rest to recurse_feature_pipeline_sections. That function
 * hands the rows to recurse_output_section, which picks a renderer by output key. The renderers
 * append to a line list and many share one SummaryRenderContext, so what an earlier section
 * registered decides whether a later one shows its SQL or points back. A record whose parts have
 * an unexpected type raises PIPELINE-SUMMARY-RECORD-SHAPE.
 */
#include "shared/summaries/recurse_pipeline_summary.h"

#include <set>
#include <utility>
#include <vector>

#include "shared/exceptions.h"

namespace tarnvale::shared {

using value::Value;

namespace {

constexpr const char* kIndex = "recurse_pipeline_index";
constexpr const char* kEntry = "recurse_pipeline_entry";

bool md(SummaryRenderMode mode) {
  return mode == SummaryRenderMode::FORMATTED_MD;
}

// The fallback stands in for a missing key or a record that is no dict. An entry stored as none is
// returned as none, not replaced.
Value entry_or(const Value& record, std::string_view key, Value fallback) {
  const Value* found = record.is_dict() ? record.as_dict().find(key) : nullptr;
  return found ? *found : std::move(fallback);
}
Value entry(const Value& record, std::string_view key) {
  return entry_or(record, key, Value());
}
// Tells an entry stored as none from a missing one, which entry() cannot. `record` must be a dict;
// recurse_output_section checks that before it calls a renderer.
bool holds(const Value& record, std::string_view key) {
  return record.as_dict().find(key) != nullptr;
}
// The printed form of a filled entry, else the empty text.
std::string text_of(const Value& record, std::string_view key) {
  const Value v = entry(record, key);
  return summary_filled(v) ? summary_printed(v) : std::string();
}
// The range from \t to \r takes in \n, \v and \f as well.
std::string strip(const std::string& s) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b]))
    ++b;
  while (e > b && blank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

[[noreturn]] void shape_error(const std::string& what) {
  throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                             "A RECURSE pipeline record does not have its shape: " + what);
}

// Returns a reference obtained from `v`, so callers keep the value in a variable while they walk
// it.
const std::vector<Value>& items_of(const Value& v, const char* what) {
  if (!v.is_sequence())
    shape_error(std::string(what) + " is not a list: " + v.repr());
  return v.items();
}

// The items of a filled entry (texts), joined by ", " as they are.
std::string joined_texts(const Value& record, std::string_view key) {
  const Value v = entry(record, key);
  if (!summary_filled(v))
    return "";
  std::string out;
  bool first = true;
  for (const Value& item : items_of(v, "a list of names")) {
    // Strict on purpose of the record's shape: a name that is no text is an error here, while
    // joined_printed prints whatever it finds.
    if (!item.is_str())
      shape_error("a name is not a text: " + item.repr());
    out += (first ? "" : ", ") + item.as_str();
    first = false;
  }
  return out;
}

// Does not check its argument; callers test is_list() first.
std::string joined_printed(const Value& list) {
  std::string out;
  for (std::size_t i = 0; i < list.items().size(); ++i)
    out += (i ? ", " : "") + summary_printed(list.items()[i]);
  return out;
}

std::vector<std::string> printed_items(const Value& list) {
  std::vector<std::string> out;
  for (const Value& item : items_of(list, "a list of fragments"))
    out.push_back(summary_printed(item));
  return out;
}

void meta(SummaryLines& out, const std::string& label, const Value& v, SummaryRenderMode mode) {
  out.push_back(summary_meta_line(label, v, mode));
}
void meta_text(SummaryLines& out, const std::string& label, const std::string& v,
               SummaryRenderMode mode) {
  out.push_back(summary_meta_line(label, Value(v), mode));
}

// A Quelm text shown with the filter keyword its query uses.
SummaryLines query_block(const std::string& text, SummaryRenderMode mode) {
  // Without the keyword, markdown would lay the query out with the default WHERE even where it was
  // written with WHILE.
  return summary_query_block(text, mode, quelm_where_keyword(text));
}

SummaryLines reference_line(const std::string& label, const std::string& role) {
  return {label + ": " + same_sql_reference(role)};
}

void render_index(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  out.push_back("Expected artifact order:");
  // The record is either a dict holding the list or the list itself. A dict without
  // "stages_in_order" leaves just the heading line, while any other value that is no list is a
  // shape error.
  const Value stages = v.is_dict() ? entry_or(v, "stages_in_order", Value::list()) : v;
  for (const Value& stage : items_of(stages, "the stage list"))
    out.push_back((md(mode) ? "- " : "    - ") + summary_printed(stage));
}

void render_entry(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta(out, "Feature", entry_or(v, "feature_name", Value("?")), mode);
  meta(out, "Mode", entry_or(v, "mode", Value("?")), mode);
  meta(out, "Max level", entry_or(v, "max_level", Value("?")), mode);
  // A missing or empty list still gets its label, with nothing after it.
  meta_text(out, "Seed fields", joined_texts(v, "seed_fields"), mode);
  // A missing or empty traversal leaves out all three lines; a filled one must be a dict.
  if (const Value traversal = entry(v, "traversal"); summary_filled(traversal)) {
    if (!traversal.is_dict())
      shape_error("the traversal is not a dict: " + traversal.repr());
    meta_text(out, "VIA", joined_texts(traversal, "via_fields"), mode);
    meta_text(out, "BIND", joined_texts(traversal, "bind_features"), mode);
    meta_text(out, "FOLLOW", joined_texts(traversal, "follow_features"), mode);
  }
  const std::string user = strip(text_of(v, "user_query"));
  if (!user.empty()) {
    append_lines(out, {"", "User query (outer RECURSE expression):"});
    // Markdown fences the outer expression exactly as the user wrote it, without the canonical
    // layout; plain text sends it through query_block, which breaks a one-line text at its
    // keywords.
    if (md(mode))
      append_lines(out, {"", "```quelm", user, "```"});
    else
      append_lines(out, query_block(user, mode));
  }
  // Written even when the record has no raw query; the block then reads "(empty)".
  append_lines(out, {"", "Raw inner query (recurse body only):"});
  append_lines(out, query_block(text_of(v, "raw_query"), mode));
}

void render_parse(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  const Value while_text = entry(v, "while_text");
  meta(out, "WHILE expression", summary_filled(while_text) ? while_text : Value("(none)"), mode);
  for (const auto& [key, label] : {std::pair<const char*, const char*>{"step_refs", "step[] refs"},
                                   {"prev_refs", "prev[] refs"}}) {
    // Here an empty list is spelled out as "(none)", so the reader can tell that no reference was
    // found from a label left blank.
    const std::string refs = joined_texts(v, key);
    meta_text(out, label, refs.empty() ? "(none)" : refs, mode);
  }
}

void render_plan(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  for (const char* key :
       {"via_field", "bind_feature", "follow_feature", "while_text", "step_referenced_features"}) {
    // A key that is missing is skipped, but one stored as none keeps its line, which shows that
    // the plan had the entry without a value.
    if (!holds(v, key))
      continue;
    const Value item = entry(v, key);
    if (item.is_list())
      meta_text(out, key, joined_printed(item), mode);
    else
      meta(out, key, item, mode);
  }
}

void render_inner_quelm(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                        SummaryRenderContext& context) {
  meta(out, "has_while", entry(v, "has_while"), mode);
  const std::string text = text_of(v, "quelm_query");
  if (text.empty())
    return;
  // Must happen before the matching request is rendered: render_request compares its own query
  // with this one and, in markdown, points back here instead of repeating it.
  context.register_quelm(text);
  append_lines(out, {"", context.compact() ? "Quelm sent to `safe_query_tv_helper`:"
                                           : "Quelm sent to safe_query_tv_helper:"});
  append_lines(out, query_block(text, mode));
}

void render_request(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                    SummaryRenderContext& context) {
  meta(out, "reference", entry(v, "reference"), mode);
  meta(out, "language", entry(v, "language"), mode);
  const Value options = entry(v, "options");
  // Missing or empty options are shown as an empty list, so the line is there for each request.
  meta(out, "options", summary_filled(options) ? options : Value::list(), mode);
  if (summary_filled(entry(v, "transform_funcs")))
    meta_text(out, "transform_funcs", joined_texts(v, "transform_funcs"), mode);
  const Value extra = entry(v, "extra");
  // The extra arguments appear in plain text only; markdown leaves them out, and then their shape
  // is not checked either.
  if (summary_filled(extra) && !context.compact()) {
    append_lines(out, {"", "extra:"});
    if (!extra.is_dict())
      shape_error("extra is not a dict: " + extra.repr());
    // Holding the entries in a named variable keeps them available for the whole loop.
    for (auto extra_items = extra.as_dict().entries(); const auto& [key, item] : extra_items) {
      if (!key.is_str())
        shape_error("a key of extra is not a text: " + key.repr());
      if (item.is_list())
        meta_text(out, key.as_str(), joined_printed(item), mode);
      else
        meta(out, key.as_str(), item, mode);
    }
  }
  const std::string text = text_of(v, "quelm_query");
  if (text.empty())
    return;
  // Plain text repeats the query in full. Markdown only points back, and only when the text equals
  // the one last registered by render_inner_quelm.
  if (!context.compact()) {
    append_lines(out, {"", "Quelm:"});
    append_lines(out, query_block(text, mode));
  } else if (context.quelm_already_shown(text)) {
    append_lines(out, {"", "Quelm: *(see INNER QUELM above)*"});
  }
}

// `name` must have passed is_request or is_response for the same suffix.
// "recurse_safe_query_body_request" loses its 19-character prefix and the 8 characters of
// "_request", which leaves "body".
std::string middle_of(const std::string& name, std::string_view suffix) {
  const std::string rest = name.substr(std::string_view("recurse_safe_query_").size());
  return rest.substr(0, rest.size() - suffix.size());
}

void render_response(SummaryLines& out, const std::string& name, const Value& v,
                     SummaryRenderMode mode, SummaryRenderContext& context) {
  out.push_back("Outputs:");
  append_lines(out, recurse_outputs_lines(entry(v, "query_outputs"), mode));
  // Outputs are listed even when empty, as "(none)"; inputs get their part only when there are
  // some.
  if (const Value inputs = entry(v, "query_inputs"); summary_filled(inputs)) {
    append_lines(out, {"", "Inputs:"});
    append_lines(out, recurse_outputs_lines(inputs, mode));
  }
  const std::string sql = text_of(v, "query_sql");
  if (context.compact()) {
    // The stage becomes part of the role, for example "body compile (body)", and later references
    // in the document quote that role.
    append_lines(out, context.render_sql("body compile (" + middle_of(name, "_response") + ")", sql,
                                         "Generated SQL:"));
  } else {
    append_lines(out, {"", "Generated SQL:"});
    append_lines(out, summary_sql_block(sql, mode));
  }
}

void render_step_fetch(SummaryLines& out, const Value& v, SummaryRenderMode mode) {
  meta_text(out, "Step columns", joined_texts(v, "step_feature_names"), mode);
  meta(out, "local_features source", entry(v, "local_features_source"), mode);
  meta(out, "feature count", entry(v, "feature_count"), mode);
}

void render_assembly(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                     SummaryRenderContext& context) {
  // Any empty value is taken as no parameters, so only a filled value of the wrong type is a shape
  // error. The assembled SQL below is shown in either case.
  Value params = entry(v, "params");
  if (!summary_filled(params))
    params = Value::dict();
  if (summary_filled(params)) {
    if (!params.is_dict())
      shape_error("the assembly parameters are not a dict: " + params.repr());
    out.push_back("Assembly params:");
    // summary_scalar_field leaves out entries that are missing or none, so this list gives the
    // order and not a set of required keys.
    for (const char* key :
         {"seed_ref", "via_field", "bind_feature_upper", "follow_feature_upper", "max_level"})
      append_lines(out, summary_scalar_field(key, entry(params, key), mode));
    append_lines(out, summary_sql_field("while_condition_sql",
                                        text_of(params, "while_condition_sql"), mode, &context));
    // These lists hold pieces of SQL, so they are shown as numbered fragments instead of being
    // joined on one line.
    for (const char* key : {"null_casts", "user_select_parts"})
      if (const Value fragments = entry(params, key); summary_filled(fragments))
        append_lines(out, summary_sql_fragments(key, printed_items(fragments), mode, &context));
  }
  const std::string sql = text_of(v, "assembled_sql");
  if (context.compact()) {
    // Registers the block under this role. A "recurse_cte_block" with the same SQL in the outer
    // wrapper stage is then shown as a reference to it.
    append_lines(out, context.render_sql("__recurse_cte block", sql, "__recurse_cte block:"));
  } else {
    append_lines(out, {"", "__recurse_cte block:"});
    append_lines(out, summary_sql_block(sql, mode));
  }
}

void render_final(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                  SummaryRenderContext& context) {
  meta(out, "Feature", entry(v, "feature_name"), mode);
  meta(out, "Mode", entry(v, "mode"), mode);
  meta(out, "Layer", entry(v, "layer"), mode);
  meta(out, "CTE", entry(v, "cte_placeholder"), mode);
  const std::string body = text_of(v, "main_body");
  const std::string heading = "Registered main body (WITH RECURSIVE + ARRAY_AGG wrapper):";
  if (context.compact()) {
    // When the outer wrapper stage has already shown this body as "final registered body", the
    // lookup finds that role and one labelled line replaces the SQL. The check is made here and
    // not left to render_sql because its reference would carry no label.
    if (!body.empty())
      if (const auto role = context.sql_reference(body); role && !role->empty()) {
        meta_text(out, "main_body", same_sql_reference(*role), mode);
        return;
      }
    append_lines(out, context.render_sql("final registered body", body, heading));
    return;
  }
  append_lines(out, {"", heading});
  append_lines(out, summary_sql_block(body, mode));
}

// Entries under these keys are treated as SQL however short they are. Under other keys a text has
// to be long or multi-line and have "sql" in its key.
const std::set<std::string>& sql_keys() {
  static const std::set<std::string> keys = {"assembled_sql",     "source_body_sql",
                                             "recurse_cte_block", "main_body",
                                             "query_sql",         "step_source_sql"};
  return keys;
}

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay
// intact.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

const std::string& text_key(const Value& key) {
  if (!key.is_str())
    shape_error("a key is not a text: " + key.repr());
  return key.as_str();
}

// A list entry or any other entry of a record walked item by item, for the keys of the outer
// wrapper and the extracted expressions.
void list_or_scalar(SummaryLines& out, const std::string& key, const Value& item,
                    SummaryRenderMode mode) {
  // meta_text has no length limit, so a long list keeps its line here; summary_scalar_field would
  // drop it once the joined text passes 120 characters.
  if (item.is_list())
    meta_text(out, key, joined_printed(item), mode);
  else
    append_lines(out, summary_scalar_field(key, item, mode));
}

// Tries the layouts from special to general: four stages with a markdown layout of their own, then
// any record with "before" and "after", then a walk over the entries. Plain text skips the first
// group.
void render_transform(SummaryLines& out, const std::string& name, const Value& v,
                      SummaryRenderMode mode, SummaryRenderContext& context) {
  const std::string stage = name.substr(std::string_view("recurse_transform_").size());
  const bool compact = context.compact();
  if (compact && stage == "traversal_body_strip_wrapper") {
    const std::string before = sql_fingerprint(text_of(v, "before"));
    // Compared by fingerprint, so a change in white space or reference comments alone counts as
    // unchanged. If the texts differ there is no return, and the before/after part further down
    // renders the stage.
    if (!before.empty() && before == sql_fingerprint(text_of(v, "after"))) {
      // `out` holds nothing but this section's heading at this point, so the assignment starts the
      // section afresh and loses no earlier text.
      out = summary_subsection(recurse_stage_title(name), mode);
      out.push_back("Wrapper strip left SQL unchanged *(omitted \u2014 see body compile SQL "
                    "above)*.");
      return;
    }
  } else if (compact && stage == "step_features_fetch") {
    if (const Value outputs = entry(v, "outputs"); summary_filled(outputs))
      append_lines(out, recurse_outputs_lines(outputs, mode));
    append_lines(out,
                 context.render_sql("step `sf` subquery", text_of(v, "query_sql"), "Step SQL:"));
    return;
  } else if (compact && stage == "traversal_body_extract_expressions") {
    for (const char* key : {"user_fields", "while_condition_sql"}) {
      if (!holds(v, key))
        continue;
      // The condition goes through the context, so when the assembly section has already shown the
      // same SQL this becomes a reference to it.
      if (std::string_view(key) == "while_condition_sql")
        append_lines(out, summary_sql_field(key, text_of(v, key), mode, &context));
      else
        list_or_scalar(out, key, entry(v, key), mode);
    }
    if (const Value parts = entry(v, "user_select_parts"); summary_filled(parts))
      append_lines(
          out, summary_sql_fragments("user_select_parts", printed_items(parts), mode, &context));
    return;
  } else if (compact && stage == "traversal_outer_wrapper") {
    for (const char* key : {"template", "user_fields", "passthrough_sql"})
      if (holds(v, key))
        list_or_scalar(out, key, entry(v, key), mode);
    const std::string block = text_of(v, "recurse_cte_block");
    if (!block.empty()) {
      // The lookup comes first so that a repeat keeps the "recurse_cte_block" label. If the block
      // is new, render_sql shows it and registers it under the wrapper's role.
      if (const auto role = context.sql_reference(block); role && !role->empty())
        append_lines(out, {"", "recurse_cte_block: " + same_sql_reference(*role)});
      else
        append_lines(out,
                     context.render_sql("outer wrapper recurse_cte", block, "recurse_cte_block:"));
    }
    // Registers the body under the role that render_final finds when it meets the same SQL, so the
    // final section can be one line.
    append_lines(
        out, context.render_sql("final registered body", text_of(v, "main_body"), "main_body:"));
    return;
  }
  // Both keys are required; a record with only one of them is walked entry by entry below.
  // Markdown shows the result alone, plain text both states.
  if (holds(v, "before") && holds(v, "after")) {
    if (compact) {
      append_lines(out, context.render_sql(stage + " (after)", summary_printed(entry(v, "after")),
                                           "After:"));
    } else {
      out.push_back("Before:");
      append_lines(out, summary_sql_block(summary_printed(entry(v, "before")), mode));
      append_lines(out, {"", "After:"});
      append_lines(out, summary_sql_block(summary_printed(entry(v, "after")), mode));
    }
    return;
  }
  for (auto record_items = v.as_dict().entries(); const auto& [key_value, item] : record_items) {
    const std::string& key = text_key(key_value);
    if (sql_keys().contains(key)) {
      // Markdown shows the first occurrence and registers it under its key, so a later repeat
      // becomes one labelled line. Plain text, and a value that is no text, are printed in full
      // with an empty line after them.
      if (compact && item.is_str()) {
        if (const auto role = context.sql_reference(item.as_str()); role && !role->empty())
          append_lines(out, reference_line(key, *role));
        else
          append_lines(out, context.render_sql(key, item.as_str(), key + ":"));
      } else {
        out.push_back(key + ":");
        append_lines(out, summary_sql_block(summary_printed(item), mode));
        out.push_back("");
      }
    } else if (key == "user_select_parts" && summary_filled(item)) {
      append_lines(out,
                   summary_sql_fragments("user_select_parts", printed_items(item), mode, &context));
    } else if (item.is_list()) {
      // A joined list that is too long or holds a line break becomes numbered fragments; on one
      // line it would be hard to read.
      const std::string joined = joined_printed(item);
      if (summary_is_multiline_text(Value(joined)))
        append_lines(out, summary_sql_fragments(key, printed_items(item), mode, &context));
      else
        meta_text(out, key, joined, mode);
    } else if (summary_is_multiline_text(item) && key.find("sql") != std::string::npos) {
      // summary_scalar_field would drop a text of this length, so SQL is caught before it gets
      // there.
      append_lines(out, summary_sql_field(key, summary_printed(item), mode, &context));
    } else {
      append_lines(out, summary_scalar_field(key, item, mode));
    }
  }
}

// Fallback for outputs without a renderer of their own. It walks the entries in the record's order
// and picks a form by type, length and key, so a new stage shows up without a change here.
void render_generic(SummaryLines& out, const Value& v, SummaryRenderMode mode,
                    SummaryRenderContext& context) {
  for (auto record_items = v.as_dict().entries(); const auto& [key_value, item] : record_items) {
    const std::string& key = text_key(key_value);
    if (item.is_list() && (key == "null_casts" || key == "user_select_parts")) {
      append_lines(out, summary_sql_fragments(key, printed_items(item), mode, &context));
    } else if (summary_is_multiline_text(item) && lower(key).find("sql") != std::string::npos) {
      // The key is lower-cased for this test, so "SQL" in capitals counts too.
      append_lines(out, summary_sql_field(key, summary_printed(item), mode, &context));
    } else if (item.is_list()) {
      const std::string joined = joined_printed(item);
      // No context is passed, so such a list is printed in full each time and is never the target
      // of a reference. The SQL fragment lists above do use the context.
      if (summary_is_multiline_text(Value(joined)))
        append_lines(out, summary_sql_fragments(key, printed_items(item), mode, nullptr));
      else
        meta_text(out, key, joined, mode);
    } else {
      append_lines(out, summary_scalar_field(key, item, mode));
    }
  }
}

bool is_request(const std::string& name) {
  return name.starts_with("recurse_safe_query_") && name.ends_with("_request");
}
bool is_response(const std::string& name) {
  return name.starts_with("recurse_safe_query_") && name.ends_with("_response");
}

} // namespace

std::string recurse_stage_title(const std::string& name) {
  if (name == kEntry)
    return "ENTRY \u2014 RECURSE feature and raw inner query";
  if (name == "recurse_pipeline_parse")
    return "PARSE \u2014 WHILE / step[] / prev[] extraction";
  if (name == "recurse_traversal_plan")
    return "PLAN \u2014 traversal bind / follow / step columns";
  if (name == "recurse_step_fetch_context")
    return "STEP FETCH \u2014 pre-rewrite local_features context";
  if (name.starts_with("recurse_inner_quelm_"))
    return "INNER QUELM \u2014 " + name.substr(std::string_view("recurse_inner_quelm_").size());
  if (is_request(name))
    return "safe_query_tv_helper REQUEST \u2014 stage `" + middle_of(name, "_request") + "`";
  if (is_response(name))
    return "safe_query_tv_helper RESPONSE \u2014 stage `" + middle_of(name, "_response") + "`";
  if (name.starts_with("recurse_transform_"))
    return "TRANSFORM \u2014 " + name.substr(std::string_view("recurse_transform_").size());
  if (name == "recurse_assembly")
    return "ASSEMBLY \u2014 __recurse_cte block";
  if (name == "recurse_pipeline_final")
    return "FINAL \u2014 registered RECURSE CTE body";
  // A key without a title of its own serves as the heading itself.
  return name;
}

SummaryLines recurse_outputs_lines(const Value& outputs, SummaryRenderMode mode) {
  if (!summary_filled(outputs))
    return {md(mode) ? "(none)" : "    (none)"};
  SummaryLines out;
  for (const Value& item : items_of(outputs, "the outputs")) {
    // A two-item entry is read as name and type: ["a", "INT"] gives "    a : INT" in plain text.
    // Anything else is printed whole.
    if (item.is_sequence() && item.items().size() == 2) {
      const std::string name = summary_printed(item.items()[0]);
      const std::string type = summary_printed(item.items()[1]);
      out.push_back(md(mode) ? "- `" + name + "` \u2192 `" + type + "`"
                             : "    " + name + " : " + type);
    } else {
      out.push_back((md(mode) ? "- " : "    ") + summary_printed(item));
    }
  }
  return out;
}

SummaryLines recurse_output_section(const std::string& name, const Value& value,
                                    SummaryRenderMode mode, SummaryRenderContext* context) {
  // A caller without a context gets one that lasts for this call. The section is then complete in
  // itself, with no reference to SQL shown in other sections.
  std::optional<SummaryRenderContext> own;
  if (!context)
    context = &own.emplace(mode);
  // Returns before the heading is made, so markdown shows no trace of these two outputs; plain
  // text renders them.
  if (context->compact() && (name == "recurse_fetch_step_features" ||
                             name == "recurse_transform_traversal_assembly_inputs"))
    return {};
  SummaryLines out = summary_subsection(recurse_stage_title(name), mode);
  // Handled before the dict check because the index may be a bare list.
  if (name == kIndex) {
    render_index(out, value, mode);
    return out;
  }
  // The renderers below look entries up with as_dict() without checking, so a value that is no
  // dict is printed under its heading and goes no further.
  if (!value.is_dict()) {
    out.push_back(summary_printed(value));
    return out;
  }
  if (name == kEntry)
    render_entry(out, value, mode);
  else if (name == "recurse_pipeline_parse")
    render_parse(out, value, mode);
  else if (name == "recurse_traversal_plan")
    render_plan(out, value, mode);
  else if (name.starts_with("recurse_inner_quelm_"))
    render_inner_quelm(out, value, mode, *context);
  else if (is_request(name))
    render_request(out, value, mode, *context);
  else if (is_response(name))
    render_response(out, name, value, mode, *context);
  else if (name == "recurse_step_fetch_context")
    render_step_fetch(out, value, mode);
  else if (name == "recurse_assembly")
    render_assembly(out, value, mode, *context);
  else if (name == "recurse_pipeline_final")
    render_final(out, value, mode, *context);
  else if (name.starts_with("recurse_transform_"))
    render_transform(out, name, value, mode, *context);
  else
    render_generic(out, value, mode, *context);
  return out;
}

SummaryLines recurse_feature_pipeline_sections(const std::vector<FeatureGroup>& groups,
                                               SummaryRenderMode mode) {
  // One context serves all features, so in markdown a later feature can point back to SQL shown
  // under an earlier one.
  SummaryRenderContext context(mode);
  // With a single feature no extra heading is needed; the document head already names it.
  const bool several = groups.size() >= 2;
  SummaryLines out;
  for (const auto& [feature, rows] : groups) {
    if (several) {
      if (md(mode))
        append_lines(out, {"", "# RECURSE feature `" + feature + "`", ""});
      else
        append_lines(out, summary_section("RECURSE FEATURE " + feature, mode));
    }
    // The run begins with its entry, so the index is looked up and rendered ahead of the other
    // rows. Only the first index row counts, and one stored as none is not shown.
    for (const CollectedRow& row : rows)
      if (row.key == kIndex) {
        if (!row.value.is_none())
          append_lines(out, recurse_output_section(kIndex, row.value, mode, &context));
        break;
      }
    // Created anew for each feature, so a key is shown once per feature and the row with the
    // lowest step wins. Rows parse, plan, parse give one parse section and one plan section.
    std::set<std::string> seen;
    for (const CollectedRow& row : rows) {
      if (row.key == kIndex || !seen.insert(row.key).second)
        continue;
      append_lines(out, recurse_output_section(row.key, row.value, mode, &context));
    }
  }
  return out;
}

std::optional<std::string>
generate_recurse_pipeline_summary(const Value& output_dict,
                                  const std::map<std::string, std::string>& index_mapping,
                                  SummaryRenderMode mode, const std::string& namespace_) {
  const PipelineKind kind = PipelineKind::RECURSE;
  // None here tells the caller that there is nothing to write, as distinct from a document without
  // content.
  if (!namespace_has_kind_pipeline_entry(kind, output_dict, namespace_))
    return std::nullopt;
  // A map iterates by key text, which puts "10" before "2"; collect_pipeline_outputs sorts the
  // rows by step afterwards.
  const std::vector<std::pair<std::string, std::string>> items(index_mapping.begin(),
                                                               index_mapping.end());
  const std::vector<CollectedRow> outputs =
      collect_pipeline_outputs(kind, output_dict, items, namespace_);
  if (outputs.empty())
    return std::nullopt;
  const std::vector<FeatureGroup> groups = group_pipeline_outputs_by_feature(kind, outputs);
  if (groups.empty())
    return std::nullopt;
  SummaryLines lines;
  if (md(mode)) {
    append_lines(lines,
                 {"# RECURSE Pipeline Summary", "", "- **Namespace**: `" + namespace_ + "`"});
  } else {
    append_lines(lines, summary_section("RECURSE PIPELINE SUMMARY", mode));
    lines.push_back("Namespace : " + namespace_);
  }
  // Feature and mode stand at the top only when there is one feature; with several, each gets its
  // own heading further down.
  if (groups.size() == 1) {
    for (const CollectedRow& row : outputs)
      if (row.key.starts_with(kEntry)) {
        if (row.value.is_dict()) {
          meta(lines, "Feature", entry_or(row.value, "feature_name", Value("?")), mode);
          meta(lines, "Mode", entry_or(row.value, "mode", Value("?")), mode);
          lines.push_back("");
        }
        // Ends at the first entry row whether or not it was a dict, so a later entry never
        // supplies these lines.
        break;
      }
  }
  append_lines(lines, summary_section("Debug Namespaces", mode));
  append_lines(lines, {"Each nested `safe_query_tv_helper` run creates its own dump folder.",
                       "Names ending with `.reference.reference` are stack duplicates, not extra "
                       "queries.",
                       ""});
  // The root namespace is part of this list, so it has at least one item. Each item ends with an
  // empty line that separates it from the next.
  for (const std::string& ns : pipeline_debug_namespaces(kind, namespace_, output_dict)) {
    const std::string label = classify_pipeline_debug_namespace(kind, ns);
    if (md(mode))
      append_lines(lines, {"- `" + ns + "` \u2192 " + label, ""});
    else
      append_lines(lines, {"  " + ns, "      \u2192 " + label, ""});
  }
  append_lines(lines, recurse_feature_pipeline_sections(groups, mode));
  // Drops the empty lines the last block left and ends the text with exactly one line break.
  return summary_document(lines);
}

std::optional<std::string>
generate_recurse_pipeline_summary_txt(const Value& output_dict,
                                      const std::map<std::string, std::string>& index_mapping,
                                      const std::string& namespace_) {
  return generate_recurse_pipeline_summary(output_dict, index_mapping, SummaryRenderMode::PLAIN_TXT,
                                           namespace_);
}

std::optional<std::string> generate_recurse_pipeline_summary_formatted_md(
    const Value& output_dict, const std::map<std::string, std::string>& index_mapping,
    const std::string& namespace_) {
  return generate_recurse_pipeline_summary(output_dict, index_mapping,
                                           SummaryRenderMode::FORMATTED_MD, namespace_);
}

} // namespace tarnvale::shared
