/*
 * Builds the catalogue records for the core constructs, one factory for each, and lists the
 * factories in a static table that core_module returns. Markers take their template from
 * no_template, and the user-defined constructs start from construct, after which their factory may
 * add documentation and playgrounds. VALUE, ALIAS and VERSION do produce SQL, and carry both a
 * text template and a syntax-tree builder that have to give the same result. The factories share
 * no mutable state here, so the order in which they are called does not matter.
 */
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

// Puts a newline between lines and none after the last, so {"- a", "- b"} gives "- a\n- b". An
// empty list gives an empty text.
std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    // The separator depends on what has been collected so far, not on the index. An empty string
    // at the start of the list therefore adds no blank line, while one further on does.
    if (!out.empty())
      out += '\n';
    out += line;
  }
  return out;
}

} // namespace

// A signature's type list ends with the result type, so a list of ENTITY alone declares a call
// without arguments. That has to agree with the empty positions and the empty eval_strategy, which
// holds one entry per position.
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

// The one argument is a type, so it is evaluated at compile time. The result depends on that type,
// which is why the record marks inference DYNAMIC and lists no signatures, where ENTITY is STATIC
// with one fixed signature.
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

// Takes its type argument with the same position name, strategy and inference mode as INPUT. Being
// INTERNAL, it has no documentation, formatter or operator form.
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

// Builds one overload per scalar type T, of the form {BIGINT, T}: a BIGINT position in, a T out.
// The overloads share their argument type, so the argument alone cannot tell which result type is
// meant.
FunctionConfig input_parameter_function() {
  std::vector<std::pair<dm::FunctionSignature, Value>> signatures;
  // The overloads follow the "scalar" subset, in its order. A type added to that subset gets its
  // overload here without an edit, and a type outside it has none.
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
      .formatting_function = format::format_input_parameter(),
  };
}

