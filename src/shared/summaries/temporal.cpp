/*
 * Turns the event lists recorded for one namespace into markdown logs and writes them to the
 * summary folder. write_temporal_summaries goes through a table of files, and for each output key
 * that is present calls the generator named there. The generators share one shape: fetch the list,
 * return a fixed short text if it is empty, build a name resolver, then add a header and one
 * numbered block per record to a vector of lines that is joined at the end. Records of an
 * unexpected type are skipped, and an exception in one summary is logged without stopping the
 * others.
 */
#include "shared/summaries/temporal.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "shared/debug/resolver.h"
#include "shared/debug/serialization.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "value/bigint.h"

namespace tarnvale::shared {

using value::Value;

namespace {

// The logger is looked up on first use and the reference kept for the life of the process.
const StructuredLogger& logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.summaries.temporal");
  return l;
}

std::string ticked(std::string_view s) {
  return "`" + std::string(s) + "`";
}

// Separators go between elements only. The generators push an empty string last, so their joined
// text ends with exactly one line feed after the final line of content.
std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      out += sep;
    out += lines[i];
  }
  return out;
}

// The value under `key`, else `fallback` (a present none stays none).
Value field(const Value& record, std::string_view key, Value fallback) {
  const Value* v = record.as_dict().find(key);
  return v ? *v : fallback;
}

// Takes the pointer that find() returns, so a missing key, a value of another type and an empty
// list all give false in one test.
bool nonempty_list(const Value* v) {
  return v && v->is_list() && !v->items().empty();
}
// The dict counterpart, with the same treatment of a null pointer.
bool nonempty_dict(const Value* v) {
  return v && v->is_dict() && !v->as_dict().empty();
}

// The argument must already be known to be a list, since items() is called without a check; the
// callers below test that first. An empty list gives an empty string.
std::string resolved_names(const FeatureNameResolver& resolver, const Value& list) {
  std::vector<std::string> parts;
  for (const Value& n : list.items())
    parts.push_back(resolver.resolve(n.str()));
  return join(parts, ", ");
}

// Title, scope, count line and the empty line around them.
std::vector<std::string> header(std::string_view title, const std::string& namespace_,
                                std::string_view count_label, std::size_t count) {
  return {std::string(title), "", "Scope: " + ticked(namespace_),
          std::string(count_label) + std::to_string(count), ""};
}

