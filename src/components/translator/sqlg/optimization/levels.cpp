/*
 * Turns the level text of a request into a level, and a level into the list of tree passes to run.
 * Parsing picks the text, an explicit argument before an option entry, and normalizing maps it to
 * the enum or throws; injecting writes the option entry that parsing later reads. The enum's
 * number indexes both the text table and the pipeline table, so the two must keep the enum's
 * order. The pipelines are built on first use and shared after that.
 */
#include "components/translator/sqlg/optimization/levels.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

#include "components/translator/sqlg/optimization/drop_unused_columns.h"
#include "components/translator/sqlg/optimization/fold_struct_fields.h"
#include "components/translator/sqlg/optimization/hoist_ctes.h"
#include "components/translator/sqlg/optimization/qualify_columns.h"
#include "components/translator/sqlg/optimization/sqltree_optimize.h"
#include "components/translator/sqlg/optimization/upcase.h"

namespace tarnvale::translator::sqlg::optimization {

namespace {

constexpr std::array<std::string_view, 5> kLevelValues = {
    "none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"};

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// Trimmed, lower-cased, "-" read as "_".
std::string fold_level_text(std::string_view raw) {
  std::string out(trim(raw));
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '-')
      c = '_';
  }
  return out;
}

// The text as the host language quotes it in messages: single quotes unless the text holds a
// single quote and no double quote; backslashes, the quote, tabs, line breaks and other control
// characters escaped.
std::string quoted(std::string_view raw) {
  // The text it's is shown as "it's"; a text holding both kinds of quote keeps single quotes
  // outside, and its own single quotes get a backslash.
  const bool dq =
      raw.find('\'') != std::string_view::npos && raw.find('"') == std::string_view::npos;
  const char q = dq ? '"' : '\'';
  std::string out(1, q);
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == q) {
      out += '\\';
      out += ch;
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      // c is unsigned, so bytes from 0x80 up, as in UTF-8 text, do not land here and pass
      // unchanged; byte 27 becomes \x1b.
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  out += q;
  return out;
}

bool starts_with_prefix(std::string_view entry) {
  // substr stops at the end of a shorter entry, which then simply compares unequal. The match is
  // exact: "Optimize:flat" is no level entry.
  return entry.substr(0, _OPTIMIZE_OPTION_PREFIX.size()) == _OPTIMIZE_OPTION_PREFIX;
}

} // namespace

std::string_view sqlg_optimization_level_value(SqlgOptimizationLevel level) {
  return kLevelValues.at(static_cast<std::size_t>(level));
}

SqlgOptimizationLevel normalize_sqlg_optimization_level(std::string_view raw) {
  std::string text = fold_level_text(raw);
  // Aliases come first because their targets are level values themselves: "off" turns into "none",
  // which the loop over the levels then finds.
  for (const auto& [alias, target] : _LEVEL_ALIASES)
    if (text == alias)
      text = std::string(target);
  if (text == SQLG_OPTIMIZATION_DEFAULT_SENTINEL)
    return DEFAULT_SQLG_OPTIMIZATION_LEVEL;
  for (SqlgOptimizationLevel level : ALL_SQLG_OPTIMIZATION_LEVELS)
    if (text == sqlg_optimization_level_value(level))
      return level;
  std::string names(SQLG_OPTIMIZATION_DEFAULT_SENTINEL);
  for (std::string_view v : kLevelValues) {
    names += ", ";
    names += v;
  }
  throw std::invalid_argument(
      fmt::format("{}{}; expected one of: {}.", UNKNOWN_LEVEL_MESSAGE, quoted(raw), names));
}

SqlgOptimizationLevel
parse_sqlg_optimization_level(const std::optional<std::vector<std::string>>& options,
                              const std::optional<std::string>& explicit_level) {
  // A blank argument counts as absent. A non-blank one settles the matter: if it names no level
  // this throws, and the options are not consulted.
  if (explicit_level && !trim(*explicit_level).empty())
    return normalize_sqlg_optimization_level(*explicit_level);
  // The first matching entry decides: "optimize:flat" before "optimize:none" gives FLAT, and a
  // bare "optimize:" throws, since empty text names no level.
  if (options)
    for (const std::string& entry : *options)
      if (starts_with_prefix(entry))
        return normalize_sqlg_optimization_level(
            std::string_view(entry).substr(_OPTIMIZE_OPTION_PREFIX.size()));
  return DEFAULT_SQLG_OPTIMIZATION_LEVEL;
}

