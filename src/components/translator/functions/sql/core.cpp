#include "components/translator/functions/sql/core.h"

#include <string>

#include "components/translator/format/helpers.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/enums.h"
#include "shared/server_lifecycle.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {

namespace dm = tarnvale::datamodel;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using shared::DataTypeEnum;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using value::Value;

namespace {

// The generic key without a template: the construct has no SQL of its own.
std::vector<dm::FunctionTemplate> no_template() {
  return {{LanguageEnum::SQL, ""}};
}

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty())
      out += '\n';
    out += line;
  }
  return out;
}

} // namespace

FunctionConfig entity_function() {
  return FunctionConfig{
      .name = "ENTITY",
      .category = FunctionCategoryEnum::CORE__SEMANTICS,
      .templates = no_template(),
      .positions = std::vector<std::string>{},
      .eval_strategy = std::vector<EvalStrategyEnum>{},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DataTypeEnum::ENTITY}, Value::dict()}},
      .doc = FunctionDoc::create({
          .description = "Returns a reference to an entity.",
          .display_order = 100,
          .signatures = {DocSignature{.parameters = {},
                                      .return_type = DocReturn("ENTITY", "An ENTITY type marker")}},
          .notes = join_lines({"- Defines an entity in the Tarnvale system",
                               "- Entities represent the primary keys around which features are "
                               "organized",
                               "- Used in feature definitions to specify entity relationships",
                               "- Part of the Tarnvale core type system",
                               "- Essential for feature materialization and keyset operations"}),
      }),
      .authored_slt_playgrounds = {{"cast_annotations",
                                    "ENTITY() with INPUT and bindings (2-types.slt)"}},
  };
}

FunctionConfig input_function() {
  return FunctionConfig{
      .name = "INPUT",
      .category = FunctionCategoryEnum::CORE__SEMANTICS,
      .templates = no_template(),
      .positions = std::vector<std::string>{"type"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::COMPILE_TIME},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .formatting_function = format::format_input(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Returns a reference to an input.",
          .display_order = 200,
          .signatures = {DocSignature{
              .parameters = {DocParam("type", DataTypeEnum::TYPE,
                                      "The data type of the input parameter")},
              .return_type = DocReturn("INPUT", "An INPUT marker of the specified type")}},
          .notes = join_lines({"- Defines an input parameter for a feature",
                               "- Input parameters allow features to be parameterized",
                               "- The type parameter specifies what kind of value is expected",
                               "- Used in feature definitions that accept runtime parameters",
                               "- Enables reusable, parameterized feature logic",
                               "- Part of the Tarnvale core system"}),
      }),
      .authored_slt_playgrounds = {{"cast_annotations",
                                    "INPUT() with ENTITY and FOR / BIND (2-types.slt)"}},
  };
}

FunctionConfig input_transform_l_function() {
  return FunctionConfig{
      .name = "INPUT_TRANSFORM_L",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = no_template(),
      .positions = std::vector<std::string>{"type"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::COMPILE_TIME},
      .inference_mode = InferenceModeEnum::DYNAMIC,
  };
}

FunctionConfig input_parameter_function() {
  std::vector<std::pair<dm::FunctionSignature, Value>> signatures;
  for (DataTypeEnum t : shared::subset("scalar"))
    signatures.emplace_back(dm::FunctionSignature{DataTypeEnum::BIGINT, t}, Value::dict());
  return FunctionConfig{
      .name = "INPUT_PARAMETER",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = no_template(),
      .positions = std::vector<std::string>{"position"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
  };
}

// VALUE and ALIAS compile to exactly their one argument in both emitters.
FunctionConfig value_function() {
  return FunctionConfig{
      .name = "VALUE",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, "{{ jterm(p('value')) }}"}},
      .positions = std::vector<std::string>{"value"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder(
          "value_builder", [](const sqlg::SqlgBuild& b) { return b.recurse(b.p("value")); }),
  };
}

FunctionConfig alias_function() {
  return FunctionConfig{
      .name = "ALIAS",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, "{{ jterm(p('feature')) }}"}},
      .positions = std::vector<std::string>{"feature"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder(
          "alias_builder", [](const sqlg::SqlgBuild& b) { return b.recurse(b.p("feature")); }),
  };
}

sqlg::SqlglotNode _sqlg_version(const sqlg::SqlgBuild& b) {
  const Value info = shared::get_server_reload_info();
  const Value* ready_at = info.as_dict().find("application_ready_at");
  sqlg::SqlglotNode version = sqltree::literal_string(shared::package_version());
  sqlg::SqlglotNode ready = ready_at && ready_at->is_str()
                                ? sqltree::literal_string(ready_at->as_str())
                                : sqltree::null();
  sqlg::SqlglotNode row;
  switch (b.ctx->base_language) {
  case LanguageEnum::BIGQUERY:
    row =
        sqltree::make(sqltree::Kind::Struct, {{"expressions", sqltree::NodeList{version, ready}}});
    break;
  case LanguageEnum::DATAFUSION:
    row = sqlg::sqlg_func("named_struct", {sqltree::literal_string("version"), version,
                                           sqltree::literal_string("reloaded_at"), ready});
    break;
  default:
    row = sqlg::sqlg_func("ROW", {version, ready});
    break;
  }
  return sqltree::cast(row, b.type_for());
}

FunctionConfig version_function() {
  const std::string version = shared::package_version();
  return FunctionConfig{
      .name = "VERSION",
      .category = FunctionCategoryEnum::METADATA,
      .templates = {{LanguageEnum::SQL, "{{ registry_version_row_sql(registry_version) }}"}},
      .positions = std::vector<std::string>{},
      .eval_strategy = std::vector<EvalStrategyEnum>{},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_version", _sqlg_version),
      .doc = FunctionDoc::create({
          .description = "Returns registry version; reload time is set only on a dev workstation.",
          .display_order = 500,
          .signatures = {DocSignature{
              .parameters = {},
              .return_type =
                  DocReturn("ROW(version VARCHAR, reloaded_at VARCHAR)",
                            "Registry version; reloaded_at is set on a dev workstation only")}},
          .notes = join_lines(
              {"- Always returns a row with `version` (currently `" + version + "`)",
               "- `reloaded_at` (UTC ISO-8601 worker ready time) is set on a **dev "
               "workstation** only; **NULL** on hosted tiers",
               "- Use `SELECT VERSION()[version]` or `SELECT VERSION()[reloaded_at]` for single "
               "columns",
               "- `reloaded_at` changes when the API worker restarts (uvicorn hot reload)",
               "- Part of the Tarnvale constant functions"}),
      }),
      .authored_slt_playgrounds = {{"function_constants",
                                    "E/PI/NULL/VERSION/EMPTY and other no-arg constants "
                                    "(4-operators_and_functions.slt)"}},
  };
}

const functions::CatalogueModule& core_module() {
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("ENTITY", entity_function),
      functions::function_entry("INPUT", input_function),
      functions::function_entry("INPUT_TRANSFORM_L", input_transform_l_function),
      functions::function_entry("INPUT_PARAMETER", input_parameter_function),
      functions::function_entry("VALUE", value_function),
      functions::function_entry("ALIAS", alias_function),
      functions::function_entry("VERSION", version_function),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.core",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
