/*
 * Registers the conditional SQL constructs (IF, NULLIF, both CASE forms and COALESCE) and turns
 * their calls into SQL. Each function config carries two renderings of the same call, Jinja
 * templates picked by language and a builder that returns an expression tree, and the two have to
 * agree on every target. The operator configs hold documentation and examples, while the rendering
 * sits in the function configs. Forms that compare values, NULLIF and CASE with a base, first turn
 * NaN values or composites holding NULLs into NULL on targets whose own equality would match them.
 * The last function lists all the config factories in one static catalogue.
 */
#include "components/translator/functions/sql/conditional.h"

#include <algorithm>
#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/shared.h"
#include "components/translator/functions/sql/comparison.h"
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
  // The leading break puts the first bullet on a line of its own: two lines "a" and "b" give "\n-
  // a\n- b\n", and an empty list gives just "\n".
  std::string out = "\n";
  for (const char* line : lines)
    out += std::string("- ") + line + "\n";
  return out;
}

// Builds the expected result of an example as a pair of text and type. The text is the bare value
// and not a Quelm literal: a VARCHAR result written 'yes' in Quelm is passed here as yes, and a
// NULL result is passed as the text null.
Value out(const char* text, DataTypeEnum type) {
  return Value::tuple({Value(text), shared::to_value(type)});
}

// One line of an example table, which examples() converts. A row is either a real example, with
// all four fields filled, or a group heading, marked by a null call.
struct ExampleRow {
  // Null marks the row as a heading; examples() tests this field alone.
  const char* call;
  // The result written as a Quelm literal, or the heading's text when call is null.
  const char* quelm;
  // The expected pair made by out() or no_value(), or a tuple with a further element, as the
  // floating-point NULLIF example uses. It stays empty on headings.
  Value out;
  const char* note;
};

// A group heading among the examples.
ExampleRow heading(const char* text) {
  // The null call is what sends this row to examples_label() in examples(); the empty value and
  // null note are not read on that path.
  return {nullptr, text, Value(), nullptr};
}

// Converts the rows into one list value in the order given, so a heading applies to the examples
// after it until the next heading.
Value examples(const std::vector<ExampleRow>& rows) {
  Value list = Value::list();
  for (const auto& r : rows)
    list.items().push_back(r.call ? dm::example(r.call, r.quelm, r.out, r.note)
                                  : dm::examples_label(r.quelm));
  return list;
}

// The railroad diagram of a CASE form: CASE [base], one or more WHEN … THEN … pairs, an optional
// ELSE, END.
std::string case_railroad(const char* base, const char* condition) {
  // This local string hides the out() helper inside the function.
  std::string out = "\nDiagram(\n    Terminal(\"CASE\"),\n";
  // A null base gives the searched form, CASE WHEN condition; a name such as when_base adds one
  // box between CASE and the first WHEN. Both arguments are pasted between double quotes with no
  // escaping, so they must not contain a double quote.
  if (base)
    out += std::string("    NonTerminal(\"") + base + "\"),\n";
  out += "    OneOrMore(\n        Sequence(\n";
  out += "            Terminal(\"WHEN\"),\n";
  out += std::string("            NonTerminal(\"") + condition + "\"),\n";
  out += "            Terminal(\"THEN\"),\n";
  out += "            NonTerminal(\"result\")\n";
  // Index 0 makes Skip() the straight path of the diagram, so ELSE is drawn as an optional detour.
  out += "        )\n    ),\n    Choice(0, Skip(),\n";
  out += "        Sequence(Terminal(\"ELSE\"), NonTerminal(\"default\"))\n";
  out += "    ),\n    Terminal(\"END\")\n)\n            ";
  return out;
}

// Searched CASE. The two arrays are walked in step, one WHEN per pair: conditions a and b with
// results 1 and 2 and no else give, apart from spacing, CASE WHEN a THEN 1 WHEN b THEN 2 END.
// Leaving ELSE out is enough for a NULL result, since that is what SQL answers when no branch
// matches. _sqlg_case_when builds the same shape as a tree.
constexpr const char* kCaseWhenTemplate =
    "\n"
    "            CASE\n"
    "                {% for when, then in zip(gie(p('when')), gie(p('then'))) %}WHEN {{ "
    "jterm(when) "
    "}} THEN {{ jterm(then) }} {% endfor %}\n"
    "                {% if ne(p('else')) %}ELSE {{ jterm(p('else')) }}{% endif %}\n"
    "            END\n"
    "        ";

// Simple CASE with no guards, which leaves the comparison entirely to the target's own equality.
// The base is written once, after CASE, however many values follow. The variants below keep this
// shape and change just how the base and the values to match are written.
constexpr const char* kCaseWhenValueTemplate =
    "\n"
    "            CASE {{ jterm(p('when_base')) }}\n"
    "                {% for value_to_match, then in zip(gie(p('values_to_match')), gie(p('then'))) "
    "%}\n"
    "                WHEN {{ jterm(value_to_match) }} THEN {{ jterm(then) }}\n"
    "                {% endfor %}\n"
    "                {% if ne(p('else')) %}ELSE {{ jterm(p('else')) }}{% endif %}\n"
    "            END\n"
    "        ";

