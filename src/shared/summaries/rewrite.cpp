/*
 * Turns the recorded LocalFeatures snapshots of one namespace into a step-by-step account of how
 * its features changed, written as markdown, plain text and JSON. Snapshots are collected and
 * sorted by order, each is converted to a readable mapping and compared with the one before, and
 * the resulting step records feed both the text and the JSON generator. Those records are the
 * contract between the two halves: the generators read them by key, and a missing mandatory key
 * raises KeyError. Nothing is written unless at least two snapshots exist, and a standard
 * exception on the way ends in a logged warning instead of reaching the caller.
 */
#include "shared/summaries/rewrite.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "datamodel/expr_and_features/classes.h"
#include "shared/debug/output_store.h"
#include "shared/debug/resolver.h"
#include "shared/debug/serialization.h"
#include "shared/debug/types.h"
#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

namespace {

// The function-local static fetches the logger on the first call, so no lookup runs during static
// initialisation and later calls reuse the same reference.
const StructuredLogger& logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.summaries.rewrite");
  return l;
}

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      out += sep;
    out += lines[i];
  }
  return out;
}

// Trims ASCII whitespace at both ends only. Line breaks and indentation inside the text stay,
// which matters for rendered expressions that span several lines.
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

// Yields one piece more than there are newlines: "a\nb" gives two pieces, "a\n" gives "a" and an
// empty piece, and an empty text gives one empty piece. Callers that want no blank trailing line
// strip the text first.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(pos));
      return out;
    }
    out.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// The fallback covers a record that is not a dict and a key that is absent. A key that is present
// but holds None is returned as None, not replaced by the fallback.
Value field(const Value& record, std::string_view key, Value fallback) {
  const Value* v = record.is_dict() ? record.as_dict().find(key) : nullptr;
  return v ? *v : fallback;
}

// The field a step record must hold.
const Value& required(const Value& step, std::string_view key) {
  // The result is a reference into the step's own dict, so it must not outlive the step or be kept
  // across a change to that dict.
  const Value* v = step.as_dict().find(key);
  if (!v)
    throw value::KeyError("'" + std::string(key) + "'");
  return *v;
}

// The names of a name sequence, or the keys of a mapping of names.
std::vector<Value> names_of(const Value& v) {
  if (v.is_dict())
    return v.as_dict().keys();
  // None counts as no names, so an optional field can be passed in directly; any other non-dict
  // value has to be iterable.
  if (v.is_none())
    return {};
  return v.iterate();
}

// "ARRAY[" / "ROW(" / "[" blocks: one item line per element, each ending with ",".
std::string block(const std::string& ind, std::string_view open, std::string_view close,
                  const Value::List& items, int indent) {
  // Items are rendered one level deeper through _format_expr_for_txt, which calls back here for
  // nested arrays, rows and lists. Stripping the result drops the indentation of its first line,
  // which the four spaces added here replace; the inner lines of a nested block keep what the
  // recursive call gave them.
  std::vector<std::string> lines{ind + std::string(open)};
  for (const Value& item : items)
    lines.push_back(ind + "    " + strip(_format_expr_for_txt(item, indent + 1)) + ",");
  lines.push_back(ind + std::string(close));
  return join(lines, "\n");
}

// Keeps a literal on one line if it has no line break and at most 80 code points. Otherwise the
// opening, the pieces and the type go on lines of their own. Text with line breaks is cut only at
// those breaks, so such a piece may be longer than 80.
std::string literal_text(const std::string& ind, const std::string& text, const std::string& type) {
  std::vector<char32_t> cps = value::decode_utf8(text);
  const bool has_break = text.find('\n') != std::string::npos;
  if (!has_break && cps.size() <= 80)
    return ind + "LITERAL[" + text + ", " + type + "]";
  std::vector<std::string> pieces;
  if (has_break) {
    pieces = split_lines(text);
  } else {
    // Cutting by code points rather than bytes keeps multi-byte UTF-8 characters whole. A literal
    // of 200 code points gives pieces of 80, 80 and 40; std::min stops the last slice at the end
    // of the text.
    for (std::size_t i = 0; i < cps.size(); i += 80)
      pieces.push_back(value::encode_utf8(
          std::u32string(cps.begin() + i, cps.begin() + std::min(cps.size(), i + 80))));
  }
  std::vector<std::string> lines{ind + "LITERAL["};
  for (const auto& p : pieces)
    lines.push_back(ind + "    " + p);
  lines.push_back(ind + ", " + type + "]");
  return join(lines, "\n");
}

} // namespace

