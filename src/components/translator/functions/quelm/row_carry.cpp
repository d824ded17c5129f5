// CARRY: values added as new fields to every row of an array of rows. The carry inference rule
// has named the added fields (the result's element fields after the base's); both emitters read
// the names from that result type, never from the AS list itself.
#include <string>
#include <utility>
#include <vector>

#include "components/registry/features.h"
#include "components/translator/format/helpers.h"
#include "components/translator/functions/quelm/row.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/generator.h"

namespace tarnvale::translator::functions::quelm {

namespace dm = tarnvale::datamodel;
using shared::DataTypeEnum;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodeList;
using value::Value;

namespace {

// The added fields are named as the row type names them (in lower case): DuckDB's cast matches
// field names regardless of case in ASCII letters only. A NULL element of the base stays NULL:
// it has no fields to carry values beside.
constexpr const char* kCarryDuckDb =
    "CAST(list_transform({{ jterm(p('base')) }}, _tv_lp_x -> CASE WHEN _tv_lp_x IS NULL THEN NULL "
    "ELSE struct_insert(_tv_lp_x, {%- set "
    "base_field_count "
    "= gto(p('base')).get_array_inner_type().get_row_inner_type()|length %}{%- for field, expr "
    "in zip(gto(identifier).get_array_inner_type().get_row_inner_type()[base_field_count:], "
    "gie(p('add'))) %}{{ wi(field.name|lower) }} := {{ jterm(expr) }}{{ ', ' if not loop.last "
    "}}{%- "
    "endfor %}) END) AS " TV_ROW_RESULT_TYPE("DUCKDB") ")";

constexpr const char* kCarryTrino =
    "CAST(transform({{ jterm(p('base')) }}, _tv_lp_x -> CASE WHEN _tv_lp_x IS NULL THEN NULL "
    "ELSE CAST(ROW(\n"
    "{%- set inner_fields = gto(p('base')).get_array_inner_type().get_row_inner_type() %}\n"
    "{%- for field in inner_fields %}_tv_lp_x[{{ loop.index }}]{{ ', ' }}\n"
    "{%- endfor %}\n"
    "{%- for expr in gie(p('add')) %}{{ jterm(expr) }}{{ ', ' if not loop.last }}\n"
    "{%- endfor %}\n"
    ") AS {{ "
    "gto(identifier).get_array_inner_type().with_unspecified_as_bigint().serialize(LanguageEnum."
    "TRINO) }}) END) AS " TV_ROW_RESULT_TYPE("TRINO") ")";

// The fields named in lower case, as the other dialects' rows name them. A NULL base stays NULL
// (an UNNEST of it gives the empty array), a NULL element stays a NULL element, and the rows keep
// the base's order.
constexpr const char* kCarryBigQuery =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT IF(base_row IS NULL, NULL, STRUCT(\n"
    "{%- set inner_fields = gto(p('base')).get_array_inner_type().get_row_inner_type() %}\n"
    "{%- for field in inner_fields %} base_row.{{ wi_clean(field.name|lower) }} AS {{ "
    "wi_clean(field.name|lower) }}{{ ', ' }}\n"
    "{%- endfor %}\n"
    "{%- for field, expr in "
    "zip(gto(identifier).get_array_inner_type().get_row_inner_type()[inner_fields|length:], "
    "gie(p('add'))) %}{{ jterm(expr) }} AS {{ wi_clean(field.name|lower) }}{{ ', ' if not "
    "loop.last "
    "}}\n"
    "{%- endfor %}\n"
    ")) FROM UNNEST(_tv_a) AS base_row WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ "
    "jterm(p('base')) }} AS _tv_a))";

// The serving runtime's array_length is NULL for an empty array in some versions: the base's
// length is read as the syntax-tree form reads it, from the base bound once in a one-row subquery.
const std::string& carry_template_datafusion() {
  static const std::string t =
      "{% set tv_base = jterm(p('base')) %}" + sql::_serving_array_length_set("tv_n", "tv_base") +
      "ZIP_MERGE({{ tv_base }}, array_repeat(named_struct(\n"
      "{%- set base_field_count = "
      "gto(p('base')).get_array_inner_type().get_row_inner_type()|length %}\n"
      "{%- for field, expr in "
      "zip(gto(identifier).get_array_inner_type().get_row_inner_type()[base_field_count:], "
      "gie(p('add'))) %}\n"
      "'{{ wl(field.name|lower) }}', {{ jterm(expr) }}{{ ', ' if not loop.last }}\n"
      "{%- endfor %}\n"
      "), {{ tv_n }}))";
  return t;
}

constexpr const char* kCarryRailroad = R"T(
Diagram(
  Sequence(
    Terminal("CARRY"),
    Terminal("("),
    NonTerminal("expr AS field [ , ... ]"),
    Terminal("INTO"),
    NonTerminal("array_of_rows"),
    Terminal(")"),
  )
))T";

} // namespace

sqlg::SqlglotNode _sqlg_carry(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx->base_language;
  const sqlg::SqlglotNode base = b.recurse(b.p("base"));
  // The types are held: a reference into a temporary's fields would not outlive the line.
  const sqlg::TypePtr base_row = b.gto(b.p("base"))->get_array_inner_type();
  const auto& base_fields = base_row->get_row_inner_type();
  const sqlg::TypePtr result_row =
      registry::get_feature_type(b.identifier, *b.ctx->local_features)->get_array_inner_type();
  const auto& result_fields = result_row->get_row_inner_type();
  const auto adds = b.inner_exprs(b.p("add"));
  NodeList values;
  values.reserve(adds->size());
  for (const auto& expr : *adds)
    values.push_back(b.recurse(expr));
  if (result_fields.size() != base_fields.size() + values.size())
    throw shared::ApplicationException(
        "CARRY-FIELD-COUNT",
        "CARRY() on feature '" + b.identifier + "' adds " + std::to_string(values.size()) +
            " values to " + std::to_string(base_fields.size()) + " base fields, but its type has " +
            std::to_string(result_fields.size()) + " fields.");
  const auto added_name = [&](std::size_t i) -> const std::string& {
    return result_fields[base_fields.size() + i].name;
  };

  if (language == LanguageEnum::DATAFUSION) {
    std::vector<std::pair<std::string, sqlg::SqlglotNode>> named;
    for (std::size_t i = 0; i < values.size(); ++i)
      named.emplace_back(added_name(i), values[i]);
    auto repeated = sqlg::sqlg_func(
        "array_repeat", {sql::_sqlg_struct_pack(b, named), sql::_sqlg_array_len(b, base)});
    return sqltree::cast(sqlg::sqlg_func("zip_merge", {base, std::move(repeated)}),
                         _sqlg_row_result_type(b));
  }
  if (language == LanguageEnum::BIGQUERY) {
    // The template's form: each element's fields, then the values, in a struct of the element
    // (a NULL element stays NULL), in the base's order; the base is named once.
    const auto name = [&](const std::string& field) {
      return sqltree::generate(*sqlg::_row_field_identifier(field, language), "bigquery");
    };
    std::string fields;
    for (const auto& field : base_fields)
      fields += "base_row." + name(field.name) + " AS " + name(field.name) + ", ";
    NodeList args{base};
    for (std::size_t i = 0; i < values.size(); ++i) {
      args.push_back(values[i]);
      fields += "_TV_P" + std::to_string(i + 2) + " AS " + name(added_name(i)) +
                (i + 1 < values.size() ? ", " : "");
    }
    return sql::_sqlg_bigquery_nodes(
        "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT IF(base_row IS NULL, NULL, STRUCT(" + fields +
            ")) FROM UNNEST(_tv_a) AS base_row WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT "
            "_TV_P1 AS _tv_a))",
        args);
  }
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO)
    b.raise_user_exception("CARRY-NOT-SUPPORTED-DIALECT",
                           "CARRY() is not available for SQL dialect " +
                               std::string(shared::member_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");

  const auto x = [] { return sqltree::to_identifier("x"); };
  sqlg::SqlglotNode body;
  if (language == LanguageEnum::DUCKDB) {
    NodeList args{x()};
    for (std::size_t i = 0; i < values.size(); ++i)
      args.push_back(sqltree::make(Kind::PropertyEQ,
                                   {{"this", sqlg::_row_field_identifier(added_name(i), language)},
                                    {"expression", values[i]}}));
    body = sqlg::sqlg_func("struct_insert", std::move(args));
  } else {
    // The syntax-tree library reads a subscript of an untyped value without offset as 0-based
    // and writes it 1-based for Trino, whose row subscripts count from 1: x[1] to x[n].
    NodeList fields;
    for (std::size_t k = 0; k < base_fields.size(); ++k)
      fields.push_back(sqltree::make(
          Kind::Bracket,
          {{"this", x()}, {"expressions", NodeList{sqltree::literal_number(std::to_string(k))}}}));
    for (auto& value : values)
      fields.push_back(value);
    body = sql::_sqlg_positional_row(fields);
  }
  // A NULL element of the base stays NULL: it has no fields to carry values beside.
  body = sqltree::if_(sqltree::is_null(x()), sqltree::null(), std::move(body));
  auto transform = sqltree::make(
      Kind::Transform,
      {{"this", base},
       {"expression",
        sqltree::make(Kind::Lambda, {{"this", std::move(body)}, {"expressions", NodeList{x()}}})}});
  return sqltree::cast(std::move(transform), _sqlg_row_result_type(b));
}

dm::FunctionConfig carry_function() {
  return dm::FunctionConfig{
      .name = "CARRY",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::DUCKDB, kCarryDuckDb},
                    {LanguageEnum::TRINO, kCarryTrino},
                    {LanguageEnum::BIGQUERY, kCarryBigQuery},
                    {LanguageEnum::DATAFUSION, carry_template_datafusion()}},
      .positions = std::vector<std::string>{"base", "add", "as_fields"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_carry", _sqlg_carry),
      .formatting_function = format::format_carry(),
      .has_operator_form = true,
      .linked_operators = {"CARRY_OP"},
      .doc = dm::FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES}}),
      .examples = Value::list(),
      // The serving runtime has no lambda to bind the base once: it is zipped and its length read.
      .argument_writes = {{.param = "base", .times = 2, .languages = {LanguageEnum::DATAFUSION}}},
  };
}