// DuckDB's and the serving runtime's equality may hold where `=` is unknown: between two NaNs, and
// between two arrays or rows holding NULLs in the same places. A NaN value to match is NULL there,
// so that no base, NaN or not, selects its branch; a base holding a NULL is NULL, which matches no
// value (a base free of NULLs never equals a value holding one).
constexpr const char* kCaseWhenValueNanTemplate =
    "\n"
    "            CASE {% if gto(p('when_base')).is_array() or "
    "gto(p('when_base')).is_row() %}CASE WHEN {{ nested_null_unknown('TRUE', "
    "[[jterm(p('when_base')), gto(p('when_base'))]], language) }} THEN {{ jterm(p('when_base')) "
    "}} END{% else %}{{ jterm(p('when_base')) }}{% endif %}\n"
    "                {% for value_to_match, then in zip(gie(p('values_to_match')), gie(p('then'))) "
    "%}\n"
    "                WHEN {% if gto(p('when_base')).is_xxxfloat() %}NULLIF({{ "
    "jterm(value_to_match) "
    "}}, CAST('NaN' AS {{ 'FLOAT' if gto(p('when_base')).is_float() else 'DOUBLE' }})){% else "
    "%}{{ jterm(value_to_match) }}{% endif %} THEN {{ jterm(then) }}\n"
    "                {% endfor %}\n"
    "                {% if ne(p('else')) %}ELSE {{ jterm(p('else')) }}{% endif %}\n"
    "            END\n"
    "        ";

// BigQuery compares no arrays: an array base and its values to match are compared as their JSON
// texts, the base NULL where it holds a NULL (a NULL's text is "null", so it would match one).
constexpr const char* kCaseWhenValueBigQueryTemplate =
    "\n"
    "            CASE {% if gto(p('when_base')).is_array() %}CASE WHEN {{ "
    "nested_null_unknown('TRUE', "
    "[[jterm(p('when_base')), gto(p('when_base'))]], language) }} THEN TO_JSON_STRING({{ "
    "jterm(p('when_base')) }}) END{% else %}{{ jterm(p('when_base')) }}{% endif %}\n"
    "                {% for value_to_match, then in zip(gie(p('values_to_match')), gie(p('then'))) "
    "%}\n"
    "                WHEN {% if gto(p('when_base')).is_array() %}TO_JSON_STRING({{ "
    "jterm(value_to_match) }}){% else %}{{ jterm(value_to_match) }}{% endif %} THEN {{ jterm(then) "
    "}}\n"
    "                {% endfor %}\n"
    "                {% if ne(p('else')) %}ELSE {{ jterm(p('else')) }}{% endif %}\n"
    "            END\n"
    "        ";

// The NULLIF of the serving runtime and of DuckDB, whose equality may hold between two NaNs and
// between two arrays or rows holding NULLs in the same places: such a value is NULL there.
constexpr const char* kNullifNanTemplate =
    "{% if gto(p('value')).is_xxxfloat() %}NULLIF({{ jterm(p('expr')) }}, "
    "NULLIF({{ jterm(p('value')) }}, CAST('NaN' AS {{ 'FLOAT' if "
    "gto(p('value')).is_float() else 'DOUBLE' }}))){% elif gto(p('value')).is_array() or "
    "gto(p('value')).is_row() %}NULLIF({{ jterm(p('expr')) }}, "
    "CASE WHEN {{ nested_null_unknown('TRUE', [[jterm(p('value')), gto(p('value'))]], language) "
    "}} THEN {{ jterm(p('value')) }} END){% else %}NULLIF({{ jterm(p('expr')) }}, {{ "
    "jterm(p('value')) }}){% endif %}";

// The switch for both NULL guards below, nan_as_null and poisoned_as_null; on any other target
// they hand the value back untouched. NULLIF and CASE_WHEN_VALUE register their guarded templates
// for the same two languages, so a language added here needs template entries there too, or the
// two renderings will differ.
bool equality_holds_where_unknown(LanguageEnum language) {
  return language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION;
}