// Indent counts levels of two spaces, so 2 gives four spaces, and negative values are treated as
// 0. Strings are emitted as they are, dicts are rendered by their "kind", lists become bracketed
// blocks, and other values use their plain string form.
std::string _format_expr_for_txt(const Value& expr, int indent) {
  const std::string ind(2 * std::max(indent, 0), ' ');
  if (expr.is_none())
    return ind + "None";
  if (expr.is_str())
    return ind + expr.as_str();
  if (expr.is_dict()) {
    const std::string kind = field(expr, "kind", Value("?")).str();
    Value v = field(expr, "value", Value());
    const std::string type = field(expr, "type", Value("")).str();
    if (kind == "EMPTY")
      return ind + "EMPTY";
    if (kind == "IDENTIFIER")
      return ind + "IDENTIFIER[" + v.str() + ", " + type + "]";
    if (kind == "LITERAL")
      return literal_text(ind, v.str(), type);
    if (kind == "ARRAY" || kind == "ROW") {
      const bool array = kind == "ARRAY";
      // An empty array or row shows its type, as in "ARRAY<type>[]", since no items are there to
      // reveal it. A filled one lists its items and leaves the type out.
      if (!v.truthy())
        return ind + (array ? "ARRAY<" : "ROW<") + type + (array ? ">[]" : ">()");
      return block(ind, array ? "ARRAY[" : "ROW(", array ? "]" : ")", v.iterate(), indent);
    }
    // Kinds not handled above still print as kind[value], and a dict without a "kind" shows "?" in
    // its place.
    return ind + kind + "[" + v.str() + "]";
  }
  if (expr.is_list()) {
    if (expr.items().empty())
      return ind + "[]";
    return block(ind, "[", "]", expr.items(), indent);
  }
  return ind + expr.str();
}

// Puts parameters in the function's declared positional order, followed by the remaining names
// alphabetically. With positions b, a, d and given names a, b, c the result is b, a, c: d is
// skipped because it was not given, and c comes last because it has no position.
std::vector<std::string> _get_param_order_for_function(const std::string& function_name,
                                                       const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  const auto& positions_of = installed_view(debug_views().function_positions, "function_positions");
  // Ordering is only cosmetic, so if the position lookup throws or returns nothing, the
  // alphabetical order is used. The view itself is fetched before the try, so an exception from
  // that step does reach the caller.
  try {
    auto positions = positions_of(function_name);
    if (!positions)
      return sorted;
    std::unordered_set<std::string> given(names.begin(), names.end());
    std::unordered_set<std::string> positional(positions->begin(), positions->end());
    std::vector<std::string> out;
    for (const auto& p : *positions)
      if (given.contains(p))
        out.push_back(p);
    for (const auto& n : sorted)
      if (!positional.contains(n))
        out.push_back(n);
    return out;
  } catch (...) {
    return sorted;
  }
}

// Renders one feature as a header line, its parameters and a closing parenthesis, with the prefix
// put before each line. With no usable info the header falls back to "name : UNKNOWN := ?(", and
// with no parameters only the header and the closing line remain.
std::vector<std::string> _format_feature_for_txt(const std::string& feature_name, const Value& info,
                                                 const std::string& prefix) {
  const std::string function = field(info, "function", Value("?")).str();
  const std::string type = field(info, "feature_type", Value("UNKNOWN")).str();
  Value params = field(info, "params", Value::dict());
  std::vector<std::string> lines{prefix + feature_name + " : " + type + " := " + function + "("};
  if (params.truthy()) {
    if (!params.is_dict())
      throw value::AttributeError("'" + std::string(params.type_name()) +
                                  "' object has no attribute 'keys'");
    std::vector<std::string> names;
    for (const Value& k : params.as_dict().keys())
      names.push_back(k.str());
    for (const auto& name : _get_param_order_for_function(function, names)) {
      std::string rendered = _format_expr_for_txt(params.as_dict().get(Value(name)), 0);
      // A multi-line value starts on the line below its name, and each of its lines gets the same
      // extra indentation, so its inner layout is kept. Stripping before the split avoids blank
      // lines at either end.
      if (rendered.find('\n') != std::string::npos) {
        lines.push_back(prefix + "    " + name + " =");
        for (const auto& piece : split_lines(strip(rendered)))
          lines.push_back(prefix + "        " + piece);
      } else {
        lines.push_back(prefix + "    " + name + " = " + strip(rendered));
      }
    }
  }
  lines.push_back(prefix + ")");
  return lines;
}

