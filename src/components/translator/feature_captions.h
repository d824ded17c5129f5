// How features and nested compilations are named in texts that reach a user (errors, hints,
// warnings, logs). A feature whose name the parser or the compiler generated is never shown by that
// name: it is shown by the query-language text of its definition, or by a fixed phrase when that
// text cannot be produced.
//
// The definition text comes from the query formatter, which itself depends on the registry
// lookups and so on this module; the formatter installs its renderer at start-up
// (`set_formula_renderer`) instead of being linked in here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;

inline constexpr std::string_view _UNNAMED_PREFIXES[] = {"UNNAMED_FEATURE_", "UNNAMED_FIELD_",
                                                         "UNNAMED_CTE_", "ANONYMOUS_"};
inline constexpr std::string_view _UNNAMED_INTERMEDIARY_LABEL = "an unnamed intermediary feature";

// The laid-out query-language text of a feature's definition: the formatter's rendering of an
// identifier of the name as a top-level expression (nested query texts not re-formatted), laid
// out at a width of 200 columns. Any failure is thrown.
using FormulaRenderer =
    std::function<std::string(std::string_view name, LocalFeatures& local_features)>;
// Installs the renderer (the formatter, at start-up); an empty function removes it. Returns the
// previous one.
FormulaRenderer set_formula_renderer(FormulaRenderer renderer);

// True exactly for names that begin with "UNNAMED_" or "ANONYMOUS_" (case-sensitive).
bool is_unnamed_feature_name(std::string_view name);
bool _is_unnamed(std::string_view name);

// The definition of a feature on one line, block comments removed; none when it cannot be
// produced (no catalogue, no renderer installed, a name the formatter cannot render).
std::optional<std::string> _formula_for(std::string_view name, LocalFeatures* local_features);
// Block comments removed (again while removing them forms new ones), whitespace runs collapsed
// to one blank, both ends trimmed.
std::string _strip_block_comments_for_error_display(std::string_view formula);

// The feature the user wrote that `name` is computed for: the aggregate a grouping's made copy
// stands for, else `name` itself.
std::string written_feature_name(std::string_view name, LocalFeatures* local_features);
// "feature <name>", "unnamed feature defined with <formula>" or the intermediary phrase; without
// a catalogue an unnamed name is not formatted.
std::string feature_label(std::string_view name, LocalFeatures* local_features);
// The text a query stops with at run time when the call defining `name` meets a value it cannot
// take: `message` (its final full stop dropped), the feature and, where the request wrote it, the
// line and column of the call, since the database reports only this text. An unnamed feature
// shows its formula only while it is short: each stop of a nested call would otherwise repeat the
// calls inside it.
std::string run_time_stop_message(std::string_view message, std::string_view name,
                                  LocalFeatures* local_features);
// One display text per name, in order: the name itself, or an unnamed feature's formula (or the
// intermediary phrase).
std::vector<std::string> readable_feature_names(const std::vector<FeatureName>& feature_names,
                                                LocalFeatures* local_features);
// What a nested compilation is called by the tail of its dotted reference.
std::string nested_query_reference_label(const std::optional<std::string>& reference);

// A feature's name as one piece of a nested query's reference ("inference_for_" + piece): the
// dots of a namespaced name, which would split the reference into pieces of its own, are written
// as "%2E" (no feature name holds a '%'); the label above reads them back.
std::string reference_piece(std::string_view feature_name);

// Installs the readable names and formulas of features into the debug summaries (done at load).
void install_caption_debug_views();

} // namespace tarnvale::translator