// NULL where `value` is NaN, on a target whose equality may hold between two NaNs.
sqlg::SqlglotNode nan_as_null(const sqlg::SqlgBuild& b, sqlg::SqlglotNode value,
                              const dm::TypePtr& type) {
  // An unknown type is treated as not floating, so the value is left as it is. The type is tested
  // for null before it is used.
  if (!equality_holds_where_unknown(b.ctx->base_language) || !type || !type->is_xxxfloat())
    return value;
  // Yields NULLIF(value, CAST('NaN' AS DOUBLE)), or FLOAT for a float type. It relies on the very
  // equality it guards against: on these targets NaN equals NaN, so a NaN becomes NULL, while 1.5
  // differs from NaN and comes back as 1.5.
  return sqltree::make(
      sqltree::Kind::Nullif,
      {{"this", std::move(value)},
       {"expression",
        sqltree::cast(sqltree::literal_string("NaN"),
                      sqltree::DataType::build(type->is_float() ? "FLOAT" : "DOUBLE"), false)}});
}

// NULL where `value` is an array or a row holding a NULL, on a target whose equality may hold
// between two such values with their NULLs in the same places.
sqlg::SqlglotNode poisoned_as_null(const sqlg::SqlgBuild& b, sqlg::SqlglotNode value,
                                   const dm::TypePtr& type) {
  // Scalars and values of unknown type pass through; the null test has to come before the two type
  // calls.
  if (!equality_holds_where_unknown(b.ctx->base_language) || !type ||
      !(type->is_array() || type->is_row()))
    return value;
  // Yields CASE WHEN test THEN value END with no ELSE, so a test that is not TRUE gives NULL: [1,
  // 2] stays [1, 2], and [1, NULL] becomes NULL. The value appears twice in the tree, so the test
  // works on a copy and the THEN branch takes the original node.
  return sqltree::case_()->when(
      comparison::_sqlg_wrap_nested_null_unknown(b, {{value->copy(), type}}, sqltree::true_()),
      value, false);
}

// The JSON text of an array on BigQuery, which compares no arrays; NULL where the array holds a
// NULL, since a NULL's text is "null".
sqlg::SqlglotNode bigquery_comparable(const sqlg::SqlgBuild& b, sqlg::SqlglotNode value,
                                      const dm::TypePtr& type, bool guarded) {
  // Rows are left alone on BigQuery, as are scalars and values of unknown type; arrays alone are
  // turned into text.
  if (b.ctx->base_language != LanguageEnum::BIGQUERY || !type || !type->is_array())
    return value;
  // The text takes a copy because the guard further down uses the original node in its NULL test.
  auto text = sqlg::sqlg_func("TO_JSON_STRING", {value->copy()});
  // Values to match are passed unguarded. A value [1, NULL] has the text [1,null], which cannot
  // equal the text of a base free of NULLs, and a base holding a NULL has already become NULL
  // through its own guard.
  if (!guarded)
    return text;
  // For the base: its text where it holds no NULL, otherwise NULL for want of an ELSE. Without
  // this a base [1, NULL] and a value [1, NULL] would both read [1,null] and match, although SQL
  // equality is unknown there.
  return sqltree::case_()->when(
      comparison::_sqlg_wrap_nested_null_unknown(b, {{value, type}}, sqltree::true_()), text,
      false);
}

// The writes of a composite argument that poisoned_as_null or bigquery_comparable guards: its
// NULL tests and its value; the serving runtime's tests name it once per field and twice per
// array.
std::vector<dm::ArgumentWrites> guarded_composite_writes(const char* param) {
  // The entries follow the guards' own conditions: DuckDB and DataFusion list arrays and rows, as
  // poisoned_as_null does, while BigQuery lists arrays alone, as bigquery_comparable does. NULLIF
  // passes "value" and CASE_WHEN_VALUE passes "when_base", the one argument each of them may write
  // more than once. A change to how often a guard writes its argument has to be carried over to
  // these counts.
  return {{.param = param,
           .times = 3,
           .languages = {LanguageEnum::DUCKDB},
           .types = {DataTypeEnum::ARRAY, DataTypeEnum::ROW}},
          {.param = param,
           .times = 3,
           .languages = {LanguageEnum::BIGQUERY},
           .types = {DataTypeEnum::ARRAY}},
          {.param = param,
           .times = 4,
           .languages = {LanguageEnum::DATAFUSION},
           .types = {DataTypeEnum::ARRAY, DataTypeEnum::ROW}}};
}

// Flattens the single array argument into the argument list of COALESCE. The comma is skipped
// after the last element, so three elements a, b and c give COALESCE(a, b, c).
constexpr const char* kCoalesceTemplate =
    "COALESCE({% for value in gie(p('values')) %}{{ jterm(value) }}{{ ', ' if not loop.last }}{% "
    "endfor %})";

// The expected result of the all-NULL COALESCE examples: the value slot is truly empty, whereas
// out("null", type) puts a string there. The type still travels with it.
Value no_value(DataTypeEnum type) {
  return Value::tuple({Value(), shared::to_value(type)});
}

// A NULL condition selects no branch of a CASE, as in every dialect: the false value answers. Each
// argument is written once, so that IFs nested in a false value grow the SQL linearly.
constexpr const char* kIfTemplate =
    "CASE WHEN {{ jterm(p('condition')) }} THEN {{ jterm(p('true_value')) }} ELSE {% if "
    "ne(p('false_value')) %}{{ jterm(p('false_value')) }}{% else %}NULL{% endif %} END";

} // namespace

