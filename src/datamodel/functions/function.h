// Definition records of catalogue functions and their operator forms, and their registration.
//
// A catalogue module registers its definitions by calling `register_function(factory)` (or the
// decorator form `register_function()(factory)`) once per definition, from a registration
// function that the catalogue calls explicitly, in source order. The factory runs at once and
// returns a new record per call; an error stops the registration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/functions/metadata.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::datamodel {

using shared::DataTypeEnum;
using shared::EvalStrategyEnum;
using shared::LanguageEnum;

// One SQL template of a function: its text (empty: no usable SQL for that key) and, once
// compiled by the template engine, an opaque handle to the compiled form.
struct FunctionTemplate {
  LanguageEnum language;
  std::string text;
  std::shared_ptr<const void> compiled = {};
  bool usable() const { return !text.empty() || compiled != nullptr; }
};

// A signature: parameter types, then the result type.
using FunctionSignature = std::vector<DataTypeEnum>;

// A parameter whose argument the SQL of one call writes more than once, in the languages listed
// (in every language when none are), and only for calls whose result or one of whose arguments is
// of one of the type families listed (for every call when none are): the most times over both
// emitters. The layering counts such an argument as read that many times, so an argument that a
// formula computes gets a column of its own instead of its SQL being pasted into the call again,
// and nested calls grow the SQL linearly.
// - An argument the SQL needs as a constant there (a separator) is declared `constant`: it stays
//   written where it is, however often.
// - An argument the call computes on some rows only (a branch of IF) is not declared: in a column
//   it would be computed on every row, with the errors of rows that never needed it. Its builder
//   writes it once.
// - An argument written once for each item of a list that another parameter takes (the row that
//   EXTRACT reads several fields from) names that parameter in `per_item_of`: the count is then
//   `times` for each item, and only calls whose argument there is a list written out count.
// - `argument_types` restricts the entry to calls whose argument of `param` itself is of one of
//   those families (a row, not an array of rows); of the parameter `argument_of` instead when one
//   is named (a list whose items are written as often as the composite value they are compared
//   with).
struct ArgumentWrites {
  std::string param;
  int times = 2;
  std::vector<LanguageEnum> languages = {};
  std::vector<DataTypeEnum> types = {};
  bool constant = false;
  std::string per_item_of = {};
  std::vector<DataTypeEnum> argument_types = {};
  std::string argument_of = {};
};

// What of one call its declared counts depend on.
struct CallShape {
  // The type families of the call's result and arguments, an array's element families too; none
  // while a type is not known.
  std::optional<std::vector<DataTypeEnum>> families;
  struct Argument {
    std::string param;
    std::optional<DataTypeEnum> family;    // of the argument itself; none while not known
    std::optional<std::size_t> list_items; // for a list written out: its number of items
  };
  std::vector<Argument> arguments;

  const Argument* argument(std::string_view param) const;
};

struct FunctionConfig {
  std::string name; // upper case; the registry key
  shared::FunctionCategoryEnum category = shared::FunctionCategoryEnum::INTERNAL;
  shared::FunctionSubcategoryEnum subcategory = shared::FunctionSubcategoryEnum::DEFAULT;
  std::vector<FunctionTemplate> templates = {};
  std::optional<std::vector<std::string>> positions = {};
  std::optional<std::vector<EvalStrategyEnum>> eval_strategy = {};
  // dialect -> parameter name -> strategy
  std::vector<std::pair<LanguageEnum, std::vector<std::pair<std::string, EvalStrategyEnum>>>>
      eval_strategy_overrides = {};
  shared::InferenceModeEnum inference_mode = shared::InferenceModeEnum::STATIC;
  // signature -> option dict (mostly empty); declaration order kept. EMPTY stands for an
  // omitted argument.
  std::vector<std::pair<FunctionSignature, value::Value>> signatures = {};
  value::Value sqlglot_builder = {};     // a callable building the call's syntax tree, or none
  value::Value formatting_function = {}; // a callable formatting the call, or none
  bool has_operator_form = false;
  std::vector<std::string> linked_operators = {};
  std::optional<std::vector<std::string>> aliases = {};
  std::optional<std::string> operator_ = {}; // operator template text ("operator")
  std::optional<std::vector<std::string>> allowlist = {};
  std::optional<std::vector<std::string>> denylist = {};
  FunctionDocPtr doc = {};
  value::Value examples = value::Value::list(); // Example / ExamplesLabel items
  std::vector<std::string> skipif = {};
  std::vector<AuthoredSltPlayground> authored_slt_playgrounds = {};
  std::vector<ArgumentWrites> argument_writes = {};

  // The template for a language, falling back to the generic SQL key; null when neither is
  // usable.
  const FunctionTemplate* template_for(LanguageEnum language) const;
  // The strategy of one parameter in a dialect: the dialect's override, else the positional
  // strategy, else none.
  std::optional<EvalStrategyEnum> eval_strategy_for(std::string_view param,
                                                    std::optional<LanguageEnum> language) const;
  // How many times the SQL of one call of the shape `call` writes the argument of `param` in
  // `language`: 1 unless declared. With no language, or no call (or one whose types are not
  // known), the most over every language, or over every call (an entry per item counting two
  // items). `columns_only` leaves out the arguments that must stay constants. 0 where an entry of
  // the language declares 0: the call writes the elements of an array written out as the
  // argument, never the array.
  int argument_writes_for(std::string_view param, std::optional<LanguageEnum> language,
                          const CallShape* call = nullptr, bool columns_only = false) const;
  // Whether some declared count depends on the call's types or on the lists it is given.
  bool argument_writes_by_shape() const;
  std::size_t max_argument_count() const { return positions ? positions->size() : 0; }
  // field -> value
  value::Value to_dict() const;
};

struct OperatorConfig {
  std::string name; // "X_OP"
  std::optional<std::string> display_name = {};
  shared::FunctionCategoryEnum category = shared::FunctionCategoryEnum::INTERNAL;
  shared::FunctionSubcategoryEnum subcategory = shared::FunctionSubcategoryEnum::DEFAULT;
  OperatorDocPtr doc = {};
  value::Value examples = value::Value::list();
  std::optional<std::vector<std::string>> linked_functions = {};
  std::optional<std::vector<std::string>> allowlist = {};
  std::optional<std::vector<std::string>> denylist = {};
  std::vector<std::string> skipif = {};
  std::vector<AuthoredSltPlayground> authored_slt_playgrounds = {};

  value::Value to_dict() const;
};

using FunctionConfigPtr = std::shared_ptr<const FunctionConfig>;
using OperatorConfigPtr = std::shared_ptr<const OperatorConfig>;
using FunctionFactory = std::function<FunctionConfig()>;
using OperatorFactory = std::function<OperatorConfig()>;

// Registers the factory's record in the process-wide registry and returns the factory.
FunctionFactory register_function(FunctionFactory factory);
// The decorator form: a fresh decorator per definition.
std::function<FunctionFactory(FunctionFactory)> register_function();

// The signatures of every combination of the alternatives: each entry is one member or a list of
// alternatives, the last one the result type. Keys in combination order, empty option dicts.
using SignatureSlot = std::vector<DataTypeEnum>;
std::vector<std::pair<FunctionSignature, value::Value>>
generate_signatures(const std::vector<SignatureSlot>& slots);

} // namespace tarnvale::datamodel