// Builds the readable report from the step records: the first step lists its features in full,
// later ones list their changes, and the closing part shows the complete state after the last
// step. With no steps, only the two banners remain.
std::string _generate_rewrite_summary_txt(const std::vector<Value>& steps) {
  const std::string eq(80, '='), dash(80, '-');
  std::vector<std::string> lines{eq, "LOCAL FEATURES REWRITE SUMMARY", eq, ""};
  auto add_block = [&](const std::string& name, const Value& features, const std::string& prefix) {
    for (auto& l : _format_feature_for_txt(name, features.as_dict().get(Value(name)), prefix))
      lines.push_back(std::move(l));
  };
  // Guards each lookup by name, so a name listed in a step but absent from its feature mapping
  // gets no feature block. The counts in the headings still include such names, because they come
  // from the name lists.
  auto holds = [](const Value& features, const Value& name) {
    return features.is_dict() && features.as_dict().contains(name);
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Value& step = steps[i];
    const std::string step_name = required(step, "step_name").str();
    const Value after = field(step, "final_features", Value::dict());
    if (i == 0) {
      lines.push_back("### STARTING POINT: " + step_name);
      const auto added = names_of(required(step, "added"));
      lines.push_back("    Features (" + std::to_string(added.size()) + "):");
      lines.push_back("");
      for (const Value& n : added)
        if (holds(after, n)) {
          add_block(n.str(), after, "    ");
          lines.push_back("");
        }
    } else {
      lines.push_back("### " + step_name);
      if (!required(step, "has_changes").truthy()) {
        lines.push_back("    No changes");
      } else {
        // Unlike "added", "removed" and "has_changes", this field is optional; when it is missing
        // or empty the whole section is left out. The old text is taken from the previous
        // snapshot's features and the new one from this step's.
        Value modified = field(step, "modified", Value());
        if (modified.truthy()) {
          const Value before = field(step, "previous_features", Value::dict());
          const auto names = names_of(modified);
          lines.push_back("    Modified (" + std::to_string(names.size()) + "):");
          lines.push_back("");
          for (const Value& n : names) {
            lines.push_back("      " + n.str() + ":");
            lines.push_back("        BEFORE:");
            if (holds(before, n))
              add_block(n.str(), before, "          ");
            lines.push_back("        AFTER:");
            if (holds(after, n))
              add_block(n.str(), after, "          ");
            lines.push_back("");
          }
        }
        const auto added = names_of(required(step, "added"));
        if (!added.empty()) {
          lines.push_back("    Added (" + std::to_string(added.size()) + "):");
          lines.push_back("");
          for (const Value& n : added)
            if (holds(after, n)) {
              add_block(n.str(), after, "      ");
              lines.push_back("");
            }
        }
        const auto removed = names_of(required(step, "removed"));
        if (!removed.empty()) {
          lines.push_back("    Removed (" + std::to_string(removed.size()) + "):");
          for (const Value& n : removed)
            lines.push_back("      - " + n.str());
          lines.push_back("");
        }
      }
    }
    lines.push_back("");
  }
  lines.push_back(dash);
  lines.push_back("FINAL STATE AFTER ALL REWRITES");
  lines.push_back(dash);
  if (!steps.empty())
    if (const Value* final_features = steps.back().as_dict().find("final_features")) {
      std::vector<std::string> names;
      for (const Value& k : final_features->as_dict().keys())
        names.push_back(k.str());
      lines.push_back("Total features: " + std::to_string(names.size()));
      lines.push_back("");
      // The final state is listed by name, so its order does not depend on the order of features
      // in the snapshot.
      std::sort(names.begin(), names.end());
      for (const auto& n : names) {
        add_block(n, *final_features, "");
        lines.push_back("");
      }
    }
  return join(lines, "\n");
}