// Builds IF as a one-branch CASE, the tree counterpart of kIfTemplate: IF(x, 1, 2) becomes CASE
// WHEN x THEN 1 ELSE 2 END. A NULL condition therefore lands in ELSE without any extra test, and
// each argument is translated and placed once.
sqlg::SqlglotNode _sqlg_if(const sqlg::SqlgBuild& b) {
  const auto condition = b.recurse(b.p("condition"));
  const auto true_value = b.recurse(b.p("true_value"));
  const auto false_value_expr = b.p("false_value");
  // An omitted false value becomes an explicit NULL, as in the template, so IF(FALSE, 100) reads
  // CASE WHEN FALSE THEN 100 ELSE NULL END.
  const auto false_value = b.ne(false_value_expr) ? b.recurse(false_value_expr) : sqltree::null();
  auto node = sqltree::case_();
  node->append("ifs", sqltree::if_(condition, true_value));
  node->set("default", false_value);
  return node;
}

// Guards the second argument alone. Making that side NULL is enough to make the comparison
// unknown, and the first argument must stay as written because it is the result. On DuckDB, with
// NaN on both sides, the second argument becomes NULL and the first NaN comes back.
sqlg::SqlglotNode _sqlg_nullif(const sqlg::SqlgBuild& b) {
  // It compares as `=` does, which BigQuery has no form of for arrays and rows.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY) {
    // The support check looks at the first argument's type, as the BigQuery template does; the
    // guards below go by the second argument's type.
    const auto type = b.gto(b.p("expr"));
    // An expression of unknown type passes this check and is translated as a scalar would be.
    if (type && (type->is_array() || type->is_row()))
      b.raise_user_exception("NULLIF-COMPOSITE-NOT-SUPPORTED-DIALECT",
                             "NULLIF() on composite types is not available for SQL dialect "
                             "BIGQUERY when defining " +
                                 b.defining_feature_label() + ".");
  }
  // DuckDB's and the serving runtime's equality holds between two NaNs, where `=` is unknown: a
  // NaN value compares as NULL, so the first argument comes back.
  const auto type = b.gto(b.p("value"));
  // At most one of the two wrappers changes the value, since one looks for a floating type and the
  // other for an array or a row. On targets other than DuckDB and DataFusion both return it
  // unchanged, which leaves a plain NULLIF.
  auto value = poisoned_as_null(b, nan_as_null(b, b.recurse(b.p("value")), type), type);
  return sqltree::make(sqltree::Kind::Nullif,
                       {{"this", b.recurse(b.p("expr"))}, {"expression", value}});
}

// Builds the searched CASE from the parallel when and then arrays, pairing them by index. No
// equality guard is needed, because the branches are chosen by boolean conditions and nothing is
// compared here.
sqlg::SqlglotNode _sqlg_case_when(const sqlg::SqlgBuild& b) {
  // The results of inner_exprs() are kept in named locals because the references below point into
  // them for the whole loop.
  const auto when = b.inner_exprs(b.p("when"));
  const auto then = b.inner_exprs(b.p("then"));
  const auto& conditions = *when;
  const auto& results = *then;
  auto node = sqltree::case_();
  // Stops at the shorter array, so that neither index can run past its end: three conditions with
  // two results give two branches. Branch order is array order, which decides the winner when
  // several conditions are TRUE.
  for (std::size_t i = 0; i < std::min(conditions.size(), results.size()); ++i) {
    // Translated in a statement of its own so that the condition comes before its result; within a
    // single call C++ leaves the order of evaluating arguments open.
    auto condition = b.recurse(conditions[i]);
    node->append("ifs", sqltree::if_(condition, b.recurse(results[i])));
  }
  const auto otherwise = b.p("else");
  // With no else argument the default stays unset, and a CASE without ELSE answers NULL when
  // nothing matches.
  if (b.ne(otherwise))
    node->set("default", b.recurse(otherwise));
  return node;
}