// A layer key read as a whole number: an integer, or decimal text. Anything else fails.
std::int64_t layer_number(const Value& key) {
  if (key.is_int())
    return key.as_int();
  if (key.is_str()) {
    const std::string& s = key.as_str();
    std::size_t used = 0;
    std::int64_t n = 0;
    // stoll skips leading blanks, accepts a sign and stops at the first character that is not a
    // digit, leaving its position in used. The check after the loop then demands that nothing else
    // follows: "12abc" stops at 2 of 5 and is refused, while a 7 with one blank on each side stops
    // at 2, moves to 3 and is accepted.
    try {
      n = std::stoll(s, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    // Python's int() accepts surrounding blanks.
    while (used < s.size() && (s[used] == ' ' || s[used] == '\t' || s[used] == '\n'))
      ++used;
    if (used == s.size() && !s.empty())
      return n;
  }
  // The exception leaves generate_inference_rounds_md, so one unreadable layer key ends the whole
  // inference log instead of dropping a single layer.
  throw value::ValueError("invalid literal for int() with base 10: " + key.repr());
}

} // namespace

// Falls back to an empty dict when the output data is not a dict, or the namespace is missing or
// not a dict, so callers can look up keys without further checks.
Value _namespace_outputs(const Value& output_dict, const std::string& namespace_) {
  if (!output_dict.is_dict())
    return Value::dict();
  const Value* v = output_dict.as_dict().find(namespace_);
  return v && v->is_dict() ? *v : Value::dict();
}

// Gives an empty list for a missing key or a value of another type, which lets the generators call
// items() at once and treat "not recorded" and "recorded but empty" alike.
Value _append_list(const Value& outputs, const std::string& key) {
  if (!outputs.is_dict())
    return Value::list();
  const Value* v = outputs.as_dict().find(key);
  return v && v->is_list() ? *v : Value::list();
}

// Writes a heading for each event that has mutations and a bullet for each mutation, with feature
// names passed through the resolver. The count in the header covers all recorded events, including
// those that get no block.
std::string generate_mutation_log_md(const Value& output_dict, const std::string& namespace_) {
  Value events = _append_list(_namespace_outputs(output_dict, namespace_), "feature_mutations");
  if (events.items().empty())
    return "# Mutation log\n\n(no feature mutations recorded)\n";
  FeatureNameResolver resolver = build_resolver_from_output_dict(output_dict, namespace_);
  std::vector<std::string> lines =
      header("# Mutation log", namespace_, "Events: ", events.items().size());
  std::size_t p = 0;
  for (const Value& event : events.items()) {
    // Advanced before any skip, so a heading shows the event's position in the recorded list. With
    // three events of which the second has no mutations, the headings are numbered 1 and 3 under
    // "Events: 3".
    ++p;
    if (!event.is_dict())
      continue;
    Value caller = field(event, "caller", Value("?"));
    const Value* mutations = event.as_dict().find("mutations");
    if (!nonempty_list(mutations))
      continue;
    lines.push_back("## " + std::to_string(p) + ". " + ticked(caller.str()));
    for (const Value& m : mutations->items()) {
      if (!m.is_dict())
        continue;
      Value change = field(m, "change", Value("?"));
      std::string shown = resolver.resolve(field(m, "name", Value("?")).str());
      if (change == Value("added")) {
        lines.push_back("- **added** " + shown + " (" +
                        ticked(field(m, "function", Value("?")).str()) + ")");
      } else if (change == Value("function_changed")) {
        lines.push_back("- **function changed** " + shown + ": " +
                        ticked(field(m, "old", Value("?")).str()) + " \u2192 " +
                        ticked(field(m, "new", Value("?")).str()));
      } else {
        // Any other kind of change is still listed under its own name, just without function
        // details.
        lines.push_back("- **" + change.str() + "** " + shown);
      }
    }
    lines.push_back("");
  }
  return join(lines, "\n");
}

// The phase of a round selects which details are written. A round with a phase not handled here
// keeps its heading and gets no bullets.
std::string generate_inference_rounds_md(const Value& output_dict, const std::string& namespace_) {
  Value rounds = _append_list(_namespace_outputs(output_dict, namespace_), "inference_rounds");
  if (rounds.items().empty())
    return "# Inference rounds\n\n(no inference rounds recorded)\n";
  FeatureNameResolver resolver = build_resolver_from_output_dict(output_dict, namespace_);
  std::vector<std::string> lines =
      header("# Inference rounds", namespace_, "Rounds: ", rounds.items().size());
  std::size_t i = 0;
  for (const Value& round : rounds.items()) {
    ++i;
    if (!round.is_dict())
      continue;
    const value::DictData& r = round.as_dict();
    Value phase = field(round, "phase", Value("?"));
    lines.push_back("## Round " + std::to_string(i) + ": " + phase.str());
    // Shared by the two phases that report this setting; it captures the current round by
    // reference and is used only within this iteration.
    auto follow_line = [&] {
      lines.push_back("- follow_feature_literals: " +
                      ticked(field(round, "follow_feature_literals", Value()).str()));
    };
    if (phase == Value("layering")) {
      follow_line();
      // A round that does not record is_valid is shown as valid.
      lines.push_back("- layers: " + field(round, "layer_count", Value("?")).str() +
                      ", valid: " + ticked(field(round, "is_valid", Value(true)).str()));
      if (const Value* errors = r.find("errors"); nonempty_list(errors)) {
        lines.push_back("- errors:");
        for (const Value& e : errors->items())
          lines.push_back("  - " + e.str());
      }
      if (const Value* layers = r.find("features_per_layer_max"); nonempty_dict(layers)) {
        lines.push_back("- features per layer (max):");
        auto entries = layers->as_dict().entries();
        // Pairs each layer number with the position of its entry, so the sort leaves the entries
        // where they are. Keys "10", "2", "1" give (10,0), (2,1), (1,2) and come out as layers 1,
        // 2, 10, where sorting them as text would put 10 before 2.
        std::vector<std::pair<std::int64_t, std::size_t>> order;
        for (std::size_t k = 0; k < entries.size(); ++k)
          order.emplace_back(layer_number(entries[k].first), k);
        // Compares the number alone; being stable, the sort keeps recorded order for keys that
        // read as the same number, such as 1 and "1".
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [n, k] : order) {
          const auto& [key, names] = entries[k];
          if (!names.is_list())
            continue;
          lines.push_back("  - layer " + key.str() + ": " + resolved_names(resolver, names));
        }
      }
    } else if (phase == Value("infer_attributes")) {
      follow_line();
      if (const Value* gained = r.find("types_gained"); nonempty_dict(gained)) {
        lines.push_back("- types gained:");
        auto entries = gained->as_dict().entries();
        // Ordered by the recorded name, before the resolver runs, so the names as displayed need
        // not look sorted.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first.less(b.first); });
        for (const auto& [name, type] : entries)
          lines.push_back("  - " + resolver.resolve(name.str()) + ": " + ticked(type.str()));
      } else {
        lines.push_back("- types gained: (none)");
      }
      if (const Value* unknown = r.find("still_unknown"); nonempty_list(unknown))
        lines.push_back("- still unknown (" + std::to_string(unknown->items().size()) +
                        "): " + resolved_names(resolver, *unknown));
      else
        lines.push_back("- still unknown: (none)");
    } else if (phase == Value("literal_statuses")) {
      if (const Value* statuses = r.find("statuses"); nonempty_dict(statuses)) {
        // Turns the name-to-status dict around into status-to-names; the map also puts the groups
        // in order of their status text. Statuses b: X, a: X, c: Y give group X with a, b and a
        // count of 2, then group Y with c and a count of 1.
        std::map<std::string, std::vector<std::string>> groups;
        for (auto entries = statuses->as_dict().entries(); const auto& [name, status] : entries)
          groups[status.str()].push_back(name.str());
        lines.push_back("- classification:");
        for (auto& [status, names] : groups) {
          // Sorted on the raw names, with resolving done afterwards, as for the gained types.
          std::stable_sort(names.begin(), names.end());
          std::vector<std::string> shown;
          for (const auto& n : names)
            shown.push_back(resolver.resolve(n));
          lines.push_back("  - `" + status + "` (" + std::to_string(names.size()) +
                          "): " + join(shown, ", "));
        }
      } else {
        lines.push_back("- classification: (none)");
      }
    }
    lines.push_back("");
  }
  return join(lines, "\n");
}