// VALUE and ALIAS compile to exactly their one argument in both emitters.
FunctionConfig value_function() {
  // The template and the builder both look the argument up by the name "value", which must equal
  // the entry in positions. Renaming it means changing three places in this record.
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

// Works as VALUE does, with "feature" as the argument's name. The alias itself leaves no trace in
// the SQL that either emitter writes.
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

// Collects the two fields first, then wraps them in the row constructor of the target engine, and
// last casts the row. The field order, version before ready time, must be the order of the
// declared row type.
sqlg::SqlglotNode _sqlg_version(const sqlg::SqlgBuild& b) {
  // Held in a local for the whole function, because ready_at points into this dictionary and is
  // read further down.
  const Value info = shared::get_server_reload_info();
  const Value* ready_at = info.as_dict().find("application_ready_at");
  sqlg::SqlglotNode version = sqltree::literal_string(shared::package_version());
  // A missing key and a value that is not text both become SQL NULL. The row thus has two fields
  // in either case, and the cast below still fits.
  sqlg::SqlglotNode ready = ready_at && ready_at->is_str()
                                ? sqltree::literal_string(ready_at->as_str())
                                : sqltree::null();
  sqlg::SqlglotNode row;
  // The engines differ in how a row is written, not in what it holds. A language without a case of
  // its own gets ROW(version, ready).
  switch (b.ctx->base_language) {
  case LanguageEnum::BIGQUERY:
    // The struct is built from bare values, without field names. Those come from the cast at the
    // end.
    row =
        sqltree::make(sqltree::Kind::Struct, {{"expressions", sqltree::NodeList{version, ready}}});
    break;
  case LanguageEnum::DATAFUSION:
    // named_struct reads its arguments as alternating names and values, so each name must stand
    // directly before its value. The names repeat those of the declared row type.
    row = sqlg::sqlg_func("named_struct", {sqltree::literal_string("version"), version,
                                           sqltree::literal_string("reloaded_at"), ready});
    break;
  default:
    row = sqlg::sqlg_func("ROW", {version, ready});
    break;
  }
  // The ROW and STRUCT forms hold unnamed values, so this cast is what makes the fields selectable
  // as version and reloaded_at. It also gives a type to the NULL that stands in for an absent
  // ready time.
  return sqltree::cast(row, b.type_for());
}

FunctionConfig version_function() {
  // Read once here to be pasted into the notes, so version 1.2.3 would show as (currently
  // `1.2.3`). The builder reads the package version again when it runs, and the template takes its
  // value from registry_version.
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

namespace {

// The user-defined constructs and compile-time markers: declarations that the expansion rewrites
// consume before SQL generation, so they hold the empty generic template and no builder, and
// every position takes any expression.
FunctionConfig construct(std::string name, FunctionCategoryEnum category, Value formatter,
                         std::vector<std::string> positions) {
  // The count is taken before positions is moved from. The initialisers below run in order, so
  // positions.size() read for eval_strategy would come after the move. With the four names of UDF,
  // n is 4 and the record gets four DYNAMIC_FULL entries.
  const std::size_t n = positions.size();
  return FunctionConfig{
      .name = std::move(name),
      .category = category,
      .templates = no_template(),
      .positions = std::move(positions),
      .eval_strategy = std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .formatting_function = std::move(formatter),
      .has_operator_form = true,
  };
}

} // namespace

// An entry of signatures has one type more than param_names has names: for the parameters x and y
// it is the type of x, the type of y and the return type. impl_dialects and impl_sqls run in
// parallel, so the body at an index belongs to the dialect at the same index.
FunctionConfig udf_function() {
  FunctionConfig config =
      construct("UDF", FunctionCategoryEnum::CORE__FUNCTIONS, format::format_udf(),
                {"param_names", "signatures", "impl_dialects", "impl_sqls"});
  // The helper leaves doc unset, so it is filled in afterwards. Within this category the display
  // orders are 300 for VARIANT, 400 for MACRO and 500 for UDF.
  config.doc = FunctionDoc::create({
      .description = "Defines a polymorphic user-defined function with typed signatures and "
                     "dialect SQL expressions.",
      .display_order = 500,
      .signatures = {DocSignature{
          .parameters = {DocParam("param_names", "ARRAY<VARCHAR>",
                                  "Ordered parameter names shared by every SIGNATURE"),
                         DocParam("signatures", "ARRAY<ARRAY<TYPE>>",
                                  "Each entry is parameter types followed by the return type"),
                         DocParam("impl_dialects", "ARRAY<VARCHAR>",
                                  "SQL dialects with an explicit implementation body"),
                         DocParam("impl_sqls", "ARRAY<VARCHAR>",
                                  "Scalar SQL expression body for each dialect in impl_dialects")},
          .return_type = DocReturn("UDF", "A UDF function reference")}},
      .notes = join_lines(
          {"- Declares a compile-time scalar UDF with one or more SIGNATURE overloads (same "
           "parameter names and arity)",
           "- Declare `IMPLEMENTED AS <dialect> SQL (...)` for each backend that should run the "
           "UDF (DUCKDB, TRINO, BIGQUERY, DATAFUSION)",
           "- There is no DEFAULT fallback and no cross-dialect rewrite of user SQL; a missing "
           "body raises UE/UDF-NOT-SUPPORTED-DIALECT",
           "- DEFAULT IMPLEMENTED AS is rejected (UE/UDF-DEFAULT-NOT-ALLOWED); the keyword "
           "remains in the grammar only",
           "- Parameter names in SQL bodies are replaced with call-site argument expression trees",
           "- Bodies are plain scalar SQL only — no subqueries/tables, and no template "
           "helpers in the body",
           "- Prefer MACRO() when polymorphism or dialect-specific SQL is not required"}),
  });
  config.authored_slt_playgrounds = {
      {"udfs", "Polymorphic UDF with per-dialect SQL bodies (4-udfs.slt)"}};
  return config;
}

// The arrays origin and replacement belong together and need the same length: origin [a, b] with
// replacement [c, d] puts c in the place of a and d in the place of b.
FunctionConfig variant_function() {
  FunctionConfig config = construct("VARIANT", FunctionCategoryEnum::CORE__FUNCTIONS,
                                    format::format_variant(), {"base", "origin", "replacement"});
  config.doc = FunctionDoc::create({
      .description = "Returns a reference to a variant of the given feature with the given "
                     "replacements in its dependencies.",
      .display_order = 300,
      .signatures = {DocSignature{
          .parameters = {DocParam("base", "FEATURE", "The base feature to create a variant of"),
                         DocParam("origin", "ARRAY<FEATURE>", "Array of features to be replaced"),
                         DocParam("replacement", "ARRAY<FEATURE>",
                                  "Array of replacement features")},
          .return_type = DocReturn("FEATURE", "A variant feature with substituted dependencies")}},
      .notes = join_lines({"- Creates a variant of a feature with dependency substitution",
                           "- Replaces specified origin features with replacement features",
                           "- Useful for A/B testing and feature experimentation",
                           "- Origin and replacement arrays must have matching length",
                           "- Enables creating alternate versions of features",
                           "- Part of the Tarnvale core system"}),
  });
  config.authored_slt_playgrounds = {
      {"variant_one_variant", "Minimal REPLACING substitution (2-variants-base.slt)"},
      {"variant_two_variants", "Two independent VARIANTs of the same base expression"}};
  return config;
}

// Unlike UDF, a macro has one base feature and no body per dialect. The features in inputs are the
// parts of base that a call fills with its own arguments.
FunctionConfig macro_function() {
  FunctionConfig config = construct("MACRO", FunctionCategoryEnum::CORE__FUNCTIONS,
                                    format::format_macro(), {"base", "inputs"});
  config.doc = FunctionDoc::create({
      .description = "Returns a reference to a macro of the given feature with the given inputs.",
      .display_order = 400,
      .signatures = {DocSignature{
          .parameters = {DocParam("base", "FEATURE", "The base feature to create a macro from"),
                         DocParam("inputs", "ARRAY<FEATURE>",
                                  "Array of input features to parameterize the macro")},
          .return_type = DocReturn("FEATURE", "A macro feature with parameterized inputs")}},
      .notes = join_lines(
          {"- Creates a reusable macro from a feature with input parameters",
           "- Macros allow features to be parameterized and reused",
           "- Input array specifies which inputs the macro accepts",
           "- Enables creating template features that can be instantiated with different inputs",
           "- Part of the Tarnvale core system for feature reusability"}),
  });
  config.authored_slt_playgrounds = {
      {"udfs_as_macro", "MACRO(...) USING inputs (4-udfs-base.slt)"}};
  return config;
}

// The call's arguments travel beside "function" as position_0, position_1, ...; they are not
// declared positions.
FunctionConfig potential_macro_function() {
  // One declared position gives one DYNAMIC_FULL entry, for "function" alone. The construct is
  // internal, so the record goes out as the helper made it, without documentation.
  return construct("POTENTIAL-MACRO-OR-UDF", FunctionCategoryEnum::INTERNAL,
                   format::format_potential_macro(), {"function"});
}

// logging_level is optional, as the last flag of its DocParam says, yet it is a declared position
// like the others and gets its own strategy entry.
FunctionConfig prepared_statement_function() {
  FunctionConfig config = construct("PREPARED_STATEMENT", FunctionCategoryEnum::METADATA,
                                    format::format_prepared_statement(),
                                    {"base", "inputs", "positions", "logging_level"});
  config.doc = FunctionDoc::create({
      .description = "Returns a reference to a prepared statement of the given feature with the "
                     "given inputs.",
      .display_order = 200,
      .tags = {dm::Tag::NO_EXAMPLES},
      .signatures = {DocSignature{
          .parameters = {DocParam("base", "FEATURE", "The base feature to prepare"),
                         DocParam("inputs", "ARRAY<FEATURE>", "Array of input values to bind"),
                         DocParam("positions", "ARRAY<BIGINT>", "Array of parameter positions"),
                         DocParam("logging_level", "FEATURE", "Logging level configuration", true)},
          .return_type = DocReturn("FEATURE", "A prepared statement feature ready for execution")}},
      .notes = join_lines({"- Creates a prepared statement from a feature with bound inputs",
                           "- Inputs are bound at statement preparation time",
                           "- Positions specify where each input is used",
                           "- Optional logging level controls execution verbosity",
                           "- Enables efficient execution of parameterized features",
                           "- Part of the Tarnvale core execution system"}),
  });
  return config;
}

// The catalogue knows this record as EVAL_CONST, and the table below registers it under that name,
// not under the name of the C++ function. Since the helper treats positions alike, "type" is
// DYNAMIC_FULL here, where INPUT has its type at COMPILE_TIME.
FunctionConfig external_sql_function() {
  FunctionConfig config = construct("EVAL_CONST", FunctionCategoryEnum::METAPROGRAMMING,
                                    format::format_eval_const(), {"formula", "type"});
  config.doc = FunctionDoc::create({
      .description = "Returns the result of evaluating a constant formula as a literal.",
      .tags = {dm::Tag::NO_EXAMPLES},
      .signatures = {DocSignature{
          .parameters = {DocParam("formula", "VARCHAR", "A constant formula string to evaluate"),
                         DocParam("type", "TYPE", "The expected result type")},
          .return_type = DocReturn("VARCHAR", "The evaluated constant value as a literal")}},
      .notes = join_lines({"- Evaluates a constant formula at compile/definition time",
                           "- The formula must be a constant expression (no runtime dependencies)",
                           "- Result is materialized as a literal value",
                           "- Type parameter specifies the expected return type",
                           "- Restricted to offline use only",
                           "- Useful for computed constants in feature definitions",
                           "- Part of the Tarnvale core system"}),
  });
  return config;
}

// The table pairs a name with a pointer to a factory, so setting it up builds no record. The name
// in an entry has to equal the .name its factory sets. A new construct needs its factory and a
// line here.
const functions::CatalogueModule& core_module() {
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("ENTITY", entity_function),
      functions::function_entry("INPUT", input_function),
      functions::function_entry("INPUT_TRANSFORM_L", input_transform_l_function),
      functions::function_entry("INPUT_PARAMETER", input_parameter_function),
      functions::function_entry("VALUE", value_function),
      functions::function_entry("ALIAS", alias_function),
      functions::function_entry("VERSION", version_function),
      functions::function_entry("UDF", udf_function),
      functions::function_entry("VARIANT", variant_function),
      functions::function_entry("MACRO", macro_function),
      functions::function_entry("POTENTIAL-MACRO-OR-UDF", potential_macro_function),
      functions::function_entry("PREPARED_STATEMENT", prepared_statement_function),
      functions::function_entry("EVAL_CONST", external_sql_function),
  };
  // Both the entries and the module are static constants, so the returned reference stays valid
  // for the whole run and can be shared between threads.
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.core",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
