#include "components/translator/functions/sql/conditional.h"

#include <string>

#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/enums.h"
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

// A line break, then one "- " line per note, each ended by a line break.
std::string notes(std::initializer_list<const char*> lines) {
  std::string out = "\n";
  for (const char* line : lines)
    out += std::string("- ") + line + "\n";
  return out;
}

Value out(const char* text, DataTypeEnum type) {
  return Value::tuple({Value(text), shared::to_value(type)});
}

struct ExampleRow {
  const char* call;
  const char* quelm;
  Value out;
  const char* note;
};

Value examples(const std::vector<ExampleRow>& rows) {
  Value list = Value::list();
  for (const auto& r : rows)
    list.items().push_back(dm::example(r.call, r.quelm, r.out, r.note));
  return list;
}

constexpr const char* kIfTemplate =
    "IF({{ jterm(p('condition')) }} IS NULL, {% if ne(p('false_value')) %}{{ "
    "jterm(p('false_value')) }}{% else %}NULL{% endif %}, IF({{ jterm(p('condition')) }}, {{ "
    "jterm(p('true_value')) }}{% if ne(p('false_value')) %}, {{ jterm(p('false_value')) }}{% else "
    "%}, NULL{% endif %}))";

} // namespace

sqlg::SqlglotNode _sqlg_if(const sqlg::SqlgBuild& b) {
  const auto condition = b.recurse(b.p("condition"));
  const auto true_value = b.recurse(b.p("true_value"));
  const auto false_value_expr = b.p("false_value");
  const auto false_value = b.ne(false_value_expr) ? b.recurse(false_value_expr) : sqltree::null();
  const auto is_null = sqltree::make(
      sqltree::Kind::Is, {{"this", sqltree::paren(condition)}, {"expression", sqltree::null()}});
  return sqltree::if_(is_null, false_value, sqltree::if_(condition, true_value, false_value));
}

sqlg::SqlglotNode _sqlg_nullif(const sqlg::SqlgBuild& b) {
  return sqltree::make(sqltree::Kind::Nullif,
                       {{"this", b.recurse(b.p("expr"))}, {"expression", b.recurse(b.p("value"))}});
}

FunctionConfig if_function() {
  return FunctionConfig{
      .name = "IF",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .templates = {{LanguageEnum::SQL, kIfTemplate}},
      .positions = std::vector<std::string>{"condition", "true_value", "false_value"},
      .eval_strategy = std::vector<EvalStrategyEnum>(3, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_if", _sqlg_if),
      .doc = FunctionDoc::create({
          .description = "Returns one value if a condition is true, another if false",
          .display_order = 100,
          .signatures = {DocSignature{
              .parameters = {DocParam("condition", "BOOLEAN", "Boolean expression to evaluate"),
                             DocParam("true_value", "T", "Value to return if condition is TRUE"),
                             DocParam("false_value", "T",
                                      "Value to return if condition is FALSE (optional, "
                                      "defaults to NULL)",
                                      true)},
              .return_type = DocReturn(
                  "T", "true_value if condition is TRUE, false_value if condition is FALSE or "
                       "NULL")}},
          .notes = notes(
              {"The condition must be `BOOLEAN` (use `NULL::BOOLEAN` when you need a typed "
               "unknown condition).",
               "`true_value` and `false_value` must be type-compatible.",
               "If the condition is NULL, it falls through to the else branch (returns "
               "`false_value`, or NULL if omitted). This matches `CASE WHEN` behavior.",
               "If `false_value` is omitted, the result is NULL when the condition is FALSE or "
               "NULL.",
               "Short-circuits: only the selected branch is evaluated."}),
      }),
      .examples = examples({
          {"IF(TRUE, 1, 2)", "1", out("1", DataTypeEnum::BIGINT),
           "Condition is TRUE, returns first value"},
          {"IF(FALSE, 1, 2)", "2", out("2", DataTypeEnum::BIGINT),
           "Condition is FALSE, returns second value"},
          {"IF(NULL::BOOLEAN, 1, 2)", "2", out("2", DataTypeEnum::BIGINT),
           "NULL condition falls through to else branch"},
          {"IF(5 > 3, 'yes', 'no')", "'yes'", out("yes", DataTypeEnum::VARCHAR),
           "Expression evaluation TRUE"},
          {"IF(5 < 3, 'yes', 'no')", "'no'", out("no", DataTypeEnum::VARCHAR),
           "Expression evaluation FALSE"},
          {"IF(TRUE, 100)", "100", out("100", DataTypeEnum::BIGINT),
           "Omit false_value, Returns TRUE_value when TRUE"},
          {"IF(FALSE, 100)", "NULL::BIGINT", out("null", DataTypeEnum::BIGINT),
           "Omit false_value, returns NULL when FALSE"},
      }),
  };
}

FunctionConfig nullif_function() {
  return FunctionConfig{
      .name = "NULLIF",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .templates = {{LanguageEnum::SQL, "NULLIF({{ jterm(p('expr')) }}, {{ jterm(p('value')) }})"}},
      .positions = std::vector<std::string>{"expr", "value"},
      .eval_strategy = std::vector<EvalStrategyEnum>(2, EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_nullif", _sqlg_nullif),
      .doc = FunctionDoc::create({
          .description = "Returns NULL when two values compare equal; otherwise returns the first "
                         "value",
          .display_order = 95,
          .signatures = {DocSignature{
              .parameters = {DocParam("expr", "T",
                                      "Value to return when it does not compare equal to the "
                                      "second argument"),
                             DocParam("value", "T",
                                      "Compared to `expr` using the same rules as `=`")},
              .return_type = DocReturn("T", "NULL when `expr` equals `value`, otherwise `expr`")}},
          .notes = notes(
              {"Both arguments must be type-compatible (same widening rules as `IF` branches).",
               "Comparison uses ordinary equality semantics: if `expr = value` is unknown (for "
               "example when either side is NULL), the result is `expr`, not NULL.",
               "Typical use: `expr / NULLIF(denominator, 0)` to avoid division by zero when the "
               "denominator is exactly zero."}),
      }),
      .examples = examples({
          {"NULLIF(0, 0)", "NULL::BIGINT", out("null", DataTypeEnum::BIGINT),
           "Equal scalars → NULL"},
          {"NULLIF(5, 0)", "5", out("5", DataTypeEnum::BIGINT), "Not equal → first argument"},
          {"NULLIF(1.0E0, 0.0E0)", "1.0E0",
           Value::tuple({Value("1.0"), shared::to_value(DataTypeEnum::DOUBLE), Value(5)}),
           "Floating-point safe guard"},
          {"NULLIF(NULL::BIGINT, 0)", "NULL::BIGINT", out("null", DataTypeEnum::BIGINT),
           "Unknown equality → first argument (NULL)"},
      }),
  };
}

const functions::CatalogueModule& conditional_module() {
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("IF", if_function),
      functions::function_entry("NULLIF", nullif_function),
  };
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.conditional", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
