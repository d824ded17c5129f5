#include "components/translator/functions/quelm/array.h"

#include <vector>

#include "components/registry/features.h"
#include "components/translator/format/helpers.h"
#include "shared/enums.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::quelm {

namespace dm = tarnvale::datamodel;
using dm::FunctionConfig;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

// The leading line break and the trailing blank line belong to the text.
constexpr const char* kArrayTemplate =
    "\n"
    "        {% if gto(identifier).get_array_inner_type().has_unspecified() %}\n"
    "            ARRAY[{% for expr in gie(p('expressions')) %}{{ jterm(expr) }}{{ ', ' if not "
    "loop.last }}{% endfor %}]\n"
    "        {% else %}\n"
    "            CAST(ARRAY[{% for expr in gie(p('expressions')) %}{{ jterm(expr) }}{{ ', ' if "
    "not loop.last }}{% endfor %}] AS {{ gt(identifier) }})\n"
    "        {% endif %}\n"
    "        ";

constexpr const char* kArrayTemplateDataFusion =
    "make_array({% for expr in gie(p('expressions')) %}{{ jterm(expr) }}{{ ', ' if not "
    "loop.last }}{% endfor %})";

} // namespace

sqlg::SqlglotNode _sqlg_array_constructor(const sqlg::SqlgBuild& b) {
  sqltree::NodeList items;
  const auto elements = b.inner_exprs(b.p("expressions"));
  items.reserve(elements->size());
  for (const auto& element : *elements)
    items.push_back(b.recurse(element));
  auto array = sqltree::array(std::move(items));
  const auto type = registry::get_feature_type(b.identifier, *b.ctx->local_features);
  // An untyped part (ARRAY[], NULL) has no SQL type to cast to: the database types it.
  if (type->get_array_inner_type()->has_unspecified())
    return array;
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return array;
  return sqltree::cast(array, b.type_for());
}

FunctionConfig array_constructor_function() {
  return FunctionConfig{
      .name = "ARRAY_CONSTRUCTOR",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, kArrayTemplate},
                    {LanguageEnum::DATAFUSION, kArrayTemplateDataFusion}},
      .positions = std::vector<std::string>{"expressions"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_constructor", _sqlg_array_constructor),
      .formatting_function = format::format_array_constructor(),
      .has_operator_form = true,
  };
}

const functions::CatalogueModule& array_module() {
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("ARRAY_CONSTRUCTOR", array_constructor_function,
                                "array_constructor_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.quelm.array",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::quelm
