/*
 * Builds the catalogue records of two forms that are worked out at compile time, and lists them in
 * a constant table. The table holds each form's name beside its factory, so a record comes into
 * being when its factory is called, and each call returns a new one by value. Neither record lists
 * typed signatures outside its doc: inference is DYNAMIC, and the T in the docs stands for
 * whatever type the expression has.
 */
#include "components/translator/functions/sql/metaprogramming.h"

#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql {

namespace dm = tarnvale::datamodel;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

// Takes one argument, so `positions` and `eval_strategy` hold one entry each; an argument added to
// one needs its partner in the other.
dm::FunctionConfig at_literal_function() {
  // Designated initialisers must follow the order in which FunctionConfig declares its fields, so
  // a new field goes in its declared place.
  return dm::FunctionConfig{
      .name = "EVAL_AS_LITERAL",
      .category = FunctionCategoryEnum::METAPROGRAMMING,
      // Present without text: a lookup ends here instead of failing as a missing template.
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .formatting_function = format::format_at_literal(),
      .has_operator_form = true,
      .doc = dm::FunctionDoc::create({
          .description =
              "Evaluates an expression at compile time and injects the result as a literal.",
          .display_order = 100,
          .tags = {dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {dm::DocSignature{
              .parameters = {dm::DocParam("expr", "T",
                                          "The expression to evaluate at compile time")},
              .return_type = dm::DocReturn("T", "The compile-time evaluated literal value")}},
      }),
  };
}

// The two strategies pair by index with `name` and `value`. The SQL template is empty but present,
// for the same reason as in at_literal_function.
dm::FunctionConfig const_definition_function() {
  return dm::FunctionConfig{
      .name = "CONST_DEFINITION",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"name", "value"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .formatting_function = format::format_const_definition(),
      .has_operator_form = true,
      .doc = dm::FunctionDoc::create({
          .description = "Defines a compile-time constant in a CONST block.",
          .display_order = 50,
          .tags = {dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {dm::DocSignature{
              .parameters = {dm::DocParam("name", "VARCHAR", "The constant name"),
                             dm::DocParam("value", "T", "The constant value expression")},
              .return_type = dm::DocReturn("T", "The constant value")}},
      }),
  };
}

const functions::CatalogueModule& metaprogramming_module() {
  // Each name here repeats the `.name` its factory sets, so rename both together.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("EVAL_AS_LITERAL", at_literal_function),
      functions::function_entry("CONST_DEFINITION", const_definition_function),
  };
  // Static storage keeps the returned reference valid after the call.
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.metaprogramming", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