// Builds the simple CASE, comparing one base with each value in turn. Base 2 with values 1, 2, 3
// and results 'a', 'b', 'c' gives CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' WHEN 3 THEN 'c' with the
// ELSE after it, and so 'b'. The target-specific guards mirror the BigQuery, DuckDB and DataFusion
// templates.
sqlg::SqlglotNode _sqlg_case_when_value(const sqlg::SqlgBuild& b) {
  const auto to_match = b.inner_exprs(b.p("values_to_match"));
  const auto then = b.inner_exprs(b.p("then"));
  const auto& values = *to_match;
  const auto& results = *then;
  // The base's type steers the guards of the base and of every value to match, so both sides of a
  // comparison are always rewritten in the same way, for instance both to JSON text.
  const auto base_type = b.gto(b.p("when_base"));
  // The inner guard acts on DuckDB and DataFusion and the outer one on BigQuery, so at most one of
  // them wraps the base. The base needs no NaN guard: once a NaN value to match is NULL, a NaN
  // base has nothing left to equal.
  auto node = sqltree::case_(bigquery_comparable(
      b, poisoned_as_null(b, b.recurse(b.p("when_base")), base_type), base_type, true));
  // As in the searched form, surplus entries of the longer array are not read.
  for (std::size_t i = 0; i < std::min(values.size(), results.size()); ++i) {
    // On DuckDB, a NaN base with the values NaN and 1.0 meets NULL and then 1.0, so neither branch
    // is taken and the default answers. On BigQuery an array value becomes its plain JSON text,
    // unguarded, to be compared with the base's text.
    auto value =
        bigquery_comparable(b, nan_as_null(b, b.recurse(values[i]), base_type), base_type, false);
    node->append("ifs", sqltree::if_(value, b.recurse(results[i])));
  }
  // Without ELSE an unmatched value gives NULL, as in SQL.
  const auto otherwise = b.p("else");
  if (b.ne(otherwise))
    node->set("default", b.recurse(otherwise));
  return node;
}

// Spreads the elements of the one array argument into the expression list of a Coalesce node, in
// order, since the first non-NULL element wins.
sqlg::SqlglotNode _sqlg_coalesce(const sqlg::SqlgBuild& b) {
  sqltree::NodeList values;
  // Held in a local for the whole loop: before C++23, a list owned by a temporary inside the range
  // expression would be destroyed before the first pass.
  const auto elements = b.inner_exprs(b.p("values"));
  for (const auto& value : *elements)
    values.push_back(b.recurse(value));
  return sqltree::make(sqltree::Kind::Coalesce, {{"expressions", std::move(values)}});
}

// Describes IF. The names in positions are the ones that kIfTemplate and _sqlg_if look their
// arguments up by, so renaming one means changing all three places; the same holds for every
// function config below. The three evaluation strategies line up with the three positions by
// index.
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

// Describes NULLIF with one template per way of comparing: the plain form, a BigQuery form that
// rejects arrays and rows, and the guarded form shared by DuckDB and DataFusion. _sqlg_nullif
// makes the same three-way choice in code, so the two must be changed together.
FunctionConfig nullif_function() {
  // kNullifNanTemplate calls nested_null_unknown for arrays and rows, so the template functions
  // are installed before a config that refers to it is handed out.
  comparison::install_nested_null_template_functions();
  return FunctionConfig{
      .name = "NULLIF",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .templates = {{LanguageEnum::SQL, "NULLIF({{ jterm(p('expr')) }}, {{ jterm(p('value')) }})"},
                    {LanguageEnum::BIGQUERY,
                     "{% if gto(p('expr')).is_array() or gto(p('expr')).is_row() %}{{ "
                     "raise_user_exception('NULLIF-COMPOSITE-NOT-SUPPORTED-DIALECT', 'NULLIF() "
                     "on composite types is not available for SQL dialect BIGQUERY.') }}{% else "
                     "%}NULLIF({{ jterm(p('expr')) }}, {{ jterm(p('value')) }}){% endif %}"},
                    {LanguageEnum::DUCKDB, kNullifNanTemplate},
                    {LanguageEnum::DATAFUSION, kNullifNanTemplate}},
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
      .argument_writes = guarded_composite_writes("value"),
  };
}

