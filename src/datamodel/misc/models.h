// Source positions of the request text, and the conversion of recorded outputs to JSON-able
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace tarnvale::datamodel {

class LocalFeatures;

// A position in the request text (1-based line, column as the parser counts it).
struct Location {
  std::optional<std::int64_t> line;
  std::optional<std::int64_t> column;

  bool operator==(const Location&) const = default;
  // {"line": ..., "column": ...}
  value::Value to_dict() const;
};

// The locations a list of `to_dict` records gives back, in order; anything else gives nothing.
std::vector<Location> locations_from_dicts(const value::Value& dicts);

// The locations of recorded position information: a 4-tuple (start line, start column, stop
// line, stop column) whose entries may be none. Gives the start when known, else the stop, else
// nothing. Anything that is not such a sequence gives nothing.
std::vector<Location> position_info_to_locations(const value::Value& position_info);

// Where a feature is defined in the request text; empty when unknown.
std::vector<Location> feature_name_to_location(std::string_view name,
                                               const LocalFeatures& local_features);
// Where one parameter of a feature is written ("param_positions" of the feature's meta), else
// where its first item is ("item_positions"), else where the feature is.
std::vector<Location> param_name_to_location(std::string_view feature_name,
                                             std::string_view param_name,
                                             const LocalFeatures& local_features);

// Where item `index` of a list parameter is written ("item_positions" of the feature's meta), else
// where the parameter is.
std::vector<Location> param_item_location(std::string_view feature_name,
                                          std::string_view param_name, std::size_t index,
                                          const LocalFeatures& local_features);

// A JSON-able copy of a recorded value: engine objects as their map or text forms, sets and
// tuples as lists, enumeration members, UUIDs and dates as texts.
value::Value convert_for_json(const value::Value& output_data);

} // namespace tarnvale::datamodel