dm::OperatorConfig carry_operator() {
  return dm::OperatorConfig{
      .name = "CARRY_OP",
      .display_name = "CARRY",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .doc = dm::OperatorDoc::create({
          .description = "Carries one or more scalar values into each row of an array of rows, "
                         "adding them as new fields",
          .display_order = 850,
          .text_diagram = "CARRY( expr AS field [, expr AS field ...] INTO array_of_rows )",
          .railroad_diagram = kCarryRailroad,
          .notes = "\n"
                   "- Adds scalar values as new fields to every row in an array of rows\n"
                   "- Each scalar is broadcast (repeated) across all rows\n"
                   // A value written without AS is named after its place among the added
                   // values, as every unnamed row field is, not after the feature it reads.
                   "- Field names come from the AS clause or default to field_N, N the value's "
                   "position among the carried values (field_1 for the first)\n"
                   "- Equivalent to ARRAY_MERGE(ZIP(REPEAT(scalar, ARRAY_LENGTH(base)) AS "
                   "field), base) but more efficient\n",
      }),
      .examples =
          Value::list({dm::example("CARRY(99 AS n INTO ARRAY[ROW(1 AS a), ROW(2 AS a)])",
                                   "ARRAY[ROW(1 AS a, 99 AS n), ROW(2 AS a, 99 AS n)]",
                                   Value::tuple({Value("[{a: 1, n: 99}, {a: 2, n: 99}]"),
                                                 shared::to_value(DataTypeEnum::ARRAYROW)}),
                                   "Broadcast scalars as new row fields on every array element")}),
      .linked_functions = std::vector<std::string>{"CARRY"},
  };
}

} // namespace tarnvale::translator::functions::quelm