// The documentation page of the searched CASE as users write it. It has no template and no
// builder; linked_functions names CASE_WHEN, whose config carries the rendering.
dm::OperatorConfig case_when_operator() {
  return dm::OperatorConfig{
      .name = "CASE_WHEN_OP",
      .display_name = "CASE WHEN",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .doc = dm::OperatorDoc::create({
          .description = "Returns the result of the first condition that evaluates to true",
          .display_order = 200,
          .text_diagram =
              "CASE WHEN condition THEN result { WHEN condition THEN result ... } [ ELSE default "
              "] END",
          .railroad_diagram = case_railroad(nullptr, "condition"),
          .notes = notes(
              {"Write this as **`CASE WHEN … THEN … [ELSE …] END`** in Quelm (same shape as "
               "familiar SQL). Conditions are evaluated in order; the first one that is TRUE "
               "selects its `THEN` value.",
               "If no `WHEN` is TRUE and `ELSE` is omitted, the result is NULL (typed with the "
               "common type of the branch values—use `NULL::<type>` or typed `NULL(...)` where "
               "inference needs a type).",
               "Evaluation short-circuits: once a condition is TRUE, later branches are not "
               "evaluated.",
               "Every `THEN` expression and the `ELSE` expression (if present) must be "
               "type-compatible."}),
      }),
      .examples = examples({
          heading("Searched CASE"),
          {"CASE WHEN FALSE THEN 1 WHEN TRUE THEN 2 WHEN FALSE THEN 3 ELSE 999 END", "2",
           out("2", DataTypeEnum::BIGINT), "Second WHEN is first true branch"},
          {"CASE WHEN FALSE THEN 1 WHEN FALSE THEN 2 ELSE 999 END", "999",
           out("999", DataTypeEnum::BIGINT), "No WHEN true, ELSE applies"},
          {"CASE WHEN TRUE THEN 1 WHEN TRUE THEN 2 ELSE 999 END", "1",
           out("1", DataTypeEnum::BIGINT), "First true branch short-circuits"},
          {"CASE WHEN FALSE THEN 1 WHEN FALSE THEN 2 END", "NULL::BIGINT",
           out("null", DataTypeEnum::BIGINT), "No match and no ELSE → NULL"},
          heading("String results"),
          {"CASE WHEN 1 = 1 THEN 'yes' ELSE 'no' END", "'yes'", out("yes", DataTypeEnum::VARCHAR),
           "Expression in WHEN"},
          {"CASE WHEN 10 > 5 THEN 'big' WHEN 10 > 20 THEN 'huge' ELSE 'small' END", "'big'",
           out("big", DataTypeEnum::VARCHAR), "First matching inequality"},
          {"CASE WHEN TRUE THEN 42 ELSE 0 END", "42", out("42", DataTypeEnum::BIGINT),
           "Single WHEN with ELSE"},
      }),
      .linked_functions = std::vector<std::string>{"CASE_WHEN"},
  };
}

// The array encoding behind CASE WHEN: conditions and results arrive as two parallel arrays and
// the default as a single value, which is why the first two positions use DYNAMIC_ARRAY and the
// last DYNAMIC_FULL. One template is enough, as no value is compared and so no target needs a
// guard.
FunctionConfig case_when_function() {
  return FunctionConfig{
      .name = "CASE_WHEN",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .templates = {{LanguageEnum::SQL, kCaseWhenTemplate}},
      .positions = std::vector<std::string>{"when", "then", "else"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_case_when", _sqlg_case_when),
      .formatting_function = format::format_case_when(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Returns the result of the first condition that evaluates to true",
          .display_order = 200,
          .tags = {dm::Tag::SKIP_HOMEPAGE},
          .signatures = {DocSignature{
              .parameters = {DocParam("when", "ARRAY<BOOLEAN>",
                                      "Array of boolean conditions to evaluate in order"),
                             DocParam("then", "ARRAY<T>",
                                      "Array of values to return, corresponding to each when "
                                      "condition"),
                             DocParam("else", "T",
                                      "Value to return if no condition is true (optional)", true)},
              .return_type = DocReturn("T", "the value corresponding to the first true "
                                            "condition, or else value if none match")}},
          .notes =
              notes({"The same logic is usually written in Quelm as **`CASE WHEN … THEN … [ELSE …] "
                     "END`** (see the **CASE WHEN** operator page). This function is the registry "
                     "encoding (`CASE_WHEN` with parallel arrays).",
                     "`when` and `then` arrays must have the same length",
                     "If no condition matches and `else` is not provided, returns NULL",
                     "Short-circuits: stops evaluating once a condition is true",
                     "All `then` values and `else` value must be of compatible types"}),
      }),
      .examples = examples({
          {"CASE_WHEN(ARRAY[FALSE, TRUE, FALSE], ARRAY[1, 2, 3], 999)", "2",
           out("2", DataTypeEnum::BIGINT), "Second condition matches"},
          {"CASE_WHEN(ARRAY[FALSE, FALSE], ARRAY[1, 2], 999)", "999",
           out("999", DataTypeEnum::BIGINT), "No condition matches, returns else value"},
          {"CASE_WHEN(ARRAY[TRUE, TRUE], ARRAY[1, 2], 999)", "1", out("1", DataTypeEnum::BIGINT),
           "First condition matches (short-circuits)"},
          {"CASE_WHEN(ARRAY[FALSE, FALSE], ARRAY[1, 2])", "NULL::BIGINT",
           out("null", DataTypeEnum::BIGINT), "No match, no else, returns NULL"},
      }),
  };
}