// Writes one block per recorded call, numbered by its position in the list, so a skipped record
// leaves a gap in the numbers. Optional details appear only when the record holds them.
std::string generate_final_nodes_log_md(const Value& output_dict, const std::string& namespace_) {
  Value changes = _append_list(_namespace_outputs(output_dict, namespace_), "final_nodes_changes");
  if (changes.items().empty())
    return "# Final nodes log\n\n(no set_final_nodes() calls recorded)\n";
  FeatureNameResolver resolver = build_resolver_from_output_dict(output_dict, namespace_);
  std::vector<std::string> lines =
      header("# Final nodes log", namespace_, "Calls: ", changes.items().size());
  lines.push_back("Each entry is one `LocalFeatures.set_final_nodes()` \u2014 closure seeds "
                  "(SELECT + `select_hidden`).");
  lines.push_back("");
  std::size_t index = 0;
  for (const Value& change : changes.items()) {
    ++index;
    if (!change.is_dict())
      continue;
    const value::DictData& c = change.as_dict();
    lines.push_back("## Call " + std::to_string(index));
    lines.push_back("- caller: " + ticked(field(change, "caller", Value("?")).str()));
    if (Value reference = field(change, "reference", Value()); reference.truthy())
      lines.push_back("- reference: " + ticked(reference.str()));
    // Kept in a variable because it also decides below whether the previous list is worth showing.
    const bool unchanged = field(change, "unchanged", Value()).truthy();
    if (unchanged)
      lines.push_back("- unchanged: `true`");
    auto names_line = [&](std::string_view label, const Value& list) {
      lines.push_back("- " + std::string(label) + " (" + std::to_string(list.items().size()) +
                      "): " + resolved_names(resolver, list));
    };
    // Written even when the list is empty, as "final_nodes (0)", so that a call that cleared the
    // nodes stays visible; the lists after it need at least one entry.
    if (const Value* final_nodes = c.find("final_nodes"); final_nodes && final_nodes->is_list())
      names_line("final_nodes", *final_nodes);
    // For an unchanged call the previous nodes are left out.
    if (const Value* previous = c.find("previous_final_nodes");
        nonempty_list(previous) && !unchanged)
      names_line("previous_final_nodes", *previous);
    if (const Value* added = c.find("added"); nonempty_list(added))
      names_line("added", *added);
    if (const Value* removed = c.find("removed"); nonempty_list(removed))
      names_line("removed", *removed);
    lines.push_back("");
  }
  return join(lines, "\n");
}

