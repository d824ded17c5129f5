// MERGE of rows and ARRAY_MERGE of arrays of rows. The merge inference rule has already checked
// the arguments and fixed the result type (the fields of every argument, argument after
// argument); the positional forms build the fields in that order and cast to that type.
#include <string>
#include <utility>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/quelm/row.h"
#include "components/translator/functions/shared.h"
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
using dm::FunctionConfig;
using dm::FunctionDoc;
using dm::OperatorConfig;
using dm::OperatorDoc;
using shared::DataTypeEnum;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodeList;
using value::Value;

namespace {

// ---- MERGE ------------------------------------------------------------------------------------

// A NULL row among the rows makes the merge NULL: its fields are unknown, not NULL values, and
// the engines' own concatenations would keep the other rows' fields beside NULL ones.
#define TV_MERGE_NULL_TEST                                                                         \
  "CASE WHEN {% for expr in gie(p('expressions')) %}{{ jterm(expr) }} IS NULL{{ ' OR ' if not "    \
  "loop.last }}{% endfor %} THEN NULL ELSE "

// The macro opens a CASE and each template that uses it has to close it with END. For two rows a
// and b this renders CASE WHEN a IS NULL OR b IS NULL THEN NULL ELSE struct_concat(a, b) END, so
// each argument's SQL is written twice.
constexpr const char* kMergeDuckDb =
    TV_MERGE_NULL_TEST "struct_concat({% for expr in gie(p('expressions')) %}{{ jterm(expr) }}{{ "
                       "', ' if not loop.last }}{% endfor %}) END";

// Each field is read by its place. The inner loop.index starts again at 1 for every row, so two
// rows a and b of two fields give a[1], a[2], b[1], b[2]. The parts are appended to a list because
// a Jinja variable set inside a loop does not outlive the iteration, while a change to an outer
// list does. A bare ROW has no field names; the cast supplies them.
constexpr const char* kMergeTrino = TV_MERGE_NULL_TEST
    "CAST(ROW(\n"
    "                {%- set parts = [] %}\n"
    "                {%- for expr in gie(p('expressions')) %}\n"
    "                {%- for field in gto(expr).get_row_inner_type() %}\n"
    "                {%- set _ = parts.append(jterm(expr) ~ '[' ~ loop.index ~ ']') %}\n"
    "                {%- endfor %}\n"
    "                {%- endfor %}\n"
    "                {{ parts|join(', ') }}\n"
    "                ) AS {{ "
    "gto(identifier).with_unspecified_as_bigint().serialize(LanguageEnum.TRINO) }}) END\n"
    "            ";

// The fields are read by their lower-case names, since a BigQuery struct has no subscript by
// position. The cast to the result type then goes field by field in order, so the parts have to be
// collected in the same argument-after-argument order as that type lists them.
constexpr const char* kMergeBigQuery = TV_MERGE_NULL_TEST
    "CAST(STRUCT(\n"
    "                {%- set parts = [] %}\n"
    "                {%- for expr in gie(p('expressions')) %}\n"
    "                {%- for field in gto(expr).get_row_inner_type() %}\n"
    "                {%- set _ = parts.append(jterm(expr) ~ '.' ~ wi_clean(field.name|lower)) %}\n"
    "                {%- endfor %}\n"
    "                {%- endfor %}\n"
    "                {{ parts|join(', ') }}\n"
    "                ) AS {{ "
    "gto(identifier).with_unspecified_as_bigint().serialize(LanguageEnum.BIGQUERY) }}) END\n"
    "            ";

// The shape is DuckDB's with struct_merge in place of struct_concat. Neither text casts the
// result: the whole rows are handed over with the field names they already have.
constexpr const char* kMergeDataFusion =
    TV_MERGE_NULL_TEST "struct_merge({% for expr in gie(p('expressions')) %}{{ jterm(expr) }}{{ "
                       "', ' if not loop.last }}{% endfor %}) END";
#undef TV_MERGE_NULL_TEST

// The call, its equivalent and its printed result are one example in three strings, used by both
// merge_operator() and merge_function(). A change to one of them has to be carried into the other
// two.
constexpr const char* kMergeCall =
    "MERGE(ROW(1 AS col1, 'a' AS col2), ROW(1E0 AS col3, TRUE AS col4))";
constexpr const char* kMergeEquivalent = "ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4)";
// The printed form is not SQL: strings stand without quotes, 1E0 prints as 1.0 and TRUE as true.
constexpr const char* kMergeResult = "{col1: 1, col2: a, col3: 1.0, col4: true}";

// An expected example output is a pair of the printed text and the data type, here ROW.
// array_row_out() builds the same pair for ARRAYROW, and the one chosen has to match the type of
// the example call.
Value row_out(const char* printed) {
  return Value::tuple({Value(printed), shared::to_value(DataTypeEnum::ROW)});
}
Value array_row_out(const char* printed) {
  return Value::tuple({Value(printed), shared::to_value(DataTypeEnum::ARRAYROW)});
}

// ---- ARRAY_MERGE ------------------------------------------------------------------------------

// The stored texts indent every line by sixteen blanks, begin with a line break and end with a
// line break and twelve blanks.
#define TV_L "                "
// The positions run from 1 to the greatest length, and DuckDB's GREATEST skips NULL lengths. For
// lengths 2 and 1 the lambda sees 1 and 2. At 2 list_element() of the second array is NULL, but 2
// <= 1 is false, so the row is kept and only that array's fields are NULL. A NULL element at
// position 1 would pass both tests and make the whole row NULL. The ROW has no names of its own,
// so the cast has to follow the same field order.
constexpr const char* kArrayMergeDuckDb =
    "\n" TV_L "CAST(\n" TV_L "LIST_TRANSFORM(\n" TV_L "    GENERATE_SERIES(1, GREATEST(\n" TV_L
    "        {%- for array in gie(p('expressions')) -%}\n" TV_L
    "            {% if gto(array).is_array() %}ARRAY_LENGTH({{ jterm(array) }}){% else %}0{% "
    "endif %}\n" TV_L "            {%- if not loop.last -%}, {% endif -%}\n" TV_L
    "        {%- endfor -%}\n" TV_L "    )),\n" TV_L "    _tv_lp_i -> CASE WHEN\n" TV_L
    "        {%- for array in gie(p('expressions')) if gto(array).is_array_of_rows() %}\n" TV_L
    "        {{ ' OR ' if not loop.first }}(list_element({{ jterm(array) }}, _tv_lp_i) IS NULL "
    "AND _tv_lp_i <= ARRAY_LENGTH({{ jterm(array) }}))\n" TV_L "        {%- endfor %}\n" TV_L
    "    THEN NULL ELSE ROW(\n" TV_L "        {%- set parts = [] -%}\n" TV_L
    "        {%- for array in gie(p('expressions')) -%}\n" TV_L
    "            {%- if gto(array).is_array_of_rows() -%}\n" TV_L
    "                {%- set row_parts = [] -%}\n" TV_L "                {%- for row_field in "
    "gto(array).get_array_inner_type().get_row_inner_type() -%}\n" TV_L
    "                    {%- set _ = row_parts.append(\"list_element(\" ~ jterm(array) ~ \", "
    "_tv_lp_i).\" ~ wi_clean(row_field.name|lower)) -%}\n" TV_L
    "                {%- endfor -%}\n" TV_L
    "                {%- set _ = parts.append(row_parts|join(\", \")) -%}\n" TV_L
    "            {%- endif -%}\n" TV_L "        {%- endfor -%}\n" TV_L
    "        {{ parts|join(\", \") }}\n" TV_L "    ) END\n" TV_L ")\n" TV_L
    "as " TV_ROW_RESULT_TYPE("DUCKDB") ")\n"
                                       "            ";

// Trino's GREATEST gives NULL for a NULL argument: a NULL array's length stands as -1 there, so
// that it counts as none among others, as on the other engines. Its sequence(1, 0) counts down
// to [1, 0]: the positions run from 0 with the 0 taken out, none for empty arrays.
constexpr const char* kArrayMergeTrino =
    "\n" TV_L "CAST(\n" TV_L "transform(\n" TV_L
    "    array_remove(sequence(0, NULLIF(GREATEST(\n" TV_L
    "        {%- for array in gie(p('expressions')) -%}\n" TV_L
    "            {% if gto(array).is_array() %}COALESCE(cardinality({{ jterm(array) }}), -1){% "
    "else %}0{% endif %}\n" TV_L "            {%- if not loop.last -%}, {% endif -%}\n" TV_L
    "        {%- endfor -%}\n" TV_L "    ), -1)), 0),\n" TV_L "    _tv_lp_i -> CASE WHEN\n" TV_L
    "        {%- for array in gie(p('expressions')) if gto(array).is_array_of_rows() %}\n" TV_L
    "        {{ ' OR ' if not loop.first }}(_tv_lp_i <= cardinality({{ jterm(array) }}) AND "
    "element_at({{ jterm(array) }}, _tv_lp_i) IS NULL)\n" TV_L "        {%- endfor %}\n" TV_L
    "    THEN NULL ELSE ROW(\n" TV_L "        {%- set parts = [] -%}\n" TV_L
    "        {%- for array in gie(p('expressions')) -%}\n" TV_L
    "            {%- if gto(array).is_array_of_rows() -%}\n" TV_L
    "                {%- for row_field in "
    "gto(array).get_array_inner_type().get_row_inner_type() -%}\n" TV_L
    "                    {%- set _ = parts.append(\"CASE WHEN _tv_lp_i <= cardinality(\" ~ "
    "jterm(array) ~ \") THEN element_at(\" ~ jterm(array) ~ \", _tv_lp_i).\" ~ "
    "wi_clean(row_field.name|lower) ~ "
    "\" "
    "ELSE NULL END\") -%}\n" TV_L "                {%- endfor -%}\n" TV_L
    "            {%- endif -%}\n" TV_L "        {%- endfor -%}\n" TV_L
    "        {{ parts|join(\", \") }}\n" TV_L "    ) END\n" TV_L ")\n" TV_L
    "AS " TV_ROW_RESULT_TYPE("TRINO") ")\n"
                                      "            ";

// The fields named in lower case, as the other dialects' rows name them.
// BigQuery's GREATEST gives NULL for a NULL argument: a NULL array's length stands as -1 there,
// so that it counts as none among others; when every array is NULL the merge is NULL, as on
// DuckDB, and not the empty array an UNNEST of no positions would give. Each array's element is
// kept whole beside its offset, so that a NULL element (an offset without a row) makes the merged
// row NULL, while the positions past an array's end give its fields NULL. Each array is named
// once, in a one-row subquery, as the syntax tree's form names it.
constexpr const char* kArrayMergeBigQuery =
    "\n" TV_L "{%- set idx = namespace(val=0) %}\n" TV_L "{%- set tests = [] %}\n" TV_L
    "{%- set parts = [] %}\n" TV_L "{%- set joins = [] %}\n" TV_L "{%- set bound = [] %}\n" TV_L
    "{%- set named = [] %}\n" TV_L "{%- set lengths = [] %}\n" TV_L
    "{%- for array in gie(p('expressions')) %}\n" TV_L "{%- if gto(array).is_array() %}\n" TV_L
    "{%- set _ = bound.append(jterm(array) ~ ' AS _tv_a' ~ idx.val) %}\n" TV_L
    "{%- set _ = named.append('_tv_a' ~ idx.val) %}\n" TV_L
    "{%- set _ = lengths.append('COALESCE(ARRAY_LENGTH(_tv_a' ~ idx.val ~ '), -1)') %}\n" TV_L
    "{%- if gto(array).is_array_of_rows() %}\n" TV_L
    "{%- set _ = tests.append('(a' ~ idx.val ~ '.o' ~ idx.val ~ ' IS NOT NULL AND a' ~ idx.val ~ "
    "'.e' ~ idx.val ~ ' IS NULL)') %}\n" TV_L
    "{%- for row_field in gto(array).get_array_inner_type().get_row_inner_type() %}\n" TV_L
    "{%- set _ = parts.append('a' ~ idx.val ~ '.e' ~ idx.val ~ '.' ~ "
    "wi_clean(row_field.name|lower) ~ ' AS ' ~ wi_clean(row_field.name|lower)) %}\n" TV_L
    "{%- endfor %}\n" TV_L
    "{%- set _ = joins.append('LEFT JOIN (SELECT e AS e' ~ idx.val ~ ', o AS o' ~ idx.val ~ ' "
    "FROM UNNEST(_tv_a' ~ idx.val ~ ') AS e WITH OFFSET AS o) AS a' ~ idx.val ~ ' ON i = a' ~ "
    "idx.val ~ '.o' ~ idx.val) %}\n" TV_L "{%- endif %}\n" TV_L
    "{%- set idx.val = idx.val + 1 %}\n" TV_L "{%- else %}\n" TV_L
    "{%- set _ = lengths.append('0') %}\n" TV_L "{%- endif %}\n" TV_L "{%- endfor %}\n" TV_L
    "(SELECT IF(_tv_n IS NULL, NULL, ARRAY(SELECT IF({{ tests|join(' OR ') if tests else 'FALSE' "
    "}}, NULL, STRUCT({{ "
    "parts|join(', ') }}))\n" TV_L "FROM UNNEST(GENERATE_ARRAY(0, _tv_n - 1)) AS i\n" TV_L
    "{{ joins|join(' ') }}\n" TV_L "ORDER BY i))\n" TV_L
    "FROM (SELECT {{ named|join(', ') }}, NULLIF(GREATEST({{ "
    "lengths|join(', ') }}), -1) AS _tv_n FROM (SELECT {{ bound|join(', ') }})))\n"
    "            ";

// The arrays go to ZIP_MERGE in argument order. The text writes no positions and no NULL tests of
// its own, as the other three dialects' texts do, and each array is named once.
constexpr const char* kArrayMergeDataFusion =
    "\n" TV_L "ZIP_MERGE({%- for array in gie(p('expressions')) -%}\n" TV_L
    "    {% if gto(array).is_array() %}{{ jterm(array) }}{% endif %}\n" TV_L
    "    {%- if not loop.last -%}, {% endif -%}\n" TV_L "{%- endfor -%})\n"
    "            ";
#undef TV_L

// One diagram for both functions linked to ARRAY_MERGE_OP: without the VIA part the call is the
// merge by position (ARRAY_MERGE_FN), with it the merge on shared fields (ARRAY_MERGE_JOIN_FN).
constexpr const char* kArrayMergeRailroad = R"T(
Diagram(
  Sequence(
    Terminal("ARRAY_MERGE"),
    Terminal("("),
    NonTerminal("array_of_rows"),
    Terminal(","),
    OneOrMore(NonTerminal("array_of_rows"), Terminal(",")),
    Choice(0, Skip(),
      Sequence(
        Terminal("VIA"),
        NonTerminal("field"),
        Terminal(","),
        OneOrMore(NonTerminal("field"), Terminal(",")),
      )
    ),
    Terminal(")"),
  )
))T";