// The documentation page of the simple CASE. Like the searched form it renders nothing itself and
// links to its array encoding, here CASE_WHEN_VALUE. Its railroad diagram passes a base name,
// which adds the box after CASE.
dm::OperatorConfig case_when_value_operator() {
  return dm::OperatorConfig{
      .name = "CASE_WHEN_VALUE_OP",
      .display_name = "CASE WHEN VALUE",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .doc = dm::OperatorDoc::create({
          .description = "Returns the result corresponding to the first matching value in a "
                         "simple case expression",
          .display_order = 300,
          .text_diagram = "CASE when_base WHEN value_to_match THEN result { WHEN value_to_match "
                          "THEN result ... } [ ELSE default ] END",
          .railroad_diagram = case_railroad("when_base", "value_to_match"),
          .notes = notes(
              {"Write this as **`CASE <expr> WHEN <value> THEN <result> … [ELSE …] END`**: the "
               "base expression is compared for equality to each `WHEN` value in order; the "
               "first match picks its `THEN` result.",
               "Shorter than a searched `CASE WHEN` when every branch is an equality test on the "
               "same left-hand side.",
               "All `THEN` results and `ELSE` must be type-compatible. Use **`ELSE`** when you "
               "need a concrete result for non-matching values (the grammar for this form "
               "expects an `ELSE` in typical usage)."}),
      }),
      .examples = examples({
          heading("Numeric base"),
          {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' WHEN 3 THEN 'c' ELSE 'z' END", "'b'",
           out("b", DataTypeEnum::VARCHAR), "WHEN value equals base"},
          {"CASE 5 WHEN 1 THEN 'a' WHEN 2 THEN 'b' WHEN 3 THEN 'c' ELSE 'z' END", "'z'",
           out("z", DataTypeEnum::VARCHAR), "No WHEN match, ELSE"},
          {"CASE 10 WHEN 10 THEN 'ten' ELSE 'other' END", "'ten'",
           out("ten", DataTypeEnum::VARCHAR), "Literal match on numeric base"},
          heading("String base"),
          {"CASE 'cat' WHEN 'dog' THEN 1 WHEN 'cat' THEN 2 WHEN 'bird' THEN 3 ELSE 999 END", "2",
           out("2", DataTypeEnum::BIGINT), "First matching string WHEN"},
          {"CASE 'x' WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 99 END", "99",
           out("99", DataTypeEnum::BIGINT), "No string match, ELSE"},
      }),
      .linked_functions = std::vector<std::string>{"CASE_WHEN_VALUE"},
  };
}

// The array encoding of the simple CASE. The strategies follow the positions by index: base and
// else are single values, values_to_match and then are arrays. DuckDB and DataFusion share one
// guarded template and BigQuery has its JSON text form, matching the guards in
// _sqlg_case_when_value.
FunctionConfig case_when_value_function() {
  // Both guarded templates call nested_null_unknown on a composite base, so this config needs the
  // installation as well; it does not rely on nullif_function having run first.
  comparison::install_nested_null_template_functions();
  return FunctionConfig{
      .name = "CASE_WHEN_VALUE",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .templates = {{LanguageEnum::SQL, kCaseWhenValueTemplate},
                    {LanguageEnum::BIGQUERY, kCaseWhenValueBigQueryTemplate},
                    {LanguageEnum::DUCKDB, kCaseWhenValueNanTemplate},
                    {LanguageEnum::DATAFUSION, kCaseWhenValueNanTemplate}},
      .positions = std::vector<std::string>{"when_base", "values_to_match", "then", "else"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_case_when_value", _sqlg_case_when_value),
      .formatting_function = format::format_case_when_value(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Returns the result corresponding to the first matching value in a "
                         "simple case expression",
          .display_order = 300,
          .tags = {dm::Tag::SKIP_HOMEPAGE},
          .signatures = {DocSignature{
              .parameters =
                  {DocParam("when_base", "T", "Expression to compare against values"),
                   DocParam("values_to_match", "ARRAY<T>",
                            "Array of values to match against when_base"),
                   DocParam("then", "ARRAY<U>",
                            "Array of values to return, corresponding to each match value"),
                   DocParam("else", "U", "Value to return if no value matches (optional: NULL)",
                            true)},
              .return_type = DocReturn("U", "the value corresponding to the first match, or "
                                            "else value if none match")}},
          .notes = notes({"The same logic is usually written as **`CASE <expr> WHEN … THEN … "
                          "[ELSE …] END`** (see the **CASE WHEN VALUE** operator page). This "
                          "function is the registry encoding.",
                          "Compares `when_base` against each value in `values_to_match` using "
                          "equality",
                          "`values_to_match` and `then` arrays must have the same length",
                          "All `then` values and `else` value must be of compatible types"}),
      }),
      .examples = examples({
          {"CASE_WHEN_VALUE(2, ARRAY[1, 2, 3], ARRAY['a', 'b', 'c'], 'z')", "'b'",
           out("b", DataTypeEnum::VARCHAR), "Value 2 matches position 2, returns 'b'"},
          {"CASE_WHEN_VALUE(5, ARRAY[1, 2, 3], ARRAY['a', 'b', 'c'], 'z')", "'z'",
           out("z", DataTypeEnum::VARCHAR), "Value 5 not in array, returns else value"},
          {"CASE_WHEN_VALUE('cat', ARRAY['dog', 'cat', 'bird'], ARRAY[1, 2, 3], 999)", "2",
           out("2", DataTypeEnum::BIGINT), "String matching"},
      }),
      .argument_writes = guarded_composite_writes("when_base"),
  };
}