// Gives four lines in a fixed order whatever the snapshot holds: a missing tier, a tier that is
// not a list or a snapshot that is not a dict counts as 0. With label "after" and only two seeds
// recorded, the lines read "after seeds: 2", then 0 for each other tier.
std::vector<std::string> _format_tier_counts(std::string_view label, const Value& snapshot) {
  std::vector<std::string> out;
  for (std::string_view tier : {"seeds", "direct_deps", "indirect_deps", "unused"}) {
    std::size_t count = 0;
    if (snapshot.is_dict())
      if (const Value* v = snapshot.as_dict().find(tier); v && v->is_list())
        count = v->items().size();
    out.push_back("- " + std::string(label) + " " + std::string(tier) + ": " +
                  std::to_string(count));
  }
  return out;
}

// An "initial" record is shown as the size of each tier, since there is nothing to compare it
// with; any other kind is shown through its delta, as names added, removed and moved.
std::string generate_closure_evolution_md(const Value& output_dict, const std::string& namespace_) {
  Value records = _append_list(_namespace_outputs(output_dict, namespace_), "closure_evolution");
  if (records.items().empty())
    return "# Closure evolution\n\n(no closure recomputations recorded)\n";
  FeatureNameResolver resolver = build_resolver_from_output_dict(output_dict, namespace_);
  std::vector<std::string> lines =
      header("# Closure evolution", namespace_, "Steps: ", records.items().size());
  std::size_t step = 0;
  for (const Value& record : records.items()) {
    ++step;
    if (!record.is_dict())
      continue;
    Value kind = field(record, "kind", Value("?"));
    lines.push_back("## Step " + std::to_string(step) + ": " + kind.str());
    lines.push_back("- trigger: " + ticked(field(record, "trigger", Value("?")).str()));
    if (kind == Value("initial")) {
      if (const Value* after = record.as_dict().find("after"); after && after->is_dict())
        for (auto& line : _format_tier_counts("after", *after))
          lines.push_back(std::move(line));
      lines.push_back("");
      continue;
    }
    const Value* delta = record.as_dict().find("delta");
    // Without a delta the step keeps its heading and trigger and says nothing about changes,
    // unlike a delta that is present but empty.
    if (!delta || !delta->is_dict()) {
      lines.push_back("");
      continue;
    }
    // Set only when a tier really produced output, because a delta may list tiers whose added and
    // removed lists are both empty.
    bool had_changes = false;
    if (const Value* tiers = delta->as_dict().find("tier_changes"); tiers && tiers->is_dict()) {
      for (auto entries = tiers->as_dict().entries(); const auto& [tier, change] : entries) {
        if (!change.is_dict())
          continue;
        const Value* added = change.as_dict().find("added");
        const Value* removed = change.as_dict().find("removed");
        // Both lists must be present before either is read; a tier with just one of them is passed
        // over.
        if (!added || !added->is_list() || !removed || !removed->is_list())
          continue;
        if (added->items().empty() && removed->items().empty())
          continue;
        lines.push_back("- **" + tier.str() + "**");
        if (!added->items().empty())
          lines.push_back("  - added (" + std::to_string(added->items().size()) +
                          "): " + resolved_names(resolver, *added));
        if (!removed->items().empty())
          lines.push_back("  - removed (" + std::to_string(removed->items().size()) +
                          "): " + resolved_names(resolver, *removed));
        had_changes = true;
      }
    }
    bool moves_written = false;
    if (const Value* moved = delta->as_dict().find("moved"); nonempty_list(moved)) {
      lines.push_back("- **tier moves**");
      moves_written = true;
      for (const Value& m : moved->items()) {
        if (!m.is_dict())
          continue;
        lines.push_back("  - " + resolver.resolve(field(m, "name", Value("?")).str()) + ": " +
                        ticked(field(m, "from", Value()).str()) + " \u2192 " +
                        ticked(field(m, "to", Value()).str()));
      }
    }
    // Reached only with a delta at hand, so this line means the recomputation was recorded and
    // left the tiers as they were.
    if (!moves_written && !had_changes)
      lines.push_back("- (no tier changes)");
    lines.push_back("");
  }
  return join(lines, "\n");
}

