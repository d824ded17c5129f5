// Pieces that definitions of several catalogue modules share: example lists with a
// type per example, evaluation strategies, signature tables and builder values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/function.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql::support {

// Headings and examples in list order, each example with its own result type.
class Examples {
public:
  Examples& label(std::string name) {
    list_.items().push_back(datamodel::examples_label(std::move(name)));
    return *this;
  }
  Examples& ex(std::string call, std::string quelm, const char* out, shared::DataTypeEnum type,
               std::string note, std::optional<std::vector<std::string>> skipif = {}) {
    list_.items().push_back(
        datamodel::example(std::move(call), std::move(quelm),
                           value::Value::tuple({value::Value(out), shared::to_value(type)}),
                           std::move(note), std::nullopt, std::move(skipif)));
    return *this;
  }
  // An example whose value is compared to `digits` decimal places.
  Examples& ex(std::string call, std::string quelm, const char* out, shared::DataTypeEnum type,
               std::int64_t digits, std::string note) {
    list_.items().push_back(datamodel::example(
        std::move(call), std::move(quelm),
        value::Value::tuple({value::Value(out), shared::to_value(type), value::Value(digits)}),
        std::move(note)));
    return *this;
  }
  value::Value done() { return std::move(list_); }

private:
  value::Value list_ = value::Value::list();
};

inline std::vector<shared::EvalStrategyEnum> full(std::size_t n) {
  return std::vector<shared::EvalStrategyEnum>(n, shared::EvalStrategyEnum::DYNAMIC_FULL);
}

using Signatures = std::vector<std::pair<datamodel::FunctionSignature, value::Value>>;
inline Signatures sigs(std::initializer_list<datamodel::FunctionSignature> keys) {
  Signatures out;
  for (const auto& k : keys)
    out.emplace_back(k, value::Value::dict());
  return out;
}

inline value::Value builder(const char* name, sqlg::SqlglotNode (*fn)(const sqlg::SqlgBuild&)) {
  return sqlg::sqlglot_builder(name, fn);
}

inline constexpr const char* kTrinoCampaignSkipText =
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility";

} // namespace tarnvale::translator::functions::sql::support
