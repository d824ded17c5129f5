// What the debug summaries show of the names, objects and texts of the areas built on this one: a
// generated feature's readable name, a SQL tree or a query graph as JSON, a pretty SQL or Quelm
// text. The areas that own them install their part when they are loaded; the summaries read the
// installed views and never include those areas.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::datamodel {
class LocalFeatures;
}

namespace tarnvale::shared {

struct DebugViews {
  // The readable name of a feature of the catalogue (the formula of a generated one, the name
  // itself otherwise), and the label that gives its formula.
  std::function<std::string(const std::string& name, datamodel::LocalFeatures& catalogue)>
      feature_display;
  std::function<std::string(const std::string& name, datamodel::LocalFeatures& catalogue)>
      feature_formula;
  // The JSON of an artifact that is an object of the SQL trees; none for any other value.
  std::function<std::optional<value::Value>(const value::Value& artifact)> sql_tree_json;
  // The EXPLAIN document of an output that is a query graph; none for any other value.
  std::function<std::optional<value::Value>(const value::Value& output)> query_graph_json;
  // DuckDB SQL laid out for reading.
  std::function<std::string(const std::string& sql)> pretty_sql;
  // A Quelm request in its canonical layout (WHERE written as `where_keyword`), or none when it
  // does not read.
  std::function<std::optional<std::string>(const std::string& quelm,
                                           const std::string& where_keyword)>
      formatted_quelm;
  // The registry store of the request: whether one is in scope, and the name under which it
  // stores a feature (none when it holds none of that name, or none is in scope).
  std::function<bool()> registry_in_scope;
  std::function<std::optional<std::string>(const std::string& name)> stored_feature_name;
  // The positional parameters of a catalogue function in their order; none for an unknown one.
  std::function<std::optional<std::vector<std::string>>(const std::string& function)>
      function_positions;
};

// The views installed so far. Reading one that no area installed is an ApplicationException
// "DEBUG-VIEW-NOT-INSTALLED" naming it (a program that writes summaries without the area).
const DebugViews& debug_views();

// Publishes `change` applied to the current views; each area sets only its own entries, once, when
// it is loaded.
void install_debug_views(const std::function<void(DebugViews&)>& change);

// The installed entry `view` of the views, or the ApplicationException above naming `what`.
template <class F> const F& installed_view(const F& view, const char* what) {
  if (!view)
    throw ApplicationException("DEBUG-VIEW-NOT-INSTALLED",
                               std::string("No area installed the debug view ") + what +
                                   "; the program links the summaries without it.");
  return view;
}

} // namespace tarnvale::shared
