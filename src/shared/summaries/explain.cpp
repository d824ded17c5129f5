/*
 * Collects up to four EXPLAIN artifacts of the default namespace into one markdown file, each
 * under its own heading in a fenced block. write_explain_summary walks the section keys in their
 * fixed order, turns each value into text through rendered, cuts long texts and joins the lines at
 * the end. The target folder is made only after the sections are rendered, so a failure while
 * rendering comes before it.
 */
#include "shared/summaries/explain.h"

#include <array>
#include <filesystem>

#include "shared/debug/output_store.h"
#include "shared/debug/serialization.h"
#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

namespace {

constexpr std::array<std::string_view, 4> kSections = {"query_dag_parsed", "query_dag_base",
                                                       "feature_details", "used_global_properties"};
// Counted in code points, not bytes, and applied to each section separately.
constexpr std::size_t kSectionLimit = 8000;

// An object is first offered to the installed query-graph view. A value that yields no graph and
// is neither dict nor list falls back to its str() text, which is returned without JSON quotes.
std::string rendered(const Value& v) {
  Value payload;
  std::optional<Value> graph;
  if (v.is_object())
    graph = installed_view(debug_views().query_graph_json, "query_graph_json")(v);
  if (graph)
    payload = *std::move(graph);
  else if (v.is_dict() || v.is_list())
    payload = v;
  else
    payload = Value(v.str());
  if (payload.is_str())
    return payload.as_str();
  value::JsonDumpOptions options;
  options.indent = 2;
  options.default_fn = [](const Value& x) { return Value(x.str()); };
  return value::json_dumps(payload, options);
}

} // namespace

void write_explain_summary(const std::string& request_dir, const Value& output_dict,
                           const StageBounds* stage_bounds) {
  if (!is_explain_request(output_dict))
    return;
  Value def = output_dict.as_dict().get(Value("default"), Value::dict());
  if (!def.is_dict())
    return;
  std::vector<std::string> lines{
      "# EXPLAIN summary", "",
      "Human-readable view of EXPLAIN artifacts in the `default` namespace.", ""};
  for (std::string_view key : kSections) {
    const Value* v = def.as_dict().find(key);
    if (!v || v->is_none())
      continue;
    lines.push_back("## `" + std::string(key) + "`");
    lines.push_back("");
    std::string text = rendered(*v);
    // Cutting decoded text keeps a multi-byte character whole: 8001 code points become the first
    // 8000 plus the marker.
    std::vector<char32_t> cps = value::decode_utf8(text);
    if (cps.size() > kSectionLimit)
      text = value::encode_utf8(std::u32string(cps.begin(), cps.begin() + kSectionLimit)) +
             "\n... (truncated)";
    lines.push_back("```json\n" + text + "\n```");
    lines.push_back("");
  }
  namespace fs = std::filesystem;
  const fs::path dir =
      stage_bounds
          ? fs::path(orchestrator_summary_dir(request_dir, "default", "explain", stage_bounds))
          : fs::path(request_dir) / "explain";
  fs::create_directories(dir);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += (i ? "\n" : "") + lines[i];
  write_file_whole(dir / "_summary.md", out, "SUMMARY-WRITE-FAILED");
}

} // namespace tarnvale::shared
