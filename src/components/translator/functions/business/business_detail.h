// What the business modules' definitions share: documented results and the text of a template
// given line by line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/functions/example.h"
#include "datamodel/functions/function.h"
#include "shared/better_enum.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator::functions::business::detail {

// The documented result: its text and type, with a precision where given.
inline value::Value out(std::string_view text, shared::DataTypeEnum type) {
  return value::Value::tuple({value::Value(std::string(text)), shared::to_value(type)});
}
inline value::Value out(std::string_view text, shared::DataTypeEnum type, std::int64_t precision) {
  return value::Value::tuple(
      {value::Value(std::string(text)), shared::to_value(type), value::Value(precision)});
}
inline value::Value null_out(shared::DataTypeEnum type) {
  return value::Value::tuple({value::Value(), shared::to_value(type)});
}

// The lines of a template joined by line breaks.
inline std::string lines(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    if (!text.empty())
      text += '\n';
    text += part;
  }
  return text;
}

inline std::vector<std::string> denied(shared::LanguageEnum language) {
  return {std::string(shared::member_name(language))};
}

} // namespace tarnvale::translator::functions::business::detail