// The lengths differ on purpose of the result: two rows against one, so the example shows the
// padding. Both ARRAY_MERGE records use the call together with the two strings below.
constexpr const char* kArrayMergeCall =
    "ARRAY_MERGE(ARRAY[ROW(1 AS col1, 'a' AS col2), ROW(2 AS col1, 'b' AS col2)], "
    "ARRAY[ROW(1E0 AS col3, TRUE AS col4)])";
// The padded fields are written as typed NULLs, so the equivalent has the same field types as the
// merge, DOUBLE for col3 and BOOLEAN for col4.
constexpr const char* kArrayMergeEquivalent =
    "ARRAY[ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4), ROW(2 AS col1, 'b' AS col2, "
    "NULL::DOUBLE as col3, NULL::BOOLEAN as col4)]";
// The second entry is a row with two NULL fields and not a NULL row: the second array has ended
// there, which is a different case from holding a NULL element at that position.
constexpr const char* kArrayMergeResult =
    "[{col1: 1, col2: a, col3: 1.0, col4: true}, {col1: 2, col2: b, col3: NULL, col4: NULL}]";

// Used for the error texts only. The explicit std::string lets the name be joined to the
// surrounding literals with +.
std::string dialect_name(const sqlg::SqlgBuild& b) {
  return std::string(shared::member_name(b.ctx->base_language));
}

} // namespace