// Gives the same steps as the text report, but with the feature bodies stored under their names.
// "final_state" stays None when there are no steps or the last one carries no final features.
Value _generate_rewrite_summary_json(const std::vector<Value>& steps) {
  Value out_steps = Value::list();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Value& step = steps[i];
    const Value after = field(step, "final_features", Value::dict());
    const Value before = field(step, "previous_features", Value::dict());
    Value added = Value::dict();
    // Names without a body in the final features are left out, and a repeated name is stored once.
    // The pointer f refers into "after", which lives until the end of this iteration.
    for (const Value& n : names_of(required(step, "added")))
      if (const Value* f = after.as_dict().find(n); f && !added.as_dict().contains(n))
        added.as_dict().set(n, *f);
    Value modified = Value::dict();
    for (const Value& n : names_of(field(step, "modified", Value())))
      if (!modified.as_dict().contains(n))
        modified.as_dict().set(n, Value::dict({{"before", before.as_dict().get(n)},
                                               {"after", after.as_dict().get(n)}}));
    Value summary = Value::dict({{"step_name", required(step, "step_name")},
                                 {"has_changes", required(step, "has_changes")},
                                 {"added", added},
                                 {"removed", required(step, "removed")},
                                 {"modified", modified}});
    if (i == 0)
      summary.as_dict().set(Value("is_starting_point"), Value(true));
    out_steps.items().push_back(summary);
  }
  Value final_state;
  if (!steps.empty())
    if (const Value* final_features = steps.back().as_dict().find("final_features"))
      final_state =
          Value::dict({{"feature_count", Value(static_cast<std::int64_t>(final_features->len()))},
                       {"features", *final_features}});
  return Value::dict({{"steps", out_steps}, {"final_state", final_state}});
}

// Selects the namespace's snapshots, sorts them and turns them into step records, returning these
// with the order of the last snapshot. An empty list with no order means there is nothing to
// report: the namespace is absent or not a dict, or it holds fewer than two snapshots.
std::pair<std::vector<Value>, std::optional<std::int64_t>>
_process_local_features_for_summary(const Value& output_dict, const std::string& namespace_,
                                    const ArtifactMetaByNamespace* by_namespace) {
  Value space = output_dict.as_dict().get(Value(namespace_), Value::dict());
  if (!space.is_dict())
    return {{}, std::nullopt};
  // One snapshot waiting to be sorted. The key becomes the step name in the reports, and the
  // shared pointer keeps the snapshot alive until it has been converted.
  struct Candidate {
    std::int64_t order;
    std::string key;
    std::shared_ptr<datamodel::LocalFeatures> snapshot;
  };
  std::vector<Candidate> candidates;
  std::vector<Value> own;
  // A caller that already has the metadata grouped by namespace passes it in, which avoids
  // gathering it again here. If the map has no entry for this namespace, the list stays empty and
  // the scan further down takes over.
  if (by_namespace) {
    if (auto it = by_namespace->find(namespace_); it != by_namespace->end())
      own = it->second;
  } else {
    own = iter_artifact_meta(output_dict, namespace_);
  }
  for (const Value& record : own) {
    // Records with an unknown stage, a stage that is not a rewrite snapshot, or a value that is
    // not a LocalFeatures object are skipped without an error. A missing order counts as 0, but an
    // order that is not an integer throws.
    auto stage = try_from_value<DebugStage>(field(record, "stage", Value()).str());
    if (!stage || !is_rewrite_snapshot_stage(*stage))
      continue;
    const std::string key = field(record, "key", Value()).str();
    Value v = space.as_dict().get(Value(key));
    auto lf = v.is_object() ? v.object_as<datamodel::LocalFeatures>() : nullptr;
    if (!lf)
      continue;
    Value order = field(record, "order", Value(0));
    if (!order.is_int())
      throw value::ValueError("invalid artifact order " + order.repr());
    candidates.push_back({order.as_int(), key, std::move(lf)});
  }
  // Without any matching metadata, all LocalFeatures objects in the namespace are taken with order
  // 0. The stable sort below then leaves them in the order of the namespace's entries, so the
  // steps follow that order.
  if (candidates.empty())
    for (auto entries = space.as_dict().entries(); const auto& [k, v] : entries)
      if (auto lf = v.is_object() ? v.object_as<datamodel::LocalFeatures>() : nullptr)
        candidates.push_back({0, k.str(), std::move(lf)});
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
  // A single snapshot has nothing to be compared with, so no summary is made for it.
  if (candidates.size() < 2)
    return {{}, std::nullopt};
  std::vector<Value> steps;
  Value previous;
  std::optional<std::int64_t> last_order;
  for (const auto& c : candidates) {
    Value readable = datamodel::local_features_to_readable_format(*c.snapshot);
    // "previous" is None only in the first round, which has no predecessor: all its features count
    // as added, and the record gets no "previous_features". Later rounds compare with the round
    // before, so three snapshots give one starting point and two comparisons.
    if (previous.is_none()) {
      std::vector<Value> names = readable.as_dict().keys();
      std::stable_sort(names.begin(), names.end(),
                       [](const Value& a, const Value& b) { return a.less(b); });
      steps.push_back(Value::dict({{"step_name", Value(c.key)},
                                   {"has_changes", Value(true)},
                                   {"added", Value::list(std::move(names))},
                                   {"modified", Value::list()},
                                   {"removed", Value::list()},
                                   {"final_features", readable}}));
    } else {
      Value diff = datamodel::compare_local_features_readable(previous, readable);
      steps.push_back(Value::dict({{"step_name", Value(c.key)},
                                   {"has_changes", required(diff, "has_changes")},
                                   {"added", required(diff, "added")},
                                   {"modified", required(diff, "modified")},
                                   {"removed", required(diff, "removed")},
                                   {"final_features", readable},
                                   {"previous_features", previous}}));
    }
    previous = readable;
    last_order = c.order;
  }
  return {std::move(steps), last_order};
}

