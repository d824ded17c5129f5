// ARRAY_HISTOGRAM, ARRAY_ENUMERATE, ARRAY_ENUMERATE_FLATTEN, ARRAY_ROTATE, FLATTEN, COMBINATIONS,
// PERMUTATIONS and NGRAMS.
#include <string>

#include "components/translator/functions/sql/array.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql::array {

namespace dm = tarnvale::datamodel;
using comparison::detail::Examples;
using dm::DocParam;
using dm::DocReturn;
using dm::FunctionConfig;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using DT = shared::DataTypeEnum;

namespace {

// ordered_then_lists and the signatures of ARRAY_ROTATE both go through this shorthand, so an
// element type maps to its array type in the same way in both.
DT list_of(DT t) {
  return shared::type_to_typelist(t);
}

// The array types of the "partial_ordering" members, then the "list" members not met yet, each
// key followed by `tail`.
Signatures ordered_then_lists(const std::vector<DT>& tail) {
  // The order of the result is the order of insertion: array types derived from "partial_ordering"
  // first, then what "list" adds. A caller that passes an empty tail gets keys of one type, while
  // NGRAMS passes BIGINT and gets keys of two, the array and then n.
  Signatures out;
  // Holds the array types already given a key. The two subsets can name the same array type, once
  // by way of its element and once directly, and without this record it would get two signatures.
  std::vector<DT> seen;
  // The lambda works on out, seen and tail by reference, so both loops below share one record of
  // what has been added. It takes an array type, not an element type: the first loop has to
  // convert before calling it, the second does not.
  auto add = [&](DT array) {
    // A type met before is dropped without a word, so its first position in the order is the one
    // that stays.
    if (std::find(seen.begin(), seen.end(), array) != seen.end())
      return;
    seen.push_back(array);
    // The key starts as the array type alone, and the tail is copied behind it, since the same
    // tail serves each later key too. With a tail of BIGINT, an array type A gives the key A,
    // BIGINT, in the order of the function's positions.
    dm::FunctionSignature key{array};
    key.insert(key.end(), tail.begin(), tail.end());
    // The key is moved out here, so nothing may read it after this line. The empty dict beside it
    // is the same value the other signatures of these functions carry.
    out.emplace_back(std::move(key), value::Value::dict());
  };
  // This loop has to run before the one over "list": the ordered element types then lead the
  // signatures, and the later loop only fills in array types that have no key yet.
  for (DT t : shared::subset("partial_ordering"))
    add(list_of(t));
  for (DT l : shared::subset("list"))
    add(l);
  return out;
}

} // namespace