// Builds the syntax-tree form of MERGE. Every argument is compiled first, then the dialect
// decides: DuckDB and DataFusion pass whole rows to a function of the engine, while Trino and
// BigQuery take the rows apart into fields and cast the new row to the inferred type. With more
// than one row, each form is wrapped in the NULL test.
sqlg::SqlglotNode _sqlg_merge_fn(const sqlg::SqlgBuild& b) {
  const auto expressions = b.inner_exprs(b.p("expressions"));
  NodeList rows;
  rows.reserve(expressions->size());
  for (const auto& expr : *expressions)
    rows.push_back(b.recurse(expr));
  // This has to come before the switch, which takes rows.front() and builds the NULL test from at
  // least one row. Only an empty list is refused here; a single row goes through.
  if (rows.empty())
    b.raise_user_exception("MERGE-FN-EMPTY",
                           "MERGE_FN() requires at least one row expression when defining " +
                               b.defining_feature_label() + ".");
  // A NULL row among the rows makes the merge NULL (see the templates).
  const auto unless_a_row_is_null = [&rows](sqlg::SqlglotNode merged) {
    // The lambda reads rows by reference when it is called, after its argument has been built. The
    // callers therefore pass NodeList(rows), a copy of the list, and do not move rows away: a
    // moved list would leave no tests to build. Each test gets its own copy of the row's tree, as
    // the row itself is also used in the merged value.
    NodeList tests;
    for (const auto& row : rows)
      tests.push_back(sqltree::is_null(row->copy()));
    // A single test stands alone and needs no OR around it. This happens on Trino and BigQuery
    // only, as the other two dialects return a single row before they come here.
    return sqltree::if_(tests.size() == 1 ? tests.front() : sqltree::or_(std::move(tests), false),
                        sqltree::null(), std::move(merged));
  };
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    // The merge of one row is that row, and a NULL row stays NULL by itself, so neither the call
    // nor the test is needed.
    return rows.size() == 1
               ? rows.front()
               : unless_a_row_is_null(sqlg::sqlg_func("struct_concat", NodeList(rows)));
  case LanguageEnum::DATAFUSION:
    return rows.size() == 1 ? rows.front()
                            : unless_a_row_is_null(sqlg::sqlg_func("struct_merge", NodeList(rows)));
  case LanguageEnum::TRINO:
  case LanguageEnum::BIGQUERY: {
    // The two dialects share the loop and differ in how a field is read: by number on Trino, by
    // name on BigQuery.
    const bool trino = b.ctx->base_language == LanguageEnum::TRINO;
    NodeList fields;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The type is held in a local for the whole inner loop, because the loop walks by reference
      // over the fields that belong to it. Index i is valid for both lists, since rows got exactly
      // one entry per expression.
      const auto type = b.gto((*expressions)[i]);
      // The count starts again for every row and is raised before its use, so it runs from 1. Rows
      // of two and one fields give [1], [2] on the first and [1] on the second. The offset of 1
      // tells the library that the number is already 1-based; without it the subscript would be
      // taken as 0-based and shifted.
      std::size_t position = 0;
      for (const auto& field : type->get_row_inner_type()) {
        ++position;
        // The position of a field in a row is 1-based on Trino, whatever the row is written as.
        if (trino)
          fields.push_back(sqltree::make(
              Kind::Bracket,
              {{"this", rows[i]},
               {"expressions", NodeList{sqltree::literal_number(std::to_string(position))}},
               {"offset", std::int64_t{1}}}));
        else
          fields.push_back(sqltree::make(
              Kind::Dot,
              {{"this", rows[i]},
               {"expression", sqlg::_row_field_identifier(field.name, b.ctx->base_language)}}));
      }
    }
    // Here the fields are one flat list in argument order, the order in which the inferred type
    // names them.
    auto merged = trino ? sqlg::sqlg_func("ROW", std::move(fields))
                        : sqltree::make(Kind::Struct, {{"expressions", std::move(fields)}});
    // The cast gives the fields their names and types, which a row built from single values does
    // not carry over reliably. It lies inside the NULL test, so a NULL row yields NULL and not a
    // row of NULL fields.
    return unless_a_row_is_null(sqltree::cast(std::move(merged), _sqlg_row_result_type(b)));
  }
  default:
    // The function has no return after this call, so it relies on the call throwing.
    b.raise_user_exception("MERGE-FN-NOT-SUPPORTED-DIALECT",
                           "MERGE_FN() is not available for SQL dialect " + dialect_name(b) +
                               " when defining " + b.defining_feature_label() + ".");
  }
}