// Creates the folder before looking at any key, and outside the try block, so a folder that cannot
// be created raises an exception to the caller, while trouble with a single summary is only
// logged.
void write_temporal_summaries(const Value& output_dict, const std::string& namespace_,
                              const std::string& summary_dir) {
  using Generator = std::string (*)(const Value&, const std::string&);
  // Links the generator names used in the file table to the functions. A new table row needs an
  // entry here too: at() throws for an unknown name, which is caught below and costs only that
  // row.
  static const std::map<std::string_view, Generator> generators = {
      {"generate_mutation_log_md", &generate_mutation_log_md},
      {"generate_inference_rounds_md", &generate_inference_rounds_md},
      {"generate_closure_evolution_md", &generate_closure_evolution_md},
      {"generate_final_nodes_log_md", &generate_final_nodes_log_md},
  };
  std::filesystem::create_directories(summary_dir);
  Value outputs = _namespace_outputs(output_dict, namespace_);
  for (const auto& row : _TEMPORAL_SUMMARY_FILES) {
    // Presence of the key decides, not its content: an empty list still produces a file with the
    // "nothing recorded" text, whereas a missing key, or a namespace without outputs, produces
    // none.
    if (!outputs.as_dict().contains(Value(row.output_key)))
      continue;
    // One try block per row, so the loop carries on with the next summary after a failure.
    try {
      std::string text = generators.at(row.generator_name)(output_dict, namespace_);
      write_file_whole(std::filesystem::path(summary_dir) / row.file_name, text,
                       "SUMMARY-WRITE-FAILED");
    } catch (const std::exception& e) {
      logger().warning("Failed to generate temporal summary",
                       {{"namespace", Value(namespace_)},
                        {"summary", Value(row.file_name)},
                        {"error", Value(std::string(e.what()))}});
    }
  }
}

} // namespace tarnvale::shared