// Counts by building a map from value to count and turning its entries into sorted rows. For [1,
// 1, 2, 3] the map is 1 to 2, 2 to 1, 3 to 1, which gives the rows (1, 2), (2, 1), (3, 1). A map
// has no order to rely on, so the sort has to stay in each form.
FunctionConfig array_histogram_function() {
  // The DuckDB template chooses its form while it is rendered, from the element type: arrays of
  // floats go to _duckdb_float_histogram, others to LIST_HISTOGRAM. In the second form an empty
  // array unnests to no rows, and ARRAY_AGG of no rows is NULL, which is the result the Trino form
  // reaches by its test on the cardinality. That test is also why Trino's SQL holds the array
  // twice, as argument_writes declares.
  return FunctionConfig{
      .name = "ARRAY_HISTOGRAM",
      .category = FunctionCategoryEnum::ARRAY__AGGREGATION_AND_STATISTICS,
      .templates =
          // Trino's histogram of an array of no value but NULL (or of none) is an empty map:
          // DuckDB answers NULL. Each value stands in one row only, so the rows sort by value.
      {{LanguageEnum::TRINO,
        "IF(cardinality(MAP_ENTRIES(array_histogram({{ jterm(p('array')) }}))) = 0, NULL, "
        "array_sort(CAST(MAP_ENTRIES(array_histogram({{ jterm(p('array')) }})) AS {{ "
        "gt(identifier) }})))"},
       {LanguageEnum::DUCKDB,
        "{% set _tv_ft = gto(p('array')) %}{% if _tv_ft.is_array() and "
        "_tv_ft.get_array_inner_type().is_xxxfloat() %}" +
            _duckdb_float_histogram("{{ jterm(p('array')) }}", "_tv_lp_") +
            "{% else %}(SELECT ARRAY_AGG(struct_pack(value := t.m.key, count := t.m.value) "
            "ORDER BY t.m.key) FROM UNNEST(MAP_ENTRIES(LIST_HISTOGRAM({{ jterm(p('array')) "
            "}}))) as t(m)){% endif %}"},
       {LanguageEnum::BIGQUERY, _bigquery_float_template(kBigQueryArrayHistogram, {"array"})}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_histogram", _sqlg_array_histogram),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc = array_doc(
          "Returns a frequency histogram of values in an array as an array of value-count pairs.",
          600, {DocParam("array", "ARRAY<T>", "The array to create histogram from")},
          DocReturn("ARRAY<ROW(value: T, count: BIGINT)>",
                    "Array of value-count pairs sorted by value"),
          "- Counts frequency of each distinct value in the array\n"
          "- Returns array of ROW structures with value and count fields\n"
          "- Results are sorted by value in ascending order\n"
          "- NULL values are counted separately\n"
          "- Empty input may yield NULL or an empty array depending on the execution target\n"
          "- Useful for analyzing value distributions"),
      .examples = Examples()
                      .label("Value counts")
                      .ex("ARRAY_HISTOGRAM(ARRAY[1, 1, 2, 3])",
                          "ARRAY[ROW(1 AS value, 2 AS count), ROW(2 AS value, 1 AS count), ROW(3 "
                          "AS value, 1 AS count)]",
                          "[{value: 1, count: 2}, {value: 2, count: 1}, {value: 3, count: 1}]",
                          "Distinct values with counts, sorted by value", DT::ARRAYROW)
                      .label("Edge cases")
                      .ex("ARRAY_HISTOGRAM(ARRAY[]::BIGINT[])",
                          "NULL::ARRAY(ROW(value BIGINT, count BIGINT))", "NULL",
                          "Empty array \u2192 NULL on DuckDB", DT::ARRAYROW)
                      .done(),
      .argument_writes = {{.param = "array",
                           .times = 2,
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// Trino's SQL walks the positions and looks each element up. The test for an empty array has to
// come first, because Trino's SEQUENCE(1, 0) counts down and gives 1 and 0, which would make two
// rows out of nothing. A NULL array passes the test as unknown, and SEQUENCE and TRANSFORM then
// carry the NULL through.
FunctionConfig array_enumerate_function() {
  // DuckDB's two-parameter lambda supplies the 1-based position itself, so no sequence is needed
  // there. In Trino's form ROW(...) yields fields without names, and the outer CAST is what gives
  // them the names of the declared type. The array stands three times in that text: twice under
  // CARDINALITY and once under element_at. The two languages of the denylist are the ones without
  // a template here, so adding one means changing both lists.
  return FunctionConfig{
      .name = "ARRAY_ENUMERATE",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      .templates =
          {{LanguageEnum::DUCKDB,
            "CAST(list_transform({{ jterm(p('array')) }}, (_tv_lp_x, _tv_lp_i) -> "
            "struct_pack(index := "
            "CAST(_tv_lp_i AS BIGINT), value := _tv_lp_x)) AS {{ gt(identifier) }})"},
           // Trino is offered the function: the form of its syntax tree, so that the
           // template emitter has SQL for it too.
           {LanguageEnum::TRINO,
            "CAST(IF(CARDINALITY({{ jterm(p('array')) }}) = 0, ARRAY[], "
            "TRANSFORM(SEQUENCE(1, CARDINALITY({{ jterm(p('array')) }})), _tv_lp_i -> "
            "ROW(CAST(_tv_lp_i AS BIGINT), element_at({{ jterm(p('array')) }}, _tv_lp_i)))) AS {{ "
            "gt(identifier) }})"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_enumerate", _sqlg_array_enumerate),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION"},
      .doc =
          array_doc("Returns an array of rows pairing each 1-based position with the corresponding "
                    "element.",
                    265, {DocParam("array", "ARRAY<T>", "Input array")},
                    DocReturn("ARRAY<ROW(index BIGINT, value T)>", "Array of index/value rows"),
                    "- Index positions start at 1 for the first element\n"
                    "- Preserves element order from the input array\n"
                    "- Output rows use field names `index` and `value`"),
      .examples = Examples()
                      .ex("ARRAY_ENUMERATE(ARRAY[10, 20, 30])",
                          "ARRAY[ROW(1 AS index, 10 AS value), ROW(2 AS index, 20 AS value), "
                          "ROW(3 AS index, 30 AS value)]",
                          "[{index: 1, value: 10}, {index: 2, value: 20}, {index: 3, value: 30}]",
                          "Pairs index with value", DT::ARRAYROW)
                      .done(),
      .argument_writes = {{.param = "array",
                           .times = 3,
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// Works like ARRAY_ENUMERATE, but a loop in the template writes out the fields of the inner row at
// rendering time, so the element type has to be known as an array of rows by then. For a row of
// val and lbl, DuckDB's text becomes struct_pack(index := ..., val := _tv_lp_x.val, lbl :=
// _tv_lp_x.lbl).
FunctionConfig array_enumerate_flatten_function() {
  // The comma is written at the head of each loop turn, after the index, so the list of fields
  // needs no special case for its first or last member. Field names are put in lower case and
  // through wi_clean on both sides of the assignment, which keeps the name read and the name
  // written alike. Trino's text reads the array twice for its length and once more for each field,
  // so a row of two fields gives four readings.
  return FunctionConfig{
      .name = "ARRAY_ENUMERATE_FLATTEN",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      .templates =
          {{LanguageEnum::DUCKDB,
            "CAST(list_transform({{ jterm(p('array')) }}, (_tv_lp_x, _tv_lp_i) -> "
            "struct_pack(index := "
            "CAST(_tv_lp_i AS BIGINT){%- for field in "
            "gto(p('array')).get_array_inner_type().get_row_inner_type() -%}, {{ "
            "wi_clean(field.name|lower) }} := _tv_lp_x.{{ wi_clean(field.name|lower) }}{%- endfor "
            "-%})) "
            "AS {{ gt(identifier) }})"},
           {LanguageEnum::TRINO,
            "CAST(IF(CARDINALITY({{ jterm(p('array')) }}) = 0, ARRAY[], "
            "TRANSFORM(SEQUENCE(1, CARDINALITY({{ jterm(p('array')) }})), _tv_lp_i -> "
            "ROW(CAST(_tv_lp_i AS BIGINT){%- for field in "
            "gto(p('array')).get_array_inner_type().get_row_inner_type() -%}, "
            "element_at({{ jterm(p('array')) }}, _tv_lp_i).{{ wi_clean(field.name|lower) }}"
            "{%- endfor -%}))) AS {{ gt(identifier) }})"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder =
          sqlg::sqlglot_builder("_sqlg_array_enumerate_flatten", _sqlg_array_enumerate_flatten),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION"},
      .doc = array_doc("Returns an array of rows pairing each 1-based position with the "
                       "flattened fields of the corresponding row element.",
                       266, {DocParam("array", "ARRAY<ROW<...>>", "Input array of rows")},
                       DocReturn("ARRAY<ROW(index BIGINT, ...fields)>",
                                 "Array of rows with index prepended and inner row fields "
                                 "flattened"),
                       "- Index positions start at 1 for the first element\n"
                       "- Preserves element order from the input array\n"
                       "- The input must be an array of rows; use `ARRAY_ENUMERATE()` for "
                       "non-row arrays\n"
                       "- Output rows contain `index` followed by each field of the original "
                       "row, in order"),
      .examples = Examples()
                      .ex("ARRAY_ENUMERATE_FLATTEN(ARRAY[ROW(10 AS val, 'a' AS lbl), ROW(20 AS "
                          "val, 'b' AS lbl)])",
                          "ARRAY[ROW(1 AS index, 10 AS val, 'a' AS lbl), ROW(2 AS index, 20 AS "
                          "val, 'b' AS lbl)]",
                          "[{index: 1, val: 10, lbl: a}, {index: 2, val: 20, lbl: b}]",
                          "Prepends 1-based index and flattens inner row fields", DT::ARRAYROW)
                      .done(),
      .argument_writes = {{.param = "array",
                           .times = 4,
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// Rotates by cutting the array after its first k elements and joining the two parts the other way
// round. Each argument is wrapped in a list of one element, so that list_transform can bind it to
// a name, and the closing [1] takes the single result out again. The SQL can then use the array
// and the amount many times while evaluating each expression once.
FunctionConfig array_rotate_function() {
  // The array and the amount are bound once to lambda parameters.
  const char* const a = "_tv_lp_a";
  // The template below also spells both parameter names by hand, in the lambda heads and in the
  // NULL test. Changing a name here without changing it there would leave len and k pointing at a
  // name that nothing binds.
  const char* const m = "_tv_lp_m";
  // Used in the test for an empty array, as the end of the first slice and three times inside k.
  // It is a piece of SQL text, not a number, so the length is worked out when the query runs.
  const std::string len = std::string("len(") + a + ")";
  // Brings any amount into the range 0 to len - 1. DuckDB's % keeps the sign of its left side, so
  // one modulo is not enough for a shift to the right: with a length of 4 and an amount of -1, -1
  // % 4 is -1, adding 4 gives 3, and the last modulo leaves 3. An amount of 5 gives 1, then 5,
  // then 1. The outer parentheses stop before the last % len, so text placed after k must bind no
  // tighter than %.
  const std::string k = "((" + std::string(m) + " % " + len + ") + " + len + ") % " + len;
  // With [1, 2, 3, 4] and an amount of 1, k is 1: the slice from 2 to 4 is followed by the slice
  // from 1 to 1, giving [2, 3, 4, 1]. With -1, k is 3 and the result is [4, 1, 2, 3]. When k is 0
  // the second slice runs from 1 to 0 and is empty, so the array comes back as it was. The order
  // of the CASE matters: NULL arguments are settled first, then the empty array, before k can take
  // a modulo by zero.
  return FunctionConfig{
      .name = "ARRAY_ROTATE",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      .templates = {{LanguageEnum::DUCKDB,
                     "CAST(list_transform([{{ jterm(p('array')) }}], _tv_lp_a -> "
                     "list_transform([{{ jterm(p('amount')) }}], _tv_lp_m -> CASE WHEN _tv_lp_a IS "
                     "NULL OR _tv_lp_m IS NULL THEN NULL WHEN " +
                         len + " = 0 THEN " + a + " ELSE list_concat(list_slice(" + a + ", " + k +
                         " + 1, " + len + "), list_slice(" + a + ", 1, " + k +
                         ")) END)[1])[1] AS {{ gt(identifier) }})"}},
      .positions = std::vector<std::string>{"array", "amount"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .signatures =
          signatures_over("scalar",
                          [](DT t) {
                            // The types follow the positions, array and then amount, with the
                            // result last. The result repeats the array type of the input, because
                            // rotation moves elements and never changes them.
                            return dm::FunctionSignature{list_of(t), DT::BIGINT, list_of(t)};
                          }),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_rotate", _sqlg_array_rotate),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION", "TRINO"},
      .doc = array_doc("Returns a new array whose elements are rotated circularly; positive "
                       "amounts shift left, negative amounts shift right.",
                       270,
                       {DocParam("array", "ARRAY<T>", "Input array"),
                        DocParam("amount", "BIGINT",
                                 "Rotation distance (left for positive, right for negative)")},
                       DocReturn("ARRAY<T>", "Rotated array with the same element type"),
                       "- Amount is applied modulo the array length (zero-length arrays are "
                       "unchanged)\n"
                       "- Uses integer rotation counts only"),
      .examples = Examples()
                      .ex("ARRAY_ROTATE(ARRAY[1, 2, 3, 4], 1)", "ARRAY[2, 3, 4, 1]", "[2, 3, 4, 1]",
                          "Rotate left by one", DT::ARRAYBIGINT)
                      .done(),
      .argument_writes = {{.param = "amount", .times = 2}, {.param = "array", .times = 11}},
  };
}

// The template of FLATTEN on BigQuery, as the syntax-tree emitter writes it.
constexpr const char* kBigQueryFlatten =
    "{%- set a = p('array') -%}"
    "{%- set f = local_features.get(a.get_value_str()) if a.is_identifier() else none -%}"
    "{%- set written_out = a.is_array() or (f is not none and f.function == 'ARRAY_CONSTRUCTOR') "
    "-%}"
    "{%- set arrays = gie(a) if written_out else [] -%}"
    "{%- if arrays|length == 0 -%}"
    "{{ raise_user_exception('FLATTEN-NOT-SUPPORTED-DIALECT', 'FLATTEN() is not available for SQL "
    "dialect BIGQUERY, which has no arrays of arrays.') }}"
    "{%- else -%}"
    "ARRAY_CONCAT({% for e in arrays %}COALESCE({{ jterm(e) }}, []){{ ', ' if not loop.last }}"
    "{% endfor %})"
    "{%- endif -%}";

// The BigQuery template decides at rendering time, from how the argument is written.
// ARRAY[ARRAY[1, 2], ARRAY[3]] becomes ARRAY_CONCAT over [1, 2] and [3], each inside COALESCE,
// since BigQuery's ARRAY_CONCAT gives NULL as soon as one argument is NULL. An argument that is
// not written out leaves the list of arrays empty and raises the user error, and so does an outer
// array written with no members.
FunctionConfig flatten_function() {
  // Zero writes for BigQuery is a statement about the whole argument: its SQL contains the inner
  // arrays one by one and never the outer expression. If the BigQuery template ever came to write
  // the outer array itself, that count would have to change with it.
  return FunctionConfig{
      .name = "FLATTEN",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      .templates = {{LanguageEnum::SQL, "FLATTEN({{ jterm(p('array')) }})"},
                    // BigQuery has no arrays of arrays: an array written out as its arrays
                    // (inline, or a feature that constructs it) is their concatenation, a NULL
                    // one adding nothing; any other is refused.
                    {LanguageEnum::BIGQUERY, kBigQueryFlatten}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_flatten_fn", _sqlg_flatten_fn),
      .aliases = std::vector<std::string>{"ARRAY_FLATTEN"},
      .doc = array_doc("Flattens a nested array structure into a single-level array.", 500,
                       {DocParam("array", "ARRAY<ARRAY<T>>", "Nested array to flatten one level")},
                       DocReturn("ARRAY<T>", "Single-level array of inner elements"),
                       "\n- Flattens one level of nesting\n"
                       "- Preserves element order\n"
                       "- Works with any array element type\n"
                       "- Empty nested arrays are removed from result\n"
                       "- Pass an array of arrays (for example `ARRAY[ARRAY[1, 2], ARRAY[3, 4]]`), "
                       "not multiple sibling arguments\n"),
      .examples =
          Examples()
              .ex("FLATTEN(ARRAY[ARRAY[1, 2, 3], ARRAY[4, 5, 6]])", "ARRAY[1, 2, 3, 4, 5, 6]",
                  "[1, 2, 3, 4, 5, 6]", "Flatten numeric arrays", DT::ARRAYBIGINT)
              .ex("FLATTEN(ARRAY[ARRAY['A', 'B'], ARRAY['C'], ARRAY['D', 'E']])",
                  "ARRAY['A', 'B', 'C', 'D', 'E']", "[A, B, C, D, E]", "Flatten string arrays",
                  DT::ARRAYVARCHAR)
              .ex("FLATTEN(ARRAY[ARRAY[]::BIGINT[], ARRAY[1, 2], ARRAY[]::BIGINT[]])",
                  "ARRAY[1, 2]", "[1, 2]", "Empty arrays ignored", DT::ARRAYBIGINT)
              .ex("FLATTEN(ARRAY[]::ARRAY(BIGINT)[])", "ARRAY[]::BIGINT[]", "[]",
                  "Empty input array", DT::ARRAYBIGINT)
              .done(),
      // BigQuery's SQL writes the inner arrays of an array written out, never the array of arrays,
      // which BigQuery cannot hold.
      .argument_writes = {{.param = "array", .times = 0, .languages = {LanguageEnum::BIGQUERY}}},
  };
}

namespace {

// Builds DuckDB's SQL for pairs with two nested list comprehensions over positions. For each
// _tv_lp_i the inner one gives a list of pairs, so the outer one gives a list of such lists, and
// flatten takes away exactly that extra level. The CAST gives the result its declared type even
// when there are no pairs to take a type from.
std::string pairs_template(bool ordered) {
  // Unordered pairs start _tv_lp_j one past _tv_lp_i, so each two positions meet once: for three
  // elements that is (1, 2), (1, 3), (2, 3), and the last position adds an empty list. Ordered
  // pairs let _tv_lp_j run over the whole array and skip only its own position, six pairs for
  // three elements. The comparison is between positions, not values, so equal elements at
  // different places still pair up.
  return std::string("\n                CAST(\n                    flatten([\n                  "
                     "      [[{{ jterm(p('array')) }}[_tv_lp_i], {{ jterm(p('array')) "
                     "}}[_tv_lp_j]]\n          "
                     "               ") +
         (ordered
              ? "for _tv_lp_j in generate_series(1, len({{ jterm(p('array')) }})) if _tv_lp_j != "
                "_tv_lp_i]"
              : "for _tv_lp_j in generate_series(_tv_lp_i + 1, len({{ jterm(p('array')) }}))]") +
         "\n                        for _tv_lp_i in generate_series(1, len({{ jterm(p('array')) "
         "}}))\n "
         "                   ])\n                AS {{ gt(identifier) }})\n            ";
}

// Shared by the notes of COMBINATIONS, PERMUTATIONS and NGRAMS. It has no line break at either
// end, so the text before it has to end with one and the text after it has to begin with one, or
// two notes run together.
const char* const kPairsSecondNote =
    "- Supports scalar arrays, arrays of rows (`ARRAY<ROW(...)>`), and nested arrays "
    "(`ARRAY<ARRAY<T>>`)";

// Passes the call as its own expected expression as well, where other examples give an equivalent
// literal. The builder comes in by value and goes out by value, so callers move theirs in and have
// to assign the result back before using it again.
Examples same_text(Examples e, const char* call, const char* out, const char* note) {
  return std::move(e.ex(call, call, out, note, DT::ARRAYARRAYGENERIC));
}

} // namespace

// Pairs are taken by position, from left to right, so the earlier element stands first in each
// pair. DuckDB gets the comprehension from pairs_template, and Trino has a function of its own
// that takes the group size, fixed here at 2.
FunctionConfig combinations_function() {
  Examples e;
  e = same_text(std::move(e), "COMBINATIONS(ARRAY['foo', 'bar', 'baz'])",
                "[[foo, bar], [foo, baz], [bar, baz]]", "String pairs without duplicates");
  e = same_text(std::move(e), "COMBINATIONS(ARRAY[1, 2, 3])", "[[1, 2], [1, 3], [2, 3]]",
                "Integer pairs");
  // The positions (1, 2), (1, 3) and (2, 3) are all kept, so the two equal elements give [1, 2]
  // twice and [2, 2] once. Nothing removes duplicates.
  e = same_text(std::move(e), "COMBINATIONS(ARRAY[1, 2, 2])", "[[1, 2], [1, 2], [2, 2]]",
                "Duplicate input values");
  // The length is 0, so the series from 1 to 0 is empty in DuckDB and no pair is built.
  e = same_text(std::move(e), "COMBINATIONS(ARRAY[]::BIGINT[])", "[]", "Empty input array");
  e = same_text(std::move(e), "COMBINATIONS(ZIP(ARRAY[1, 2, 3] AS x, ARRAY['a', 'b', 'c'] AS y))",
                "[[{x: 1, y: a}, {x: 2, y: b}], [{x: 1, y: a}, {x: 3, y: c}], [{x: 2, y: b}, {x: "
                "3, y: c}]]",
                "Pairs of rows from ZIP");
  // Covers the case where flattening one level too many would show: the pairs hold arrays
  // themselves, and these must come out whole.
  e = same_text(std::move(e), "COMBINATIONS(ARRAY[ARRAY[1, 2], ARRAY[3, 4], ARRAY[5, 6]])",
                "[[[1, 2], [3, 4]], [[1, 2], [5, 6]], [[3, 4], [5, 6]]]",
                "Pairs of nested sub-arrays");
  // The array is repeated in DuckDB's text, for its elements and for its length, while Trino's
  // call names it once. That is why argument_writes lists DuckDB alone.
  return FunctionConfig{
      .name = "COMBINATIONS",
      .category = FunctionCategoryEnum::ARRAY__ARRAY_COMBINATION,
      .templates = {{LanguageEnum::DUCKDB, pairs_template(false)},
                    {LanguageEnum::TRINO, "combinations({{ jterm(p('array')) }}, 2)"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .signatures = ordered_then_lists({}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_combinations", _sqlg_combinations),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION"},
      .doc = array_doc(
          "Returns all 2-element sub-groups of the input array as an array of 2-element arrays.",
          210, {DocParam("array", "ARRAY<T>", "Input array (scalar or ROW elements)")},
          DocReturn("ARRAY<ARRAY<T>>",
                    "All unordered pairs of elements (with replacement when duplicates appear in "
                    "the input)"),
          std::string("- Always selects pairs of two elements (fixed arity)\n") + kPairsSecondNote +
              "\n- When the input has no duplicate values, each pair is an unordered subset\n"
              "- Duplicate input values produce duplicate pairs in the result\n"
              "- Returns an empty array when fewer than two elements are available"),
      .examples = e.done(),
      .argument_writes = {{.param = "array",
                           .times = 5,
                           .languages = {shared::LanguageEnum::DUCKDB}}},
  };
}

// Differs from COMBINATIONS in that both orders of a pair appear, so n elements give n * (n - 1)
// pairs. DuckDB uses the same helper with its flag set, and Trino's form does the same walk with
// SEQUENCE and TRANSFORM.
FunctionConfig permutations_function() {
  Examples e;
  e = same_text(std::move(e), "PERMUTATIONS(ARRAY[1, 2, 3])",
                "[[1, 2], [1, 3], [2, 1], [2, 3], [3, 1], [3, 2]]", "All ordered pairs");
  e = same_text(std::move(e), "PERMUTATIONS(ARRAY['a', 'b'])", "[[a, b], [b, a]]",
                "Two-element array");
  e = same_text(std::move(e), "PERMUTATIONS(ARRAY[]::BIGINT[])", "[]", "Empty input array");
  e = same_text(std::move(e), "PERMUTATIONS(ZIP(ARRAY[1, 2] AS x, ARRAY['a', 'b'] AS y))",
                "[[{x: 1, y: a}, {x: 2, y: b}], [{x: 2, y: b}, {x: 1, y: a}]]",
                "Ordered pairs of rows");
  // In Trino's form the IF has no ELSE, so a position paired with itself gives NULL and the FILTER
  // drops it; for ['a', 'b'] the first position gives NULL and [a, b], the second [b, a] and NULL.
  // The FILTER tests the pair and not its members, so a pair that holds a NULL element stays. The
  // test for fewer than two elements also keeps an empty array away from SEQUENCE(1, 0), which
  // counts down in Trino. The array stands five times in that text.
  return FunctionConfig{
      .name = "PERMUTATIONS",
      .category = FunctionCategoryEnum::ARRAY__ARRAY_COMBINATION,
      .templates = {{LanguageEnum::DUCKDB, pairs_template(true)},
                    // Trino has no permutations: each position paired with every other one.
                    {LanguageEnum::TRINO,
                     "CAST(CASE WHEN CARDINALITY({{ jterm(p('array')) }}) < 2 THEN ARRAY[] ELSE "
                     "FLATTEN(TRANSFORM(SEQUENCE(1, CARDINALITY({{ jterm(p('array')) }})), "
                     "_tv_lp_i -> FILTER(TRANSFORM(SEQUENCE(1, CARDINALITY({{ jterm(p('array')) "
                     "}})), _tv_lp_j -> IF(_tv_lp_j <> _tv_lp_i, ARRAY[ELEMENT_AT({{ "
                     "jterm(p('array')) }}, _tv_lp_i), ELEMENT_AT({{ jterm(p('array')) }}, "
                     "_tv_lp_j)])), _tv_lp_x -> _tv_lp_x IS NOT NULL))) END AS {{ gt(identifier) "
                     "}})"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .signatures = ordered_then_lists({}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_permutations", _sqlg_permutations),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION"},
      .doc = array_doc("Returns all ordered 2-element selections from the input array as an "
                       "array of 2-element arrays.",
                       215, {DocParam("array", "ARRAY<T>", "Input array (scalar or ROW elements)")},
                       DocReturn("ARRAY<ARRAY<T>>", "All ordered pairs of distinct positions"),
                       std::string("- Always selects ordered pairs of two elements (fixed "
                                   "arity)\n") +
                           kPairsSecondNote +
                           "\n- Uses distinct positions: the same value at two indices yields "
                           "two ordered pairs\n"
                           "- Returns an empty array when fewer than two elements are available"),
      .examples = e.done(),
      .argument_writes = {{.param = "array", .times = 5}},
  };
}

namespace {
// Turns the SQL kept in kTrinoNgrams into a template by putting the two argument expressions where
// its markers stand. It works on a copy, so the constant keeps its markers.
std::string trino_ngrams_template() {
  std::string form(kTrinoNgrams);
  // The 6 is the length of the marker and has to change if the marker does. Only the first
  // occurrence is replaced, so each marker must stand exactly once: a second one would be left in
  // the SQL, and with none at all find gives npos and replace throws std::out_of_range.
  form.replace(form.find("_TV_P2"), 6, "{{ jterm(p('n')) }}");
  form.replace(form.find("_TV_P1"), 6, "{{ jterm(p('array')) }}");
  return form;
}
} // namespace

// Slides a window of n positions over the array, one start at a time. DuckDB binds both arguments
// through lists of one element, the way ARRAY_ROTATE does, and Trino takes its text from
// trino_ngrams_template.
FunctionConfig ngrams_function() {
  Examples e;
  // Each entry holds the call, the printed result and the note, in that order; all three are plain
  // strings, so a swapped pair would still compile. The call serves as the expected expression
  // too, as in same_text.
  for (const auto& [call, out, note] : std::initializer_list<std::array<const char*, 3>>{
           {"NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 2)", "[[foo, bar], [bar, baz], [baz, foo]]",
            "Bigrams on strings"},
           {"NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 3)", "[[foo, bar, baz], [bar, baz, foo]]",
            "Trigrams on strings"},
           {"NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 4)", "[[foo, bar, baz, foo]]",
            "Window spans full array"},
           {"NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 5)", "[[foo, bar, baz, foo]]",
            "Window larger than array length"},
           {"NGRAMS(ARRAY[1, 2, 3, 4], 2)", "[[1, 2], [2, 3], [3, 4]]", "Bigrams on integers"},
           {"NGRAMS(ZIP(ARRAY[1, 2, 3] AS x, ARRAY['a', 'b', 'c'] AS y), 2)",
            "[[{x: 1, y: a}, {x: 2, y: b}], [{x: 2, y: b}, {x: 3, y: c}]]",
            "Bigrams on rows from ZIP"}})
    e.ex(call, call, out, note, DT::ARRAYARRAYGENERIC);
  // For four elements and n = 2 the starts run from 1 to greatest(1, 4 - 2 + 1) = 3, and each
  // slice ends at start + 2 - 1, both ends included. For n = 5 the bound would be 0, so greatest
  // keeps one start, and least cuts the slice to the 4 elements there are, which gives the whole
  // array once. An empty array needs its own branch before this, as greatest would otherwise make
  // one empty window. A NULL argument or n below 1 gives NULL.
  return FunctionConfig{
      .name = "NGRAMS",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      // The array and n are bound once to lambda parameters; without a positive n there is no
      // window to give.
      .templates =
          {{LanguageEnum::DUCKDB,
            "CAST(list_transform([{{ jterm(p('array')) }}], _tv_lp_a -> "
            "list_transform([{{ jterm(p('n')) }}], _tv_lp_n -> CASE WHEN _tv_lp_a IS NULL OR "
            "_tv_lp_n IS NULL OR _tv_lp_n < 1 THEN NULL WHEN len(_tv_lp_a) = 0 THEN [] ELSE "
            "[_tv_lp_a[_tv_lp_i:_tv_lp_i + least(_tv_lp_n, len(_tv_lp_a)) - 1] for _tv_lp_i in "
            "generate_series(1, "
            "greatest(1, len(_tv_lp_a) "
            "- _tv_lp_n + 1))] END)[1])[1] AS {{ gt(identifier) }})"},
           {LanguageEnum::TRINO, trino_ngrams_template()}},
      .positions = std::vector<std::string>{"array", "n"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .signatures = ordered_then_lists({DT::BIGINT}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_ngrams", _sqlg_ngrams),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION"},
      .doc = array_doc(
          "Returns adjacent n-element sub-sequences (n-grams) sliding across the input array.", 275,
          {DocParam("array", "ARRAY<T>", "Input array (scalar or ROW elements)"),
           DocParam("n", "BIGINT", "Number of adjacent elements per n-gram")},
          DocReturn("ARRAY<ARRAY<T>>", "Sliding windows of length n"),
          std::string("- Each n-gram contains exactly n adjacent elements from the input (or the "
                      "full array when n exceeds the array length)\n") +
              kPairsSecondNote +
              "\n- When n is larger than the array length, the result is a single n-gram "
              "containing the whole array\n"
              "- Returns an empty array only when the input array is empty\n"
              "- The n parameter must be a positive integer"),
      .examples = e.done(),
      .argument_writes = {{.param = "array",
                           .times = 3,
                           .languages = {shared::LanguageEnum::DUCKDB}},
                          {.param = "n", .times = 2, .languages = {shared::LanguageEnum::DUCKDB}}},
  };
}

} // namespace tarnvale::translator::functions::sql::array