// Builds the syntax-tree form of ARRAY_MERGE in one of three ways: a zip_merge call on DataFusion,
// SQL text with numbered placeholders on BigQuery, and on DuckDB and Trino a transform over the
// positions 1 to the greatest length. In each of them an argument that is not an array adds no
// fields.
sqlg::SqlglotNode _sqlg_array_merge_fn(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx->base_language;
  const auto expressions = b.inner_exprs(b.p("expressions"));
  // One type per expression at the same index. The loops below skip arguments but go on using that
  // index for both lists.
  std::vector<sqlg::TypePtr> types;
  types.reserve(expressions->size());
  for (const auto& expr : *expressions)
    types.push_back(b.gto(expr));
  // Shared by the branches below. Each of them calls it before using a list that would be empty,
  // and counts on it to throw, as the code after the call reads that list.
  const auto no_arrays = [&b]() {
    b.raise_user_exception(
        "ARRAY-MERGE-FN-NO-ARRAYS",
        "ARRAY_MERGE_FN() requires at least one array-of-rows argument when defining " +
            b.defining_feature_label() + ".");
  };
  // Arguments that are not arrays are dropped before the call, so zip_merge gets only arrays, in
  // their original order. The cast then fixes the field names and types of the result.
  if (language == LanguageEnum::DATAFUSION) {
    NodeList arrays;
    for (std::size_t i = 0; i < types.size(); ++i)
      if (types[i]->is_array())
        arrays.push_back(b.recurse((*expressions)[i]));
    if (arrays.empty())
      no_arrays();
    return sqltree::cast(sqlg::sqlg_func("zip_merge", std::move(arrays)), _sqlg_row_result_type(b));
  }
  if (language == LanguageEnum::BIGQUERY) {
    // The template's form: the merged row of each position up to the greatest length, NULL where
    // an element within its array is NULL, the fields of a shorter array NULL past its end; each
    // argument is named once, in a one-row subquery.
    const auto name = [&](const std::string& field) {
      // The name is turned into BigQuery text here because it is spliced into a string and not
      // attached to a tree; going through the identifier node leaves any quoting to the generator.
      return sqltree::generate(*sqlg::_row_field_identifier(field, language), "bigquery");
    };
    // Only args carries compiled expressions. The six strings grow beside it and refer to its
    // entries by number, so an argument's pieces all have to be added in the same pass.
    NodeList args;
    std::string bound, named, lengths, tests, parts, joins;
    for (std::size_t k = 0; k < types.size(); ++k) {
      // The 0 keeps the argument in the greatest length without a bound column. It also means the
      // greatest cannot be -1: a NULL array beside such an argument gives lengths -1 and 0, so
      // _tv_n is 0 and the result is an empty array, not NULL.
      if (!types[k]->is_array()) {
        lengths += std::string(lengths.empty() ? "" : ", ") + "0";
        continue;
      }
      // The push comes first because both numbers are taken from the new size. For the arguments
      // array, non-array, array, the two arrays become _TV_P1 AS _tv_a0 and _TV_P2 AS _tv_a1:
      // placeholders count from 1, columns from 0, and the skipped argument uses up no number.
      args.push_back(b.recurse((*expressions)[k]));
      const std::string column = "_tv_a" + std::to_string(args.size() - 1);
      bound += std::string(bound.empty() ? "" : ", ") + "_TV_P" + std::to_string(args.size()) +
               " AS " + column;
      // The comma trails here, unlike in the other lists, because _tv_n always follows these
      // columns in the same SELECT.
      named += column + ", ";
      lengths +=
          std::string(lengths.empty() ? "" : ", ") + "COALESCE(ARRAY_LENGTH(" + column + "), -1)";
      // An array whose elements are not rows has been bound and counted in the length by now, but
      // it has no fields to add and needs no join.
      if (!types[k]->is_array_of_rows())
        continue;
      const std::string n = std::to_string(args.size() - 1);
      const std::string a = "a" + n, e = "e" + n, o = "o" + n;
      // The offset tells the two kinds of NULL apart. At a position within the array the join
      // finds an offset, so a NULL element there is a real one; past the end the offset is NULL
      // too, the test is false and the merged row is kept.
      tests += std::string(tests.empty() ? "" : " OR ") + "(" + a + "." + o + " IS NOT NULL AND " +
               a + "." + e + " IS NULL)";
      // Each value is given its name with AS, since this form has no cast at the end that could
      // name the fields of the struct.
      for (const auto& field : types[k]->get_array_inner_type()->get_row_inner_type())
        parts += std::string(parts.empty() ? "" : ", ") + a + "." + e + "." + name(field.name) +
                 " AS " + name(field.name);
      // A LEFT JOIN keeps the positions this array does not reach, with its columns NULL; an inner
      // join would cut the result to the shortest array. Offsets count from 0, as the positions i
      // do.
      joins += " LEFT JOIN (SELECT e AS " + e + ", o AS " + o + " FROM UNNEST(" + column +
               ") AS e WITH OFFSET AS o) AS " + a + " ON i = " + a + "." + o;
    }
    if (args.empty())
      no_arrays();
    // Three levels are needed: the innermost binds the arrays, the next computes _tv_n from those
    // names, which a SELECT list could not do beside their definition, and the outer one builds
    // the rows. For lengths 2 and 1, _tv_n is 2 and i takes 0 and 1. Without ORDER BY i the order
    // of the rows would not be fixed, and without the FALSE the IF would have no condition when no
    // array holds rows.
    return sql::_sqlg_bigquery_nodes(
        "(SELECT IF(_tv_n IS NULL, NULL, ARRAY(SELECT IF(" + (tests.empty() ? "FALSE" : tests) +
            ", NULL, STRUCT(" + parts + ")) FROM UNNEST(GENERATE_ARRAY(0, _tv_n - 1)) AS i" +
            joins + " ORDER BY i)) FROM (SELECT " + named + "NULLIF(GREATEST(" + lengths +
            "), -1) AS _tv_n FROM (SELECT " + bound + ")))",
        args);
  }
  // DataFusion and BigQuery have returned by now, so from here on the code only has to tell DuckDB
  // from Trino.
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO)
    b.raise_user_exception("ARRAY-MERGE-FN-NOT-SUPPORTED-DIALECT",
                           "ARRAY_MERGE_FN() is not available for SQL dialect " + dialect_name(b) +
                               " when defining " + b.defining_feature_label() + ".");

  // An argument that is not an array gets a literal 0 and is not skipped, so lengths[idx] below is
  // the length of argument idx.
  NodeList lengths;
  for (std::size_t i = 0; i < types.size(); ++i)
    lengths.push_back(types[i]->is_array() ? sql::_sqlg_array_len(b, b.recurse((*expressions)[i]))
                                           : sqltree::literal_number("0"));
  if (lengths.empty())
    no_arrays();
  // With one argument its length is already the greatest. With more, ignore_nulls asks that a NULL
  // array's length be passed over: lengths 2 and NULL should give 2, not NULL.
  sqlg::SqlglotNode greatest = lengths.front();
  if (lengths.size() > 1)
    greatest = sqltree::make(Kind::Greatest,
                             {{"this", lengths.front()},
                              {"expressions", NodeList(lengths.begin() + 1, lengths.end())},
                              {"ignore_nulls", true}});
  // A function and not a shared node, so each use of the lambda's variable gets an identifier of
  // its own. The name has to be the same in the body and in the parameter list of the Lambda.
  const auto i = [] { return sqltree::to_identifier("i"); };
  // fields is flat over all the arrays, while null_elements gets one test per array of rows.
  NodeList fields, null_elements;
  for (std::size_t idx = 0; idx < types.size(); ++idx) {
    // Other arrays have still counted in the greatest length above, so they can lengthen the
    // result without adding a field.
    if (!types[idx]->is_array_of_rows())
      continue;
    // The argument is compiled again here, apart from the tree used for its length. The element is
    // the base of the NULL test and of every field read from this array.
    const auto element = sql::_sqlg_array_element_at(b, b.recurse((*expressions)[idx]), i());
    // A NULL element within its array makes the merged row NULL; past the array's end the
    // element is missing, and its fields are NULL in the merged row.
    null_elements.push_back(sqltree::paren(
        sqltree::and_({sqltree::lte(i(), lengths[idx]->copy()), sqltree::is_null(element->copy())},
                      false),
        false));
    // The row type is held by the loop itself, so it stays alive while its fields are walked by
    // reference.
    for (const sqlg::TypePtr row = types[idx]->get_array_inner_type();
         const auto& field : row->get_row_inner_type()) {
      auto value = sql::_sqlg_row_field(b, element, field.name);
      // Past the end of a shorter array the element is NULL; Trino reads no field of it.
      if (language == LanguageEnum::TRINO)
        value = sqltree::make(
            Kind::If,
            {{"this", sqltree::make(Kind::Is, {{"this", element->copy()},
                                               {"expression", sqltree::make(Kind::Null)}})},
             {"true", sqltree::make(Kind::Null)},
             {"false", value}});
      // The fields are appended argument after argument, in type order. The row is positional, so
      // this order alone decides which name the final cast gives to which value.
      fields.push_back(std::move(value));
    }
  }
  // Reached when there were arguments but none of them gave a field, for example only arrays of
  // scalars. It also ensures that null_elements is not empty below, since a field is only added
  // after its array's test.
  if (fields.empty())
    no_arrays();
  // One NULL element at this position is enough to make the whole merged row NULL, whatever the
  // other arrays hold there.
  auto row =
      sqltree::if_(null_elements.size() == 1 ? null_elements.front()
                                             : sqltree::or_(std::move(null_elements), false),
                   sqltree::null(),
                   language == LanguageEnum::DUCKDB ? sqlg::sqlg_func("row", std::move(fields))
                                                    : sql::_sqlg_positional_row(fields));
  // The sequence of positions is the list that is transformed, and not one of the arrays: each
  // array is read by position inside the body, so the longest one sets the length wherever it
  // stands among the arguments.
  auto transform = sqltree::make(
      Kind::Transform,
      {{"this", sql::_sqlg_positions_to(b, greatest)},
       {"expression",
        sqltree::make(Kind::Lambda, {{"this", std::move(row)}, {"expressions", NodeList{i()}}})}});
  // The rows were built from bare values, so the cast to the array's inferred type is what names
  // their fields.
  return sqltree::cast(std::move(transform), _sqlg_row_result_type(b));
}