namespace {

void write_text_file(const std::filesystem::path& path, const std::string& text) {
  write_file_whole(path, text, "SUMMARY-WRITE-FAILED");
}

} // namespace

// Writes _summary.md into the given directory and the raw text and JSON into its "raw"
// subdirectory. Files are written one after another, so a failure part way leaves the earlier ones
// in place.
void write_rewrite_summary(const Value& output_dict, const std::string& namespace_,
                           const std::string& summary_dir,
                           const ArtifactMetaByNamespace* by_namespace) {
  try {
    auto [steps, last_order] =
        _process_local_features_for_summary(output_dict, namespace_, by_namespace);
    if (steps.empty() || !last_order)
      return;
    std::string text = _generate_rewrite_summary_txt(steps);
    // The resolver annotates only the text, which then goes into both the markdown and the raw
    // text file. The JSON is built from the step records and carries no annotations.
    text = build_resolver_from_output_dict(output_dict, namespace_).annotate_summary_text(text);
    namespace fs = std::filesystem;
    const fs::path dir(summary_dir);
    fs::create_directories(dir);
    write_text_file(dir / "_summary.md", "# Rewrite summary \u2014 `" + namespace_ +
                                             "`\n\n```text\n" + text + "\n```\n");
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    // The order of the last snapshot, padded to three digits, starts the raw file names: 7 gives
    // "007", while 1234 stays as it is. Since the candidates were sorted, this is also the highest
    // order among them.
    const std::string prefix = fmt::format("{:03d}", *last_order);
    write_text_file(raw / (prefix + ".local_features rewrites summary.txt"), text);
    value::JsonDumpOptions options;
    options.indent = 4;
    write_text_file(
        raw / (prefix + ".local_features rewrites summary.json"),
        value::json_dumps(_generate_rewrite_summary_json(steps), my_json_options(options)));
  } catch (const std::exception& e) {
    logger().warning("Failed to generate local_features summary",
                     {{"error", Value(std::string(e.what()))}, {"namespace", Value(namespace_)}});
  }
}

} // namespace tarnvale::shared