std::optional<std::vector<std::string>>
inject_optimize_option(const std::optional<std::vector<std::string>>& options,
                       const std::optional<LevelArg>& level) {
  if (!level)
    return options;
  // A text is only folded, so "Off" is stored as "optimize:off"; aliases and unknown names are
  // dealt with when the entry is parsed.
  const std::string text =
      std::holds_alternative<SqlgOptimizationLevel>(*level)
          ? std::string(sqlg_optimization_level_value(std::get<SqlgOptimizationLevel>(*level)))
          : fold_level_text(std::get<std::string>(*level));
  std::vector<std::string> out;
  // Old level entries must go, since parsing takes the first one it meets and would not reach the
  // new entry at the end.
  if (options)
    for (const std::string& entry : *options)
      if (!starts_with_prefix(entry))
        out.push_back(entry);
  out.push_back(std::string(_OPTIMIZE_OPTION_PREFIX) + text);
  return out;
}

OptimizationStep _step(std::string name, OptimizationPass fn) {
  return OptimizationStep{std::move(name), [fn = std::move(fn)](const sqltree::NodePtr& tree,
                                                                std::string_view dialect) {
                            return fn(tree, dialect);
                          }};
}

const std::array<OptimizationPipeline, 5>& SQLG_OPTIMIZATION_PIPELINES() {
  static const std::array<OptimizationPipeline, 5> pipelines = [] {
    const OptimizationStep upcase =
        _step("upcase_struct_columns", [](const sqltree::NodePtr& tree, std::string_view dialect) {
          return upcase_struct_columns(tree, dialect);
        });
    OptimizationStep hoist =
        _step("hoist_ctes", [](const sqltree::NodePtr& tree, std::string_view dialect) {
          return hoist_ctes(tree, dialect);
        });
    // Steps are copied into the pipelines further down, so fn_in_place has to be set before that.
    hoist.fn_in_place = [](const sqltree::NodePtr& tree, std::string_view dialect) {
      return _hoist_ctes_in_place(tree, dialect);
    };
    OptimizationStep qualify =
        _step("qualify_columns", [](const sqltree::NodePtr& tree, std::string_view dialect) {
          return qualify_tree_columns(tree, dialect);
        });
    qualify.fn_in_place = [](const sqltree::NodePtr& tree, std::string_view dialect) {
      return _qualify_tree_columns_in_place(tree, dialect);
    };
    // The lambda leaves max_passes at its default, as a pass takes only two arguments. With no
    // in-place form set, this step runs through fn.
    const OptimizationStep fold =
        _step("fold_struct_fields", [](const sqltree::NodePtr& tree, std::string_view dialect) {
          return fold_struct_fields(tree, dialect);
        });
    OptimizationStep prune =
        _step("drop_unused_columns", [](const sqltree::NodePtr& tree, std::string_view dialect) {
          return drop_unused_columns(tree, dialect);
        });
    prune.fn_in_place = [](const sqltree::NodePtr& tree, std::string_view dialect) {
      return _drop_unused_columns_in_place(tree, dialect);
    };
    OptimizationStep library =
        _step("sqltree_optimize", [](const sqltree::NodePtr& tree, std::string_view dialect) {
          return sqltree_optimize_tree(tree, dialect);
        });
    library.fn_in_place = [](const sqltree::NodePtr& tree, std::string_view dialect) {
      return _sqltree_optimize_tree_in_place(tree, dialect);
    };
    // The order matters: folding matches columns by table qualifier, so qualifying comes first,
    // and hoisting before that gives each CTE a name of its own for the qualifiers to refer to.
    const OptimizationPipeline collapsed = {upcase, hoist, qualify, fold};
    OptimizationPipeline pruned = collapsed;
    pruned.push_back(prune);
    // Starts from collapsed, not from pruned, so sqltree_optimize runs in place of
    // drop_unused_columns rather than after it.
    OptimizationPipeline opt = collapsed;
    opt.push_back(library);
    // The position is the enum's number: NONE gets no steps, FLAT only the hoisting.
    return std::array<OptimizationPipeline, 5>{OptimizationPipeline{}, OptimizationPipeline{hoist},
                                               collapsed, pruned, opt};
  }();
  return pipelines;
}

const OptimizationPipeline& pipeline_for_level(SqlgOptimizationLevel level) {
  return SQLG_OPTIMIZATION_PIPELINES().at(static_cast<std::size_t>(level));
}

} // namespace tarnvale::translator::sqlg::optimization