// Describes MERGE as an author writes it. merge_function() holds the SQL side and points here by
// the name MERGE_OP, so the two names have to stay equal.
OperatorConfig merge_operator() {
  return OperatorConfig{
      .name = "MERGE_OP",
      .display_name = "MERGE",
      .category = FunctionCategoryEnum::ROW,
      .doc = OperatorDoc::create({
          .description = "Merges multiple row structures into a single row with combined fields",
          .text_diagram = "MERGE(row, row, ...)",
          .railroad_diagram = generate_unbounded_railroad("MERGE", "row"),
          .notes = "\n"
                   "- Requires at least 2 rows to merge\n"
                   "- All field names must be unique across all rows\n"
                   "- Fields are combined in order from left to right\n"
                   "- Throws error if duplicate field names exist\n",
      }),
      .examples = Value::list({
          dm::example(kMergeCall, kMergeEquivalent, row_out(kMergeResult),
                      "Merge two rows with different fields"),
          dm::example("MERGE(ROW(1 AS col1, 'a' AS col2), ROW(1E0 AS col3, TRUE AS col4), ROW(1 "
                      "AS col5))",
                      "ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4, 1 AS col5)",
                      row_out("{col1: 1, col2: a, col3: 1.0, col4: true, col5: 1}"),
                      "Merge three rows"),
      }),
  };
}

