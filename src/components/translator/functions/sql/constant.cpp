/*
 * Builds the catalogue record of RANDOM and hands it out through a registration table of one
 * entry. The table holds the address of the builder function, so a record with its examples and
 * documentation is made anew at each call, while the table itself is one constant object. The
 * record describes a call without arguments, and its result type comes from the signature alone.
 */
#include "components/translator/functions/sql/constant.h"

#include <string>
#include <vector>

#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql {

namespace dm = tarnvale::datamodel;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using value::Value;

dm::FunctionConfig random_function() {
  // Neither example states a drawn number, which differs from run to run: the first tests that the
  // folded draw is not NULL, the second its type name.
  Value examples = Value::list();
  examples.items().push_back(dm::examples_label("Compile-time draw with @eval_as_literal"));
  examples.items().push_back(
      dm::example("(@eval_as_literal(RANDOM()) IS NULL::DOUBLE) = FALSE", "TRUE",
                  Value::tuple({Value("true"), shared::to_value(DataTypeEnum::BOOLEAN)}),
                  "A folded draw is a concrete DOUBLE literal (never NULL)"));
  examples.items().push_back(dm::example(
      "TYPEOF(@eval_as_literal(RANDOM()))", "'DOUBLE'",
      Value::tuple({Value("DOUBLE"), shared::to_value(DataTypeEnum::VARCHAR)}),
      "Folded value is typed as DOUBLE; use @eval_as_literal so RANDOM() can appear in normal "
      "SELECT features (also available as RAND())"));
  // Positions and evaluation strategies both stay empty because there is no parameter to describe.
  // STATIC inference takes DOUBLE from the one signature.
  return dm::FunctionConfig{
      .name = "RANDOM",
      .category = FunctionCategoryEnum::METAPROGRAMMING__NON_DETERMINISTIC,
      .templates = {{LanguageEnum::SQL, "RANDOM()"}},
      .positions = std::vector<std::string>{},
      .eval_strategy = std::vector<shared::EvalStrategyEnum>{},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DataTypeEnum::DOUBLE}, Value::dict()}},
      .aliases = std::vector<std::string>{"RAND"},
      .doc = dm::FunctionDoc::create({
          .description = "Returns a random number in the range 0.0 <= x < 1.0",
          .display_order = 100,
          .signatures = {dm::DocSignature{
              .parameters = {},
              .return_type = dm::DocReturn("DOUBLE", "Random number in range [0.0, 1.0)")}},
          .notes = "- Non-deterministic: each evaluation may draw a new value\n"
                   "- Returns uniformly distributed random numbers in [0.0, 1.0) — includes 0.0 "
                   "but excludes 1.0\n"
                   "- Useful for sampling, simulations, and randomization\n"
                   "- Can be aliased as RAND()\n"
                   "- Re-running the same query text can yield different values",
          .see_also = {_METAPROG_SEE_ALSO},
      }),
      .examples = std::move(examples),
  };
}

const functions::CatalogueModule& constant_module() {
  // The table must have static storage: the module refers to it, and a constant expression may not
  // refer to a local with automatic lifetime.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("RANDOM", random_function),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.constant",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