// The documentation page of COALESCE as users write it, with any number of arguments. The examples
// put typed NULLs such as NULL::BIGINT in the list so that the result has a type even when every
// argument is NULL.
dm::OperatorConfig coalesce_operator() {
  return dm::OperatorConfig{
      .name = "COALESCE_OP",
      .display_name = "COALESCE",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .doc = dm::OperatorDoc::create({
          .description = "Returns the first non-NULL value from a list of values",
          .display_order = 400,
          .text_diagram = "COALESCE(value, value, ...)",
          .railroad_diagram = functions::generate_unbounded_railroad("COALESCE", "value"),
          .notes =
              notes({"**`COALESCE`** is the variadic form you write in Quelm (same idea as SQL). "
                     "Arguments are evaluated left to right; the first non-NULL value wins.",
                     "If every argument is NULL, the result is NULL (use typed NULLs such as "
                     "`NULL::BIGINT` in argument lists so types are known).",
                     "All arguments must share a common or compatible type.",
                     "Often used to substitute defaults for nullable columns or expressions."}),
      }),
      .examples = examples({
          heading("Basic usage"),
          {"COALESCE(1, 2, 3)", "1", out("1", DataTypeEnum::BIGINT), "First value is non-NULL"},
          {"COALESCE(NULL::BIGINT, 2, 3)", "2", out("2", DataTypeEnum::BIGINT),
           "Skip NULL, return second value"},
          {"COALESCE(NULL::BIGINT, NULL::BIGINT, 42)", "42", out("42", DataTypeEnum::BIGINT),
           "Skip multiple NULLs"},
          heading("Other types"),
          {"COALESCE(NULL::VARCHAR, 'default')", "'default'", out("default", DataTypeEnum::VARCHAR),
           "Provide default for NULL string"},
          heading("More patterns"),
          {"COALESCE('x', 'y')", "'x'", out("x", DataTypeEnum::VARCHAR),
           "First non-NULL VARCHAR wins"},
          {"COALESCE(NULL::BIGINT, NULL::BIGINT)", "NULL", no_value(DataTypeEnum::BIGINT),
           "All NULL → NULL"},
          {"COALESCE(NULL::BOOLEAN, TRUE)", "TRUE", out("true", DataTypeEnum::BOOLEAN),
           "NULL boolean skipped"},
          {"COALESCE(NULL::VARCHAR, NULL::VARCHAR, 'fallback')", "'fallback'",
           out("fallback", DataTypeEnum::VARCHAR), "Skip two NULLs"},
      }),
  };
}

// The single-array encoding of COALESCE: COALESCE_FN(ARRAY[NULL::BIGINT, 3]) is rendered as
// COALESCE over the two elements and gives 3. Its documentation is just a pointer to the operator
// page, which holds the description and the diagram.
FunctionConfig coalesce_function() {
  return FunctionConfig{
      .name = "COALESCE_FN",
      .category = FunctionCategoryEnum::CONDITIONAL,
      .templates = {{LanguageEnum::SQL, kCoalesceTemplate}},
      .positions = std::vector<std::string>{"values"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_coalesce", _sqlg_coalesce),
      .formatting_function = format::format_variadic_op("COALESCE", "values"),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .tags = {dm::Tag::SKIP_HOMEPAGE},
          .notes = notes({"In queries, write **`COALESCE(a, b, …)`** (see the **COALESCE** "
                          "operator page). `COALESCE_FN` is the single-array encoding used in "
                          "the registry for the same lowering."}),
      }),
      .examples = examples({
          {"COALESCE_FN(ARRAY[NULL::BIGINT, 3])", "3", out("3", DataTypeEnum::BIGINT),
           "Array syntax, skip NULL, return 3"},
          {"COALESCE_FN(ARRAY[NULL::BIGINT, NULL::BIGINT])", "NULL", no_value(DataTypeEnum::BIGINT),
           "All NULL"},
      }),
  };
}

// Returns the catalogue of this module's eight configs. The entries pair a name with a factory
// function, and building the table runs none of the factories. A new function or operator becomes
// part of the catalogue by being added here, under the same name as in its config.
const functions::CatalogueModule& conditional_module() {
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("IF", if_function),
      functions::function_entry("NULLIF", nullif_function),
      functions::operator_entry("CASE_WHEN_OP", case_when_operator),
      functions::function_entry("CASE_WHEN", case_when_function),
      functions::operator_entry("CASE_WHEN_VALUE_OP", case_when_value_operator),
      functions::function_entry("CASE_WHEN_VALUE", case_when_value_function),
      functions::operator_entry("COALESCE_OP", coalesce_operator),
      functions::function_entry("COALESCE_FN", coalesce_function),
  };
  // Both tables are static, so the returned reference, and any view of entries that the module
  // keeps, stays valid after the call.
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.conditional", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