// The position name expressions is used as a key in several places: the templates,
// _sqlg_merge_fn(), the formatter and argument_writes all look the argument up by it, so a rename
// has to reach them all. An array strategy is enough, as all rows arrive in that one variadic
// position.
FunctionConfig merge_function() {
  // The writes follow from the emitted SQL. On DuckDB and DataFusion a row is written once in the
  // NULL test and once in the call, which gives 2. On Trino and BigQuery it is written once in the
  // test and once per field, so a row of two fields gives 3 and a wider one more.
  return FunctionConfig{
      .name = "MERGE_FN",
      .category = FunctionCategoryEnum::ROW,
      .templates = {{LanguageEnum::DUCKDB, kMergeDuckDb},
                    {LanguageEnum::TRINO, kMergeTrino},
                    {LanguageEnum::BIGQUERY, kMergeBigQuery},
                    {LanguageEnum::DATAFUSION, kMergeDataFusion}},
      .positions = std::vector<std::string>{"expressions"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_merge_fn", _sqlg_merge_fn),
      .formatting_function = format::format_variadic_op("MERGE", "expressions"),
      .has_operator_form = true,
      .linked_operators = {"MERGE_OP"},
      .doc = FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE}}),
      .examples = Value::list({dm::example(kMergeCall, kMergeEquivalent, row_out(kMergeResult),
                                           "Merge two row values into one row of fields")}),
      // Each row is tested for NULL; Trino and BigQuery then read each field from its row.
      .argument_writes = {{.param = "expressions",
                           .times = 3,
                           .languages = {shared::LanguageEnum::TRINO,
                                         shared::LanguageEnum::BIGQUERY}},
                          {.param = "expressions", .times = 2}},
  };
}

// The join part belongs to the description because ARRAY_MERGE_JOIN_FN links to this operator as
// well as ARRAY_MERGE_FN; a change to either function's behaviour has to be reflected in these
// notes.
OperatorConfig array_merge_operator() {
  // The second example merges lengths 2, 1 and 1: its second row takes col1 and col2 from the
  // first array, and col3, col4 and col5 are NULL.
  return OperatorConfig{
      .name = "ARRAY_MERGE_OP",
      .display_name = "ARRAY_MERGE",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .doc = OperatorDoc::create({
          .description = "Merges multiple arrays of rows element-wise into a single array of "
                         "combined rows, with optional join on common fields.",
          .display_order = 700,
          .text_diagram = "ARRAY_MERGE(array_of_rows [, array_of_rows ...] [ JOIN ON field [, "
                          "field ...] ])",
          .railroad_diagram = kArrayMergeRailroad,
          .notes = "\n"
                   "- Requires at least 2 arrays of rows to merge\n"
                   "- Merges rows element-wise by position (first with first, second with "
                   "second, etc.)\n"
                   "- If arrays have different lengths, shorter arrays are padded with NULL "
                   "values\n"
                   "- A NULL array is read as an empty one: its fields are NULL in every row\n"
                   "- All field names must be unique across all rows\n"
                   "- Result array length equals the longest input array\n"
                   "- Optional JOIN ON clause merges rows by joining on one or many common "
                   "fields\n",
      }),
      .examples = Value::list({
          dm::example(kArrayMergeCall, kArrayMergeEquivalent, array_row_out(kArrayMergeResult),
                      "Merge two arrays, second array is shorter and padded with NULLs"),
          dm::example(
              "ARRAY_MERGE(ARRAY[ROW(1 AS col1, 'a' AS col2), ROW(2 AS col1, 'b' AS col2)], "
              "ARRAY[ROW(1E0 AS col3, TRUE AS col4)], ARRAY[ROW(1 AS col5)])",
              "ARRAY[ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4, 1 AS col5), ROW(2 AS "
              "col1, 'b' AS col2, NULL::DOUBLE as col3, NULL::BOOLEAN as col4, NULL::BIGINT as "
              "col5)]",
              array_row_out("[{col1: 1, col2: a, col3: 1.0, col4: true, col5: 1}, {col1: 2, col2: "
                            "b, col3: NULL, col4: NULL, col5: NULL}]"),
              "Merge three arrays with different lengths"),
      }),
  };
}

// Holds the merge by position only; a call that names shared fields is the separate
// ARRAY_MERGE_JOIN_FN. The templates and the builder express the same result in two ways, so a
// change to how NULL arrays, NULL elements or short arrays are treated has to be made in both.
FunctionConfig array_merge_function() {
  // In the DuckDB text an array of rows with n fields is written 3 + n times: once for the
  // greatest length, twice in the NULL test and once per field, so four fields give 7. The Trino
  // text reads the array twice per field, 3 + 2n, so three fields give 9. BigQuery binds each
  // array once and DataFusion passes it once, hence no entries for them.
  return FunctionConfig{
      .name = "ARRAY_MERGE_FN",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::DUCKDB, kArrayMergeDuckDb},
                    {LanguageEnum::TRINO, kArrayMergeTrino},
                    {LanguageEnum::BIGQUERY, kArrayMergeBigQuery},
                    {LanguageEnum::DATAFUSION, kArrayMergeDataFusion}},
      .positions = std::vector<std::string>{"expressions"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_merge_fn", _sqlg_array_merge_fn),
      .formatting_function = format::format_variadic_op("ARRAY_MERGE", "expressions"),
      .has_operator_form = true,
      .linked_operators = {"ARRAY_MERGE_OP"},
      .doc = FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE}}),
      .examples = Value::list(
          {dm::example(kArrayMergeCall, kArrayMergeEquivalent, array_row_out(kArrayMergeResult),
                       "Element-wise merge; shorter arrays are NULL-padded")}),
      // Each array's length, and its element at each position: tested for NULL and read for
      // each field (on Trino each field tests the element again).
      .argument_writes =
          {{.param = "expressions", .times = 7, .languages = {shared::LanguageEnum::DUCKDB}},
           {.param = "expressions", .times = 9, .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// Has no syntax-tree builder, in line with its empty template. The three strategies match the
// three positions by index, and only expressions is variadic. In the example the shared field num
// appears once in each merged row, where the merge by position requires all field names to be
// unique.
FunctionConfig array_merge_join_function() {
  return FunctionConfig{
      .name = "ARRAY_MERGE_JOIN_FN",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      // Present without text: the merge join rewrite and its stage compile these calls, and one
      // that reaches an emitter unrewritten has no SQL to produce.
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"expressions", "joined", "on"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .formatting_function = format::format_array_merge_join_fn(),
      .has_operator_form = true,
      .linked_operators = {"ARRAY_MERGE_OP"},
      .doc = FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE}}),
      .examples = Value::list({dm::example(
          "ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], "
          "ARRAY[ROW(1 AS num, TRUE AS num_is_odd), ROW(2 AS num, FALSE AS num_is_odd)] VIA num)",
          "ARRAY[ROW(1 AS num, 'A' AS letter, TRUE AS num_is_odd), ROW(2 AS num, 'B' AS letter, "
          "FALSE AS num_is_odd)]",
          array_row_out("[{num: 1, letter: A, num_is_odd: true}, {num: 2, letter: B, "
                        "num_is_odd: false}]"),
          "Merge on a shared field name (VIA) instead of by position")}),
      .skipif = {"exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility"},
  };
}

} // namespace tarnvale::translator::functions::quelm
