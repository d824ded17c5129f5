// ARRAY_REVERSE, ARRAY_SORT, the set operations, ARRAY_REMOVE, ARRAY_DISTINCT, ARRAY_COUNT,
// ARRAY_JOIN, CONTAINS_SEQUENCE, ARRAYS_OVERLAP, ARRAY_POSITION and CONTAINS.
#include <string>
#include <vector>

#include "components/translator/functions/sql/array.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "shared/enums.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql::array {

namespace dm = tarnvale::datamodel;
using comparison::detail::Examples;
using dm::DocParam;
using dm::DocReturn;
using dm::FunctionConfig;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using DT = shared::DataTypeEnum;

namespace {

// Maps an element type to the type of a list of it. Code that ranges over element types, such as
// the signatures of ARRAY_SORT, the set operations, ARRAY_REMOVE and ARRAY_POSITION, calls it to
// write the array parameter. Lambdas that range over the family "list" already receive list types
// and must not call it, or they would describe lists of lists.
DT list_of(DT t) {
  return shared::type_to_typelist(t);
}

// Counting reads no element, so an array of any element type is counted: the family "list" lacks
// the narrower integers, FLOAT, DECIMAL and the temporal types.
std::vector<DT> every_value_list() {
  // The vector is local to this function, so the lists pushed below extend the result and leave
  // the shared family as it is.
  std::vector<DT> lists = shared::subset("list");
  // The loop names element types while the family holds list types, hence the call to list_of on
  // each one. Nothing here checks for duplicates, so a type belongs in this loop only as long as
  // the family does not hold its list already. DT::INT, for example, adds the list of INT, which
  // gives ARRAY_COUNT a signature for an INT array.
  for (DT element :
       {DT::TINYINT, DT::SMALLINT, DT::INT, DT::FLOAT, DT::DECIMAL, DT::TIMESTAMP, DT::INTERVAL})
    lists.push_back(list_of(element));
  // cardinality_function passes this vector as the choices for its one parameter, so a list type
  // left out here has no ARRAY_COUNT signature of its own.
  return lists;
}

} // namespace

// --- ARRAY_REVERSE and ARRAY_SORT ------------------------------------------------------------

FunctionConfig array_reverse_function() {
  // The config describes the function twice: as text templates per language and as a syntax tree
  // builder, so a change of behaviour has to be made in both. The names read by p('...') in the
  // templates must match the entries of positions and the DocParam names, and the number given to
  // dynamic_full equals the number of positions. As designated initializers, the fields must stay
  // in the order in which FunctionConfig declares them. These rules hold for the other configs
  // below as well.
  return FunctionConfig{
      .name = "ARRAY_REVERSE",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      // Trino's REVERSE reverses a text or an array: the array is cast to its own type, so that a
      // reader of the SQL without the column's type reads an array's reversal.
      .templates = {{LanguageEnum::SQL, "REVERSE({{ jterm(p('array')) }})"},
                    {LanguageEnum::TRINO,
                     "REVERSE(CAST({{ jterm(p('array')) }} AS {{ gt(identifier) }}))"},
                    {LanguageEnum::DUCKDB, "list_reverse({{ jterm(p('array')) }})"},
                    {LanguageEnum::DATAFUSION, "ARRAY_REVERSE({{ jterm(p('array')) }})"},
                    {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryArrayReverse, {"array"})}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = signatures_over("list",
                                    [](DT t) {
                                      // The family "list" yields list types, so t is already the
                                      // array's type and stands for both the parameter and the
                                      // result: reversing changes the order of the elements, not
                                      // their type. Wrapping t in list_of would declare an array
                                      // of arrays.
                                      return dm::FunctionSignature{t, t};
                                    }),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_reverse", _sqlg_array_reverse),
      .doc = array_doc("Returns the reverse of an array.", 200,
                       {DocParam("array", "ARRAY<T>", "The input array to reverse")},
                       DocReturn("ARRAY<T>", "An array with elements in reverse order"),
                       "- Reverses the order of elements in the input array\n"
                       "- Returns a new array where the first element becomes the last\n"
                       "- The original array is not modified\n"
                       "- Works with any array type: scalars, `ARRAY<ROW>`, and `ARRAY<ARRAY<T>>`"),
      .examples = Examples()
                      .ex("ARRAY_REVERSE(ARRAY[1, 2, 3, 4, 5])", "ARRAY[5, 4, 3, 2, 1]",
                          "[5, 4, 3, 2, 1]", "Basic numeric reversal", DT::ARRAYBIGINT)
                      .ex("ARRAY_REVERSE(ARRAY['A', 'B', 'C'])", "ARRAY['C', 'B', 'A']",
                          "[C, B, A]", "String array reversal", DT::ARRAYVARCHAR)
                      .ex("ARRAY_REVERSE(ARRAY['hello', 'world'])", "ARRAY['world', 'hello']",
                          "[world, hello]", "Real-world example", DT::ARRAYVARCHAR)
                      .ex("ARRAY_REVERSE(ARRAY[42])", "ARRAY[42]", "[42]", "Single element array",
                          DT::ARRAYBIGINT)
                      .ex("ARRAY_REVERSE(ARRAY[]::BIGINT[])", "ARRAY[]::BIGINT[]", "[]",
                          "Empty array", DT::ARRAYBIGINT)
                      .ex("ARRAY_REVERSE(ARRAY[1, 1, 2, 2])", "ARRAY[2, 2, 1, 1]", "[2, 2, 1, 1]",
                          "Array with duplicates", DT::ARRAYBIGINT)
                      .done(),
  };
}

// Sorts in ascending order with NULL elements last, duplicates kept: [2, NULL, 1, NULL, 3] becomes
// [1, 2, 3, NULL, NULL]. The set operations, ARRAY_REMOVE and ARRAY_DISTINCT sort their own
// results inside their templates instead of going through this config, so a change to the order
// made here does not reach them.
FunctionConfig array_sort_function() {
  // Trino and DuckDB are left to their default order, while the DataFusion call spells out both
  // the direction and the place of NULL. BigQuery picks one of three texts from the array's type:
  // float elements get a sort of their own, rows are ordered by an order text built from the
  // array's fields, and the remaining types share the plain sort. The float test comes first and
  // checks is_array() before it asks for the inner type. The row branch casts its result back to
  // the expression's type, as the rows are built anew inside the subquery.
  return FunctionConfig{
      .name = "ARRAY_SORT",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      .templates = {{LanguageEnum::TRINO, "ARRAY_SORT({{ jterm(p('array')) }})"},
                    {LanguageEnum::DUCKDB, "LIST_SORT({{ jterm(p('array')) }})"},
                    {LanguageEnum::BIGQUERY,
                     "{% set t = gto(p('array')) %}{% if t.is_array() and "
                     "t.get_array_inner_type().is_xxxfloat() %}" +
                         _bigquery_template(kBigQueryFloatArraySort, {"array"}) +
                         "{% elif t.is_array_of_rows() %}CAST(" +
                         _bigquery_template(_bigquery_ordered_by(kBigQueryRowsSort,
                                                                 _bigquery_row_order_template(
                                                                     "array", false, "ARRAY_SORT")),
                                            {"array"}) +
                         " AS {{ gt(identifier) }}){% else %}" +
                         _bigquery_template(kBigQueryArraySort, {"array"}) + "{% endif %}"},
                    {LanguageEnum::DATAFUSION,
                     "array_sort({{ jterm(p('array')) }}, 'ASC', 'NULLS LAST')"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = signatures_over("partial_ordering",
                                    [](DT t) {
                                      // The family "partial_ordering" holds element types, unlike
                                      // "list", so both the parameter and the result go through
                                      // list_of. A sort needs elements that can be compared, which
                                      // is why the signatures range over this family and not over
                                      // each list type.
                                      return dm::FunctionSignature{list_of(t), list_of(t)};
                                    }),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_sort", _sqlg_array_sort),
      .doc = array_doc(
          "Returns the sorted version of an array.", 100,
          {DocParam("array", "ARRAY<T>", "The input array to sort")},
          DocReturn("ARRAY<T>", "A new array with all elements sorted in ascending order"),
          "- Sorts elements in ascending natural order\n"
          "- Numbers: numerical order (1, 2, 3...)\n"
          "- Strings: lexicographical order (A, B, C...)\n"
          "- Dates: chronological order (earliest to latest)\n"
          "- NULL values are placed at the end of the sorted array\n"
          "- Preserves duplicate values in the sorted output\n"
          "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: rows and sub-arrays are sorted "
          "lexicographically by field values"),
      .examples = Examples()
                      .ex("ARRAY_SORT(ARRAY[3, 1, 4, 1, 5])", "ARRAY[1, 1, 3, 4, 5]",
                          "[1, 1, 3, 4, 5]", "Sort numbers in ascending order", DT::ARRAYBIGINT)
                      .ex("ARRAY_SORT(ARRAY['zebra', 'apple', 'banana'])",
                          "ARRAY['apple', 'banana', 'zebra']", "[apple, banana, zebra]",
                          "Sort strings lexicographically", DT::ARRAYVARCHAR)
                      .ex("ARRAY_SORT(ARRAY['Z', 'a', 'B'])", "ARRAY['B', 'Z', 'a']", "[B, Z, a]",
                          "Case-sensitive sorting", DT::ARRAYVARCHAR)
                      .ex("ARRAY_SORT(ARRAY[10, 2, 30, 4])", "ARRAY[2, 4, 10, 30]",
                          "[2, 4, 10, 30]", "Numerical not string sorting", DT::ARRAYBIGINT)
                      .ex("ARRAY_SORT(ARRAY[5])", "ARRAY[5]", "[5]", "Single element array",
                          DT::ARRAYBIGINT)
                      .ex("ARRAY_SORT(ARRAY[]::BIGINT[])", "ARRAY[]::BIGINT[]", "[]", "Empty array",
                          DT::ARRAYBIGINT)
                      .ex("ARRAY_SORT(ARRAY[2, NULL::BIGINT, 1, NULL::BIGINT, 3])",
                          "ARRAY[1, 2, 3, NULL::BIGINT, NULL::BIGINT]", "[1, 2, 3, null, null]",
                          "NULL values at end", DT::ARRAYBIGINT)
                      .done(),
  };
}

// --- ARRAY_INTERSECT, ARRAY_UNION and ARRAY_EXCEPT -------------------------------------------

namespace {

// Signatures shared by ARRAY_INTERSECT, ARRAY_UNION and ARRAY_EXCEPT. One t fills both parameters
// and the result, so the two arrays have the same element type. The templates of the three
// functions rely on this: they look at the type of array1 alone to choose between the row, float
// and plain forms, and apply that form to array2 too.
Signatures set_op_signatures() {
  // The last type of a signature is the result and those before it are the parameters in the order
  // of positions: array1, array2, then the returned array.
  return signatures_over("partial_ordering", [](DT t) {
    return dm::FunctionSignature{list_of(t), list_of(t), list_of(t)};
  });
}

// The closing bullet of the notes of all three set operations. It has no newline at either end, so
// the text put before it must end with one. Being a plain pointer, it can't be added to a string
// literal: the callers wrap their own notes in std::string first, and without that the sum would
// not compile.
const char* const kSetOpRowsNote =
    "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: both arrays must "
    "have the same element type; mismatched schemas raise a user "
    "error";

// Builds the documentation of a two-array function, fixing the parameter names and the ARRAY<T>
// types so that the three set operations differ in wording alone. Five of its six parameters are
// strings, four of them side by side, so the compiler does not notice two of them swapped: the
// order is the text for array1, the text for array2, the description of the result, then the
// notes.
dm::FunctionDocPtr set_op_doc(std::string description, std::int64_t order, std::string p1,
                              std::string p2, std::string returns, std::string notes) {
  // The strings are taken by value and moved on, so each one is used once here. The names array1
  // and array2 must stay equal to the positions of the three configs that call this.
  return array_doc(std::move(description), order,
                   {DocParam("array1", "ARRAY<T>", std::move(p1)),
                    DocParam("array2", "ARRAY<T>", std::move(p2))},
                   DocReturn("ARRAY<T>", std::move(returns)), std::move(notes));
}

} // namespace

// Returns the distinct elements both arrays hold, sorted, and an empty array where either input is
// NULL. ARRAYS_OVERLAP below starts from the same engine intersection but answers NULL for a NULL
// array, so the two must not be merged into one shared text without keeping that difference.
FunctionConfig array_intersect_function() {
  // On Trino the steps run from the inside out: intersect, drop NULL, sort, then replace a NULL
  // result by a typed empty array. For [2, NULL, 1] and [NULL, 1, 2] the intersection holds 1, 2
  // and NULL, the filter leaves 1 and 2, and the sort gives [1, 2]. One COALESCE around the whole
  // is enough, since a NULL on either side makes the intersection NULL. On BigQuery the row order
  // is worked into the text before the structural rewrite, and the argument names are filled in
  // last.
  return FunctionConfig{
      .name = "ARRAY_INTERSECT",
      .category = FunctionCategoryEnum::ARRAY__SET_OPERATIONS,
      // Trino's intersection keeps a NULL element both arrays hold and is NULL for a NULL array:
      // neither is kept, a NULL array counting as an empty one, as elsewhere.
      .templates =
          {{LanguageEnum::TRINO,
            "COALESCE(array_sort(FILTER(ARRAY_INTERSECT({{ jterm(p('array1')) }}, {{ "
            "jterm(p('array2')) }}), _tv_lp_x -> _tv_lp_x IS NOT NULL)), CAST(ARRAY[] AS {{ "
            "gt(identifier) }}))"},
           {LanguageEnum::DUCKDB,
            "{% set _tv_ft = gto(p('array1')) %}{% if _tv_ft.is_array() and "
            "_tv_ft.get_array_inner_type().is_xxxfloat() %}COALESCE(" +
                _duckdb_nan_once("list_sort(LIST_INTERSECT({{ jterm(p('array1')) }}, {{ "
                                 "jterm(p('array2')) }}))",
                                 "_tv_lp_") +
                ", []){% else %}COALESCE(list_sort(LIST_INTERSECT({{ jterm(p('array1')) }}, {{ "
                "jterm(p('array2')) }})), []){% endif %}"},
           {LanguageEnum::BIGQUERY,
            "{% if gto(p('array1')).is_array_of_rows() %}CAST(" +
                _bigquery_template(
                    _bigquery_structural_by_text(_bigquery_ordered_by(
                        kBigQueryArrayIntersect,
                        _bigquery_row_order_template("array1", false, "ARRAY_INTERSECT"))),
                    {"array1", "array2"}) +
                " AS {{ gt(identifier) }}){% else %}" +
                _bigquery_float_template(kBigQueryArrayIntersect, {"array1", "array2"}) +
                "{% endif %}"},
           // The runtime's intersection is NULL for a NULL array and keeps no order.
           {LanguageEnum::DATAFUSION,
            "ARRAY_SORT(ARRAY_INTERSECT(COALESCE({{ jterm(p('array1')) }}, CAST(make_array() AS {{ "
            "gt(identifier) }})), COALESCE({{ jterm(p('array2')) }}, CAST(make_array() AS {{ "
            "gt(identifier) }}))), 'ASC', 'NULLS LAST')"}},
      .positions = std::vector<std::string>{"array1", "array2"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = set_op_signatures(),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_intersect", _sqlg_array_intersect),
      .doc = set_op_doc("Returns the intersection of two arrays using set semantics.", 200,
                        "The first input array", "The second input array",
                        "An array containing the distinct elements that appear in both input "
                        "arrays",
                        std::string("- Uses set semantics: duplicates in input arrays are removed\n"
                                    "- Returns only unique elements that exist in both arrays\n"
                                    "- Result is sorted lexicographically\n"
                                    "- Returns empty array if no common elements exist\n"
                                    "- Null arrays are treated as empty arrays\n") +
                            kSetOpRowsNote),
      .examples =
          Examples()
              .label("Typical set results")
              .ex("ARRAY_INTERSECT(ARRAY['A', 'B'], ARRAY['B', 'C'])", "ARRAY['B']", "[B]",
                  "Basic intersection", DT::ARRAYVARCHAR)
              .ex("ARRAY_INTERSECT(ARRAY['A', 'B', 'C'], ARRAY['B', 'C'])", "ARRAY['B', 'C']",
                  "[B, C]", "Multiple matching values", DT::ARRAYVARCHAR)
              .ex("ARRAY_INTERSECT(ARRAY['A', 'B', 'B', 'B', 'C'], ARRAY['B', 'B'])", "ARRAY['B']",
                  "[B]", "Set intersection: returns unique elements only", DT::ARRAYVARCHAR)
              .ex("ARRAY_INTERSECT(ARRAY['A', 'A', 'B'], ARRAY['A', 'B', 'B', 'B'])",
                  "ARRAY['A', 'B']", "[A, B]", "Set semantics: duplicates removed",
                  DT::ARRAYVARCHAR)
              .ex("ARRAY_INTERSECT(ARRAY[1, 1, 2, 2, 2], ARRAY[1, 2, 2, 3])", "ARRAY[1, 2]",
                  "[1, 2]", "Returns distinct common elements", DT::ARRAYBIGINT)
              .ex("ARRAY_INTERSECT(ARRAY[1, 2, 3], ARRAY[2, 3, 4])", "ARRAY[2, 3]", "[2, 3]",
                  "Numeric intersection", DT::ARRAYBIGINT)
              .label("Edge cases")
              .ex("ARRAY_INTERSECT(ARRAY[1, 2], ARRAY[3, 4])", "ARRAY[]::BIGINT[]", "[]",
                  "No intersection", DT::ARRAYBIGINT)
              .ex("ARRAY_INTERSECT(ARRAY['A', 'B'], NULL::ARRAY(VARCHAR))", "ARRAY[]::VARCHAR[]",
                  "[]", "Null handling", DT::ARRAYVARCHAR)
              .ex("ARRAY_INTERSECT(ARRAY[]::VARCHAR[], ARRAY['A', 'B'])", "ARRAY[]::VARCHAR[]",
                  "[]", "Empty array", DT::ARRAYVARCHAR)
              .done(),
  };
}

// Returns the distinct elements of both arrays, sorted. A NULL array must not wipe out the other
// one, so on Trino each input is coalesced before the union: [1, NULL] with a NULL array becomes a
// union with [], and the filter then leaves [1]. Coalescing the result instead, as ARRAY_INTERSECT
// does, would give an empty array and lose the 1.
FunctionConfig array_union_function() {
  // Rows and arrays take a branch of their own. On Trino that branch has no filter, so a NULL row
  // or NULL sub-array stays in the union. On DuckDB it unnests both inputs, keeps the distinct
  // values and collects them again; a NULL array unnests to no rows and so counts as empty. With
  // no rows at all list() gives NULL, which the COALESCE turns back into []. On BigQuery the
  // branch raises the user error while the template is rendered, so no SQL is produced for such
  // arrays.
  return FunctionConfig{
      .name = "ARRAY_UNION",
      .category = FunctionCategoryEnum::ARRAY__SET_OPERATIONS,
      // Trino's union is NULL for a NULL array and keeps a NULL element: a NULL array counts as an
      // empty one and a NULL scalar is left out, as on DuckDB.
      .templates =
          {{LanguageEnum::TRINO,
            "{% if gto(p('array1')).is_array_of_rows() or gto(p('array1')).is_array_of_arrays() "
            "%}array_sort(ARRAY_UNION(COALESCE({{ jterm(p('array1')) }}, ARRAY[]), COALESCE({{ "
            "jterm(p('array2')) }}, ARRAY[]))){% else %}array_sort(FILTER(ARRAY_UNION(COALESCE({{ "
            "jterm(p('array1')) }}, ARRAY[]), COALESCE({{ jterm(p('array2')) }}, ARRAY[])), "
            "_tv_lp_x -> _tv_lp_x IS NOT NULL)){% endif %}"},
           {LanguageEnum::DUCKDB,
            "{% if gto(p('array1')).is_array_of_rows() or gto(p('array1')).is_array_of_arrays() "
            "%}COALESCE(list_sort((SELECT list(_tv_u) FROM (SELECT DISTINCT _tv_u FROM (SELECT "
            "UNNEST({{ jterm(p('array1')) }}) AS _tv_u UNION ALL SELECT UNNEST({{ "
            "jterm(p('array2')) }}) AS _tv_u)))), []){% elif "
            "gto(p('array1')).get_array_inner_type().is_xxxfloat() %}" +
                _duckdb_nan_once("list_sort(LIST_DISTINCT(LIST_CONCAT({{ jterm(p('array1')) }}, "
                                 "{{ jterm(p('array2')) }})))",
                                 "_tv_lp_") +
                "{% else %}list_sort(LIST_DISTINCT(LIST_CONCAT({{ jterm(p('array1')) }}, {{ "
                "jterm(p('array2')) }}))){% endif %}"},
           // BigQuery neither sorts nor compares rows (or arrays) as a whole.
           {LanguageEnum::BIGQUERY,
            "{% if gto(p('array1')).is_array_of_rows() or gto(p('array1')).is_array_of_arrays() "
            "%}{{ raise_user_exception('ARRAY-UNION-NOT-SUPPORTED-DIALECT', 'ARRAY_UNION() of "
            "arrays of rows is not available for SQL dialect BIGQUERY, which compares no rows as "
            "a whole.') }}{% else %}" +
                _bigquery_float_template(kBigQueryArrayUnion, {"array1", "array2"}) +
                "{% endif %}"},
           {LanguageEnum::DATAFUSION,
            "ARRAY_SORT(ARRAY_UNION({{ jterm(p('array1')) }}, {{ jterm(p('array2')) }}))"}},
      .positions = std::vector<std::string>{"array1", "array2"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = set_op_signatures(),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_union", _sqlg_array_union),
      .doc = set_op_doc("Returns the union of two arrays, eliminating duplicate elements.", 100,
                        "The first input array", "The second input array",
                        "An array containing all unique elements from both input arrays",
                        std::string("- Combines all unique elements from both arrays\n"
                                    "- Eliminates duplicate elements using set semantics\n"
                                    "- Result is sorted lexicographically\n"
                                    "- Works with arrays of any comparable type\n"
                                    "- Empty arrays are handled gracefully\n"
                                    "- Null arrays are treated as empty arrays\n") +
                            kSetOpRowsNote),
      .examples =
          Examples()
              .label("Typical unions")
              .ex("ARRAY_UNION(ARRAY[1, 2, 3], ARRAY[2, 3, 4])", "ARRAY[1, 2, 3, 4]",
                  "[1, 2, 3, 4]", "Basic union with numeric arrays", DT::ARRAYBIGINT)
              .ex("ARRAY_UNION(ARRAY['apple', 'banana'], ARRAY['banana', 'cherry'])",
                  "ARRAY['apple', 'banana', 'cherry']", "[apple, banana, cherry]",
                  "String arrays with duplicates", DT::ARRAYVARCHAR)
              .ex("ARRAY_UNION(ARRAY['A', 'B', 'C'], ARRAY['B', 'C', 'D'])",
                  "ARRAY['A', 'B', 'C', 'D']", "[A, B, C, D]", "Multiple overlapping elements",
                  DT::ARRAYVARCHAR)
              .ex("ARRAY_UNION(ARRAY[1, 1, 2], ARRAY[2, 2, 3])", "ARRAY[1, 2, 3]", "[1, 2, 3]",
                  "Duplicates within arrays eliminated", DT::ARRAYBIGINT)
              .ex("ARRAY_UNION(ARRAY[1, 2], ARRAY[3, 4])", "ARRAY[1, 2, 3, 4]", "[1, 2, 3, 4]",
                  "No overlapping elements", DT::ARRAYBIGINT)
              .ex("ARRAY_UNION(ARRAY['Z', 'A'], ARRAY['B', 'Y'])", "ARRAY['A', 'B', 'Y', 'Z']",
                  "[A, B, Y, Z]", "Result is sorted lexicographically", DT::ARRAYVARCHAR)
              .label("Edge cases")
              .ex("ARRAY_UNION(ARRAY[]::BIGINT[], ARRAY[1, 2])", "ARRAY[1, 2]", "[1, 2]",
                  "Empty array union", DT::ARRAYBIGINT)
              .done(),
  };
}

// Returns the distinct elements of array1 that array2 lacks, sorted. Unlike the other two set
// operations this one is not symmetric: array1 must come first wherever the two names are passed
// on, in the templates as in the lists given to the template helpers. [1, 2, 3] except [2] is [1,
// 3], while the reverse is empty.
FunctionConfig array_except_function() {
  // Trino's ARRAY_EXCEPT already removes duplicates, so only the sort is added: [3, 1, 1, 2]
  // except [2] leaves 3 and 1, then [1, 3]. For rows and arrays DuckDB unnests both sides and uses
  // the SQL operator EXCEPT, which returns distinct rows and treats two NULLs as equal. The
  // BigQuery row form is composed like that of ARRAY_INTERSECT: order first, structural rewrite
  // second, argument names last, then the cast to the expression's type.
  return FunctionConfig{
      .name = "ARRAY_EXCEPT",
      .category = FunctionCategoryEnum::ARRAY__SET_OPERATIONS,
      .templates =
          {{LanguageEnum::SQL, "ARRAY_EXCEPT({{ jterm(p('array1')) }}, {{ jterm(p('array2')) }})"},
           {LanguageEnum::TRINO,
            "array_sort(ARRAY_EXCEPT({{ jterm(p('array1')) }}, {{ jterm(p('array2')) }}))"},
           {LanguageEnum::DUCKDB,
            "{% if gto(p('array1')).is_array_of_rows() or gto(p('array1')).is_array_of_arrays() "
            "%}" +
                _placeholder_template(
                    _duckdb_structural_except(
                        "list_sort((SELECT list(_tv_u) FROM (SELECT UNNEST(_tv_a) "
                        "AS _tv_u EXCEPT SELECT UNNEST(_tv_b) AS _tv_u)))"),
                    {"array1", "array2"}) +
                "{% else %}" + _placeholder_template(kDuckdbArrayExcept, {"array1", "array2"}) +
                "{% endif %}"},
           {LanguageEnum::BIGQUERY,
            "{% if gto(p('array1')).is_array_of_rows() %}CAST(" +
                _bigquery_template(_bigquery_structural_by_text(_bigquery_ordered_by(
                                       kBigQueryArrayExcept, _bigquery_row_order_template(
                                                                 "array1", false, "ARRAY_EXCEPT"))),
                                   {"array1", "array2"}) +
                " AS {{ gt(identifier) }}){% else %}" +
                _bigquery_float_template(kBigQueryArrayExcept, {"array1", "array2"}) +
                "{% endif %}"}},
      .positions = std::vector<std::string>{"array1", "array2"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = set_op_signatures(),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_except", _sqlg_array_except),
      .doc = set_op_doc(
          "Returns the difference of two arrays using set semantics.", 300,
          "The source array from which elements will be removed",
          "The array containing elements to be removed from array1",
          "An array containing elements from array1 that do not appear in array2",
          std::string("- Uses set semantics: removes ALL occurrences of matching elements\n"
                      "- Performs set subtraction (array1 - array2)\n"
                      "- Result contains only unique elements from array1 not found in array2\n"
                      "- Result is sorted lexicographically\n"
                      "- Empty arrays are handled gracefully\n") +
              kSetOpRowsNote),
      .examples =
          Examples()
              .label("Set subtraction")
              .ex("ARRAY_EXCEPT(ARRAY['A', 'B'], ARRAY['B', 'C'])", "ARRAY['A']", "[A]",
                  "Basic exclusion", DT::ARRAYVARCHAR)
              .ex("ARRAY_EXCEPT(ARRAY['A', 'B', 'C'], ARRAY['B', 'C'])", "ARRAY['A']", "[A]",
                  "Excluding multiple elements", DT::ARRAYVARCHAR)
              .ex("ARRAY_EXCEPT(ARRAY['A', 'B', 'B', 'B', 'C'], ARRAY['B'])", "ARRAY['A', 'C']",
                  "[A, C]", "Set exclusion: removes ALL 'B's", DT::ARRAYVARCHAR)
              .ex("ARRAY_EXCEPT(ARRAY['A', 'A', 'B'], ARRAY['A', 'B', 'B'])", "ARRAY[]::VARCHAR[]",
                  "[]", "Set exclusion: removes all 'A's and 'B's", DT::ARRAYVARCHAR)
              .ex("ARRAY_EXCEPT(ARRAY[1, 1, 2, 2, 2], ARRAY[1, 2, 2])", "ARRAY[]::BIGINT[]", "[]",
                  "Set exclusion: removes all 1's and 2's", DT::ARRAYBIGINT)
              .ex("ARRAY_EXCEPT(ARRAY['A', 'B'], ARRAY['A', 'B'])", "ARRAY[]::VARCHAR[]", "[]",
                  "Complete removal", DT::ARRAYVARCHAR)
              .ex("ARRAY_EXCEPT(ARRAY[1, 2, 3], ARRAY[4, 5])", "ARRAY[1, 2, 3]", "[1, 2, 3]",
                  "No elements to remove", DT::ARRAYBIGINT)
              .label("Edge cases")
              .ex("ARRAY_EXCEPT(ARRAY[]::BIGINT[], ARRAY[1, 2])", "ARRAY[]::BIGINT[]", "[]",
                  "Empty source array", DT::ARRAYBIGINT)
              .done(),
  };
}

// --- ARRAY_REMOVE and ARRAY_DISTINCT ---------------------------------------------------------

FunctionConfig array_remove_function() {
  // Removing a value must keep the NULL elements, and removing NULL must remove them. DuckDB gets
  // both from a single IS DISTINCT FROM. Trino's scalar branch uses <>, so it needs two cases:
  // removing 1 from [1, NULL, 2, 1] keeps NULL through the IS NULL test and gives [2, NULL], as
  // NULL <> 1 is not true and the filter would drop it otherwise. That branch writes each argument
  // twice, the count argument_writes declares. The element is rendered inside the lambda, so a
  // column named like the lambda's variable would be captured by it; the variable's long prefix
  // keeps them apart.
  return FunctionConfig{
      .name = "ARRAY_REMOVE",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      .templates =
          // The serving runtime removes no NULL element alike from one version to the next, and
          // reads no lambda that would.
      {{LanguageEnum::DATAFUSION,
        "{{ raise_user_exception('ARRAY-REMOVE-NOT-SUPPORTED-DIALECT', 'ARRAY_REMOVE() is "
        "not available for SQL dialect DATAFUSION.') }}"},
       // Trino's own removal gives NULL for a NULL element: removing a value keeps the NULL
       // elements, removing NULL removes them. Rows and arrays keep their order, as on DuckDB
       // and BigQuery.
       {LanguageEnum::TRINO,
        "{% if gto(p('array')).is_array_of_rows() or gto(p('array')).is_array_of_arrays() "
        "%}FILTER({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x IS DISTINCT FROM {{ "
        "jterm(p('element')) }}){% else %}ARRAY_SORT(CASE WHEN {{ jterm(p('element')) }} IS NULL "
        "THEN FILTER({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x IS NOT NULL) ELSE FILTER({{ "
        "jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x IS NULL OR _tv_lp_x <> {{ "
        "jterm(p('element')) }}) END){% endif %}"},
       {LanguageEnum::DUCKDB,
        "{% if gto(p('array')).is_array_of_rows() or gto(p('array')).is_array_of_arrays() "
        "%}list_filter({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x IS DISTINCT FROM {{ "
        "jterm(p('element')) }}){% else %}LIST_SORT(list_filter({{ jterm(p('array')) }}, _tv_lp_x "
        "-> _tv_lp_x IS DISTINCT FROM {{ jterm(p('element')) }})){% endif %}"},
       {LanguageEnum::BIGQUERY,
        "{% if gto(p('array')).is_array_of_rows() or gto(p('array')).is_array_of_arrays() "
        "%}" +
            _bigquery_template(_bigquery_structural_by_text(kBigQueryArrayRemoveInPlace),
                               {"array", "element"}) +
            "{% else %}" + _bigquery_float_template(kBigQueryArrayRemove, {"array", "element"}) +
            "{% endif %}"}},
      .positions = std::vector<std::string>{"array", "element"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = signatures_over("scalar",
                                    [](DT t) {
                                      // The element has type t and the array is a list of the same
                                      // t, so the comparison inside the filter is between equal
                                      // types. The result is the array's own type, even when each
                                      // element is removed.
                                      return dm::FunctionSignature{list_of(t), t, list_of(t)};
                                    }),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_remove", _sqlg_array_remove),
      .doc = array_doc(
          "Returns an array with all occurrences of the specified element removed.", 400,
          {DocParam("array", "ARRAY<T>", "The input array from which to remove elements"),
           DocParam("element", "T", "The element to remove from the array")},
          DocReturn("ARRAY<T>",
                    "A new array with all occurrences of the specified element removed"),
          "- Removes ALL occurrences of the specified element\n"
          "- Result element order is normalized (often sorted) so behavior is stable across "
          "backends\n"
          "- Returns empty array if all elements are removed\n"
          "- Can be used to remove NULL values from arrays\n"
          "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: element equality uses `IS DISTINCT "
          "FROM` (exact structural match)"),
      .examples = Examples()
                      .ex("ARRAY_REMOVE(ARRAY[1, 2, 2, 3, 2], 2)", "ARRAY[1, 3]", "[1, 3]",
                          "Remove all occurrences of 2", DT::ARRAYBIGINT)
                      .ex("ARRAY_REMOVE(ARRAY['A', 'B', 'A', 'C'], 'A')", "ARRAY['B', 'C']",
                          "[B, C]", "Remove all occurrences of 'A'", DT::ARRAYVARCHAR)
                      .ex("ARRAY_REMOVE(ARRAY[1, 2, 3], 4)", "ARRAY[1, 2, 3]", "[1, 2, 3]",
                          "Element not in array", DT::ARRAYBIGINT)
                      .ex("ARRAY_REMOVE(ARRAY[5, 5, 5], 5)", "ARRAY[]::BIGINT[]", "[]",
                          "Remove all elements", DT::ARRAYBIGINT)
                      .ex("ARRAY_REMOVE(ARRAY['apple', 'banana'], 'apple')", "ARRAY['banana']",
                          "[banana]", "Remove specific string", DT::ARRAYVARCHAR)
                      .ex("ARRAY_REMOVE(ARRAY[]::BIGINT[], 1)", "ARRAY[]::BIGINT[]", "[]",
                          "Empty array", DT::ARRAYBIGINT)
                      .ex("ARRAY_REMOVE(ARRAY[1, NULL::BIGINT, 2, NULL::BIGINT], NULL::BIGINT)",
                          "ARRAY[1, 2]", "[1, 2]", "Remove NULL values", DT::ARRAYBIGINT)
                      .done(),
      .argument_writes = {{.param = "array", .times = 2}, {.param = "element", .times = 2}},
  };
}

namespace {

// The field-by-field order of the distinct rows, its fields read from the array's type.
std::string bigquery_distinct_rows() {
  // The template is filled in first and the order is spliced into the finished text afterwards.
  // This differs from ARRAY_SORT and the set operations, which put the row order in before they
  // call _bigquery_template; here the order text does not pass through that helper a second time.
  std::string text = _bigquery_template(_bigquery_distinct_rows_text({}), {"array"});
  // This text marks the place in the generated SQL that the order replaces, so it must match what
  // _bigquery_distinct_rows_text writes for an empty argument, letter by letter. If the wording of
  // that helper changes, this constant has to follow.
  const std::string head = "x IS NULL";
  // Only the first occurrence is replaced, all nine characters of it. The text must be present:
  // find would otherwise return npos, and replace throws std::out_of_range for a position past the
  // end. The name "array" handed to the order text is the parameter whose row type supplies the
  // fields.
  text.replace(text.find(head), head.size(),
               _bigquery_row_order_template("array", false, "ARRAY_DISTINCT"));
  // The result is a bare expression: array_distinct_function puts it inside a CAST to the
  // expression's type.
  return text;
}

} // namespace

// Returns the distinct elements in ascending order. NULL elements are dropped, except in an array
// of rows, where a NULL row is kept as one of the distinct values. Each engine reaches this in its
// own way, so the templates are split by element type first and by language second. ARRAY_UNIQUE
// is an alias and shares the whole config.
FunctionConfig array_distinct_function() {
  // Built by hand instead of through signatures_over, because one member of the family has to be
  // left out.
  Signatures signatures;
  // ROW is skipped, so no signature is listed here for an array of rows, although the templates
  // have a branch for it and the ZIP example returns one. A type added to the family gets its
  // signature from this loop without further change.
  for (DT t : shared::subset("partial_ordering"))
    if (t != DT::ROW)
      signatures.emplace_back(dm::FunctionSignature{list_of(t), list_of(t)}, value::Value::dict());
  // DataFusion's scalar branch has to drop a NULL without a lambda. For [2, NULL, 1, 2] the
  // prepend gives [NULL, 2, NULL, 1, 2], distinct leaves NULL, 2 and 1, sorting NULL first gives
  // [NULL, 1, 2], and the pop leaves [1, 2]. An empty array becomes [NULL] and then [] again.
  // Without the prepend, an array holding no NULL would lose its smallest element. NULLS FIRST is
  // essential, since the pop removes whatever stands in front, and the CASE keeps a NULL array
  // NULL before anything is put into it.
  return FunctionConfig{
      .name = "ARRAY_DISTINCT",
      .category = FunctionCategoryEnum::ARRAY__FILTERING_AND_TRANSFORMATION,
      .templates =
          // DuckDB's distinct elements leave NULL out, as the syntax tree does on Trino; an array
          // of rows keeps its NULL row.
      {{LanguageEnum::TRINO,
        "{% if gto(p('array')).is_array_of_rows() %}ARRAY_SORT(ARRAY_DISTINCT({{ "
        "jterm(p('array')) }})){% else %}ARRAY_SORT(FILTER(ARRAY_DISTINCT({{ jterm(p('array')) "
        "}}), _tv_lp_x -> _tv_lp_x IS NOT NULL)){% endif %}"},
       {LanguageEnum::DUCKDB,
        "{% if gto(p('array')).is_array_of_rows() %}CAST(" +
            _placeholder_template(_duckdb_structural_distinct(
                                      "(SELECT list_sort(list(_tv_elem)) FROM (SELECT DISTINCT "
                                      "_tv_elem FROM unnest(_tv_a) AS _tv_u(_tv_elem)))"),
                                  {"array"}) +
            " AS {{ gt(identifier) }}){% elif "
            "gto(p('array')).get_array_inner_type().is_xxxfloat() %}" +
            _duckdb_nan_once("LIST_SORT(LIST_DISTINCT({{ jterm(p('array')) }}))", "_tv_lp_") +
            "{% else %}LIST_SORT(LIST_DISTINCT({{ jterm(p('array')) }})){% endif %}"},
       {LanguageEnum::BIGQUERY,
        "{% if gto(p('array')).is_array_of_rows() %}CAST(" + bigquery_distinct_rows() +
            " AS {{ gt(identifier) }}){% else %}" +
            _bigquery_float_template(kBigQueryArrayDistinct, {"array"}) + "{% endif %}"},
       // A NULL put in front leaves exactly one NULL after the serving runtime's distinct,
       // sorted first and popped: no lambda drops it.
       {LanguageEnum::DATAFUSION,
        "{% if gto(p('array')).is_array_of_rows() %}ARRAY_SORT(ARRAY_DISTINCT({{ "
        "jterm(p('array')) }}), 'ASC', 'NULLS LAST'){% else %}CASE WHEN {{ jterm(p('array')) "
        "}} IS NULL THEN NULL ELSE "
        "ARRAY_POP_FRONT(ARRAY_SORT(ARRAY_DISTINCT(ARRAY_PREPEND(NULL, "
        "{{ jterm(p('array')) }})), 'ASC', 'NULLS FIRST')) END{% endif %}"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = std::move(signatures),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_distinct", _sqlg_array_distinct),
      .aliases = std::vector<std::string>{"ARRAY_UNIQUE"},
      .doc = array_doc(
          "Returns an array with distinct elements, sorted in ascending order.", 300,
          {DocParam("array", "ARRAY<T>", "The input array containing possible duplicate elements")},
          DocReturn("ARRAY<T>", "An array with distinct elements sorted in ascending order"),
          "- Removes all duplicate elements and sorts the result\n"
          "- Returns sorted distinct elements\n"
          "- Eliminates all duplicates using set semantics\n"
          "- Handles NULL values consistently\n"
          "- Empty arrays remain empty\n"
          "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: equality is structural (exact field "
          "names, types, and values)"),
      .examples =
          Examples()
              .ex("ARRAY_DISTINCT(ARRAY[1, 2, 2, 3, 3, 3])", "ARRAY[1, 2, 3]", "[1, 2, 3]",
                  "Remove duplicate numbers", DT::ARRAYBIGINT)
              .ex("ARRAY_DISTINCT(ARRAY['A', 'B', 'A', 'C', 'B'])", "ARRAY['A', 'B', 'C']",
                  "[A, B, C]", "Remove duplicate strings", DT::ARRAYVARCHAR)
              .ex("ARRAY_DISTINCT(ARRAY['apple', 'banana', 'apple'])", "ARRAY['apple', 'banana']",
                  "[apple, banana]", "Real-world string example", DT::ARRAYVARCHAR)
              .ex("ARRAY_DISTINCT(ARRAY[1, 2, 3])", "ARRAY[1, 2, 3]", "[1, 2, 3]",
                  "No duplicates to remove", DT::ARRAYBIGINT)
              .ex("ARRAY_DISTINCT(ARRAY[5, 5, 5])", "ARRAY[5]", "[5]", "All elements the same",
                  DT::ARRAYBIGINT)
              .ex("ARRAY_DISTINCT(ARRAY[]::BIGINT[])", "ARRAY[]::BIGINT[]", "[]", "Empty array",
                  DT::ARRAYBIGINT)
              .ex("ARRAY_UNIQUE(ZIP(ARRAY[1, 1, 2] AS x, ARRAY[10, 10, 20] AS y))",
                  "ARRAY[ROW(1 AS x, 10 AS y), ROW(2 AS x, 20 AS y)]",
                  "[{x: 1, y: 10}, {x: 2, y: 20}]",
                  "Distinct rows from ZIP (DuckDB: unnest + DISTINCT + list rebuild)", DT::ARRAYROW)
              .done(),
      // The serving form tests the array for NULL before it puts a NULL in front.
      .argument_writes = {{.param = "array", .times = 2, .languages = {LanguageEnum::DATAFUSION}}},
  };
}

// --- ARRAY_COUNT and ARRAY_JOIN --------------------------------------------------------------

FunctionConfig cardinality_function() {
  // Counts elements, NULL ones included. On DataFusion two cases must stay apart: an empty array,
  // whose length comes back as NULL and is turned into 0, and a NULL array, which has to stay
  // NULL. The CASE therefore tests the array before the COALESCE can see it; with the COALESCE
  // alone a NULL array would count as 0. The dimension 1 counts the outer array, so [[1, 2], [3]]
  // has 2 elements. The result type does not depend on the element type: each list from
  // every_value_list is paired with BIGINT.
  return FunctionConfig{
      .name = "ARRAY_COUNT",
      .category = FunctionCategoryEnum::ARRAY__AGGREGATION_AND_STATISTICS,
      .templates = {{LanguageEnum::SQL, "ARRAY_LENGTH({{ jterm(p('array')) }})"},
                    {LanguageEnum::DUCKDB, "LEN({{ jterm(p('array')) }})"},
                    // The serving runtime's array_length is NULL for an empty array.
                    {LanguageEnum::DATAFUSION,
                     "CASE WHEN {{ jterm(p('array')) }} IS NULL THEN NULL ELSE "
                     "COALESCE(ARRAY_LENGTH({{ jterm(p('array')) }}, 1), 0) END"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = dm::generate_signatures({every_value_list(), {DT::BIGINT}}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_count", _sqlg_array_count),
      .aliases = std::vector<std::string>{"CARDINALITY", "ARRAY_LENGTH"},
      .doc = array_doc("Returns the number of elements in an array.", 100,
                       {DocParam("array", "ARRAY<T>", "The input array to count elements from")},
                       DocReturn("BIGINT", "The number of elements in the array"),
                       "- Counts all elements including duplicates and NULL values\n"
                       "- Returns 0 for empty arrays\n"
                       "- Also available as CARDINALITY alias\n"
                       "- Useful for data validation and conditional logic"),
      .examples = Examples()
                      .ex("CARDINALITY(ARRAY[1, 2, 3, 4, 5])", "5", "5",
                          "Count basic array elements", DT::BIGINT)
                      .ex("CARDINALITY(ARRAY['A', 'B', 'C'])", "3", "3",
                          "Count string array elements", DT::BIGINT)
                      .ex("CARDINALITY(ARRAY[1, 1, 2, 2, 3])", "5", "5",
                          "Count includes duplicates", DT::BIGINT)
                      .ex("CARDINALITY(ARRAY[1, NULL::BIGINT, 2, NULL::BIGINT])", "4", "4",
                          "Count includes NULL values", DT::BIGINT)
                      .ex("CARDINALITY(ARRAY[42])", "1", "1", "Single element array", DT::BIGINT)
                      .ex("CARDINALITY(ARRAY[]::BIGINT[])", "0", "0", "Empty array", DT::BIGINT)
                      .done(),
      // The serving form tests the array for NULL before it counts it.
      .argument_writes = {{.param = "array", .times = 2, .languages = {LanguageEnum::DATAFUSION}}},
  };
}

// Builds the syntax tree of ARRAY_JOIN. The rules it keeps on DuckDB, Trino, BigQuery and
// DataFusion are: a NULL delimiter gives NULL, a NULL array joins to the empty text, and NULL
// elements are left out unless a replacement is given and is not NULL. DataFusion and BigQuery
// return early with forms of their own; the other languages share the lower half, where the array
// is rewritten step by step before a single join. The templates in array_join_function state the
// same rules as text, so the two have to be changed together.
SqlglotNode _sqlg_array_join(const SqlgBuild& b) {
  // Not const, because the branches below wrap it: the replacement of NULL elements and Trino's
  // COALESCE each take the current node and put a larger one in its place. The join at the end
  // reads whatever the last step left.
  SqlglotNode array = b.recurse(b.p("array"));
  // Used up to twice in one tree, once in the join and once in the NULL test of
  // null_delimiter_is_null.
  const SqlglotNode delimiter = b.recurse(b.p("delimiter"));
  // Kept as the raw argument and not yet turned into a node, since it is optional. Each branch
  // asks b.ne first and calls recurse only when there is a replacement to translate.
  const auto replacement = b.p("null_replacement");
  const auto language = b.ctx->base_language;
  // A lambda and not a shared node, so that each use in the tree gets a literal of its own.
  const auto empty_text = [] { return sqltree::literal_string(""); };
  // Writes COALESCE(e, ''). It is how a NULL array ends up as the empty text, the engine's join
  // being NULL for it. It can't tell why the join is NULL, though: a NULL delimiter would become
  // the empty text as well, so where that matters the delimiter has to be tested outside of it.
  const auto or_empty = [&](const SqlglotNode& e) {
    return sqltree::make(Kind::Coalesce,
                         {{"this", e}, {"expressions", sqltree::NodeList{empty_text()}}});
  };
  // Writes CASE WHEN delimiter IS NULL THEN NULL ELSE COALESCE(joined, '') END. The order is what
  // matters: the delimiter is tested first, so that the COALESCE only ever repairs a NULL that
  // comes from the array. With a NULL delimiter the result is NULL; with ',' and a NULL array it
  // is the empty text; with ',' and ['A', 'C'] it is 'A,C'.
  const auto null_delimiter_is_null = [&](SqlglotNode joined) {
    // The test takes a copy of the delimiter, because the original node already sits inside the
    // joined expression and one node should not hang in two places of the tree.
    return sqltree::make(
        Kind::Case,
        {{"ifs",
          sqltree::NodeList{sqltree::make(
              Kind::If, {{"this", sqltree::make(Kind::Is, {{"this", delimiter->copy()},
                                                           {"expression", sqltree::null()}})},
                         {"true", sqltree::null()}})}},
         {"default", or_empty(std::move(joined))}});
  };
  // The serving runtime reads the replacement argument of its array_to_string from the first
  // row alone, and a NULL one as the empty text: each NULL element is replaced, row by row,
  // before the join (a NULL replacement leaves it NULL, and so out). Its join is NULL for a
  // NULL delimiter as for a NULL array: only the array joins as an empty one.
  if (language == LanguageEnum::DATAFUSION) {
    // With 'empty' as the replacement, ['A', NULL, 'C'] becomes ['A', 'empty', 'C'] here and joins
    // to 'A,empty,C'. The NULL searched for is cast to VARCHAR, so that it has the type of the
    // elements and not an untyped NULL. Without a replacement the array goes to the join untouched
    // and its NULL elements are left out there.
    if (b.ne(replacement))
      array = sqlg::sqlg_func(
          "array_replace_all",
          {array, sqltree::cast(sqltree::null(), "VARCHAR", sqlg::sqlglot_dialect_name(language)),
           b.recurse(replacement)});
    // No third argument is passed to array_to_string even when there is a replacement, as the
    // elements have been replaced by now.
    return null_delimiter_is_null(sqlg::sqlg_func("array_to_string", {array, delimiter}));
  }
  // BigQuery joins a NULL array into NULL and answers NULL for a NULL replacement: a NULL array
  // joins as an empty one, as on the other languages, and a NULL replacement leaves the NULL
  // elements out, as no replacement does.
  if (language == LanguageEnum::BIGQUERY) {
    // Without a replacement only a NULL array needs care: it is swapped for an empty one of
    // strings, and ARRAY_TO_STRING skips NULL elements by itself. The delimiter is not wrapped, so
    // a NULL one still makes the result NULL. The names after the colons are matched to the list
    // that follows, so both must be changed together.
    if (!b.ne(replacement))
      return dateandtime::_sqlg_bigquery_expression(
          "ARRAY_TO_STRING(COALESCE(:array, ARRAY<STRING>[]), :delimiter)",
          {{"array", array}, {"delimiter", delimiter}});
    // The array needs no COALESCE in this form: UNNEST of a NULL array gives no rows, ARRAY() over
    // no rows is an empty array, and the join of that is the empty text. The offset is read and
    // sorted by because UNNEST promises no order, and without it the joined elements could change
    // places. A NULL replacement leaves COALESCE(NULL, NULL), still NULL, which ARRAY_TO_STRING
    // then skips.
    return dateandtime::_sqlg_bigquery_expression(
        "ARRAY_TO_STRING(ARRAY(SELECT COALESCE(_tv_x, :replacement) FROM UNNEST(:array) AS _tv_x "
        "WITH OFFSET AS _tv_o ORDER BY _tv_o), :delimiter)",
        {{"array", array}, {"delimiter", delimiter}, {"replacement", b.recurse(replacement)}});
  }
  // A NULL array joins as an empty one on Trino: the join is NULL for a NULL delimiter alone.
  if (language == LanguageEnum::TRINO)
    array = sqltree::make(Kind::Coalesce,
                          {{"this", array},
                           {"expressions", sqltree::NodeList{sqltree::cast(
                                               sqltree::array({}), "ARRAY(VARCHAR)", "trino")}}});
  // A NULL replacement replaces nothing, where Trino's own replacement argument would make the
  // whole join NULL: each element is replaced before the join.
  if (b.ne(replacement)) {
    // Translated only inside this branch, where b.ne has confirmed that there is a replacement.
    const SqlglotNode with = b.recurse(replacement);
    // The variable of the lambda built below. The node itself goes into the body and a copy into
    // the parameter list, so the two uses stay separate nodes of the same name.
    const auto x = sqltree::to_identifier("x");
    // Builds a transform of the array with x -> COALESCE(x, replacement). The array ['A', NULL,
    // 'C'] with 'empty' becomes ['A', 'empty', 'C'], while with a NULL replacement it stays as it
    // was and the join leaves the NULL out. On Trino the array has already been coalesced at this
    // point, so the transform runs over an empty array and not over NULL.
    array = sqltree::make(
        Kind::Transform,
        {{"this", array},
         {"expression",
          sqltree::make(
              Kind::Lambda,
              {{"this", sqltree::make(Kind::Coalesce,
                                      {{"this", x}, {"expressions", sqltree::NodeList{with}}})},
               {"expressions", sqltree::NodeList{x->copy()}}})}});
  }
  // The join gets the array and the delimiter alone. Handing it the replacement too would bring
  // back the engine's own treatment of a NULL replacement, which the transform above exists to
  // avoid.
  auto joined = sqltree::make(Kind::ArrayToString, {{"this", array}, {"expression", delimiter}});
  // DuckDB joins with a comma where the delimiter is NULL: the NULL is kept. The delimiter is a
  // constant there, so reading it twice computes nothing twice.
  if (language == LanguageEnum::DUCKDB)
    return null_delimiter_is_null(joined);
  // Returned without or_empty: the array can't be NULL any more on Trino, so a NULL join comes
  // from a NULL delimiter and must reach the caller. Wrapping it would turn that NULL into the
  // empty text.
  if (language == LanguageEnum::TRINO)
    return joined;
  // For the remaining languages a NULL join, such as that of a NULL array, becomes the empty text.
  return or_empty(joined);
}

// Joins an array of strings into one text, with the same rules for NULL as the tree builder above.
// The parameter is an array of VARCHAR and of nothing else, so arrays of other types have no
// signature here. The replacement may be VARCHAR or EMPTY, the latter standing for a call with two
// arguments; the templates ask ne(p('null_replacement')) to tell the two apart.
FunctionConfig array_join_function() {
  // DuckDB and DataFusion both test the delimiter outside the COALESCE, so that a NULL delimiter
  // is not turned into the empty text along with a NULL array. Both therefore write the delimiter
  // twice, but argument_writes names DataFusion alone: on DuckDB the override makes the delimiter
  // a compile-time constant, and repeating a constant costs nothing. If that override goes, DuckDB
  // needs an entry as well. DuckDB replaces the elements with a list comprehension where Trino
  // uses transform; both keep the order of the elements.
  return FunctionConfig{
      .name = "ARRAY_JOIN",
      .category = FunctionCategoryEnum::ARRAY__STRING_CONVERSION,
      .templates =
          // DuckDB joins with a comma where the delimiter is NULL: the NULL is kept.
      {{LanguageEnum::DUCKDB,
        "CASE WHEN {{ jterm(p('delimiter')) }} IS NULL THEN NULL ELSE "
        "COALESCE(ARRAY_TO_STRING({% if ne(p('null_replacement')) %}[COALESCE(_tv_lp_x, {{ "
        "jterm(p('null_replacement')) }}) for _tv_lp_x in {{ jterm(p('array')) }}]{% else %}{{ "
        "jterm(p('array')) }}{% endif %}, {{ jterm(p('delimiter')) }}), '') END"},
       // Trino: each element is replaced before the join, as a NULL replacement replaces nothing
       // (Trino's own replacement argument would make the whole join NULL).
       // A NULL array joins as an empty one: the join is NULL for a NULL delimiter alone.
       {LanguageEnum::TRINO,
        "array_join({% if ne(p('null_replacement')) %}transform(COALESCE({{ jterm(p('array')) "
        "}}, CAST(ARRAY[] AS ARRAY(VARCHAR))), _tv_lp_x -> COALESCE(_tv_lp_x, {{ "
        "jterm(p('null_replacement')) }})){% else %}COALESCE({{ jterm(p('array')) }}, CAST(ARRAY[] "
        "AS ARRAY(VARCHAR))){% endif %}, {{ jterm(p('delimiter')) }})"},
       // BigQuery: a NULL array joins as an empty one and a NULL replacement leaves the NULL
       // elements out, as on DuckDB.
       {LanguageEnum::BIGQUERY,
        "{% if ne(p('null_replacement')) %}ARRAY_TO_STRING(ARRAY(SELECT COALESCE(_tv_x, {{ "
        "jterm(p('null_replacement')) }}) FROM UNNEST({{ jterm(p('array')) }}) AS _tv_x WITH "
        "OFFSET AS _tv_o ORDER BY _tv_o), {{ jterm(p('delimiter')) }}){% else "
        "%}ARRAY_TO_STRING(COALESCE({{ jterm(p('array')) }}, ARRAY<STRING>[]), {{ "
        "jterm(p('delimiter')) }}){% endif %}"},
       // The serving runtime reads its replacement argument from the first row alone: each NULL
       // element is replaced row by row before the join, and a NULL delimiter keeps the NULL.
       {LanguageEnum::DATAFUSION,
        "CASE WHEN {{ jterm(p('delimiter')) }} IS NULL THEN NULL ELSE "
        "COALESCE(array_to_string({% if ne(p('null_replacement')) %}array_replace_all({{ "
        "jterm(p('array')) }}, CAST(NULL AS VARCHAR), {{ jterm(p('null_replacement')) }}){% else "
        "%}{{ jterm(p('array')) }}{% endif %}, {{ jterm(p('delimiter')) }}), '') END"}},
      .positions = std::vector<std::string>{"array", "delimiter", "null_replacement"},
      .eval_strategy = dynamic_full(3),
      .eval_strategy_overrides = {{LanguageEnum::DUCKDB,
                                   {{"delimiter", EvalStrategyEnum::COMPILE_TIME}}}},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = dm::generate_signatures(
          {{DT::ARRAYVARCHAR}, {DT::VARCHAR}, {DT::VARCHAR, DT::EMPTY}, {DT::VARCHAR}}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_join", _sqlg_array_join),
      .aliases = std::vector<std::string>{"JOIN", "ARRAY_TO_STRING"},
      .doc = array_doc(
          "Joins the elements of an array into a single string using a specified delimiter.",
          std::nullopt,
          {DocParam("array", "ARRAY<T>", "Array of strings to join together"),
           DocParam("delimiter", "VARCHAR", "String to insert between array elements"),
           DocParam("null_replacement", "VARCHAR", "Optional replacement string for NULL values",
                    true)},
          DocReturn("VARCHAR", "A single string with array elements joined by the delimiter"),
          "- Joins array elements into a single string using the specified delimiter\n"
          "- NULL values are omitted unless a replacement string is provided\n"
          "- Empty arrays return an empty string\n"
          "- Single element arrays return just that element (no delimiter)\n"
          "- Useful for creating CSV-like output or human-readable lists"),
      .examples =
          Examples()
              .ex("ARRAY_JOIN(ARRAY['A', 'B', 'C'], ', ')", "'A, B, C'", "A, B, C",
                  "Join with comma and space", DT::VARCHAR)
              .ex("ARRAY_JOIN(ARRAY['apple', 'banana', 'cherry'], '|')", "'apple|banana|cherry'",
                  "apple|banana|cherry", "Join with pipe delimiter", DT::VARCHAR)
              .ex("ARRAY_JOIN(ARRAY['hello', 'world'], '')", "'helloworld'", "helloworld",
                  "Join with no delimiter", DT::VARCHAR)
              .ex("ARRAY_JOIN(ARRAY['one'], ',')", "'one'", "one", "Single element array",
                  DT::VARCHAR)
              .ex("ARRAY_JOIN(ARRAY[]::VARCHAR[], ',')", "''", "(empty)",
                  "Empty array returns empty string", DT::VARCHAR)
              .ex("ARRAY_JOIN(ARRAY['A', NULL::VARCHAR, 'C'], ',')", "'A,C'", "A,C",
                  "NULL becomes empty string", DT::VARCHAR)
              .ex("ARRAY_JOIN(ARRAY['A', NULL::VARCHAR, 'C'], ',', 'empty')", "'A,empty,C'",
                  "A,empty,C", "NULL replacement", DT::VARCHAR)
              .done(),
      // The serving form tests the delimiter for NULL before it joins with it.
      .argument_writes = {{.param = "delimiter",
                           .times = 2,
                           .languages = {LanguageEnum::DATAFUSION}}},
  };
}

// --- CONTAINS_SEQUENCE and ARRAYS_OVERLAP ----------------------------------------------------

namespace {

// Signatures of CONTAINS_SEQUENCE and ARRAYS_OVERLAP. The family "list" already yields list types,
// so a stands for a whole array type and is used as it is for both parameters, which makes the two
// arrays share one element type. set_op_signatures ranges over element types instead and therefore
// calls list_of.
Signatures same_arrays_to_boolean() {
  return signatures_over("list", [](DT a) { return dm::FunctionSignature{a, a, DT::BOOLEAN}; });
}

} // namespace

// Tells whether the elements of sequence stand side by side, in the same order, somewhere in
// array. An empty sequence gives NULL and not TRUE, so on DuckDB and Trino its length is tested
// before the search; Trino's own function would otherwise answer TRUE for it.
FunctionConfig contains_sequence_function() {
  // DuckDB's form, for [1, 2, 3, 4] and [2, 3]: range(1, 4 - 2 + 2) gives the possible starts 1, 2
  // and 3, its end being excluded. The inner filter keeps start 2, where the first element
  // matches, and the outer one compares the slice from 2 to 2 + 2 - 1 with the whole sequence. One
  // start is left, so the answer is TRUE. A sequence longer than the array gives an empty range
  // and so FALSE. This text writes the array three times and the sequence five times, which
  // argument_writes has to repeat exactly.
  return FunctionConfig{
      .name = "CONTAINS_SEQUENCE",
      .category = FunctionCategoryEnum::ARRAY__SEARCH_AND_LOOKUP,
      .templates =
          // A position search, NULL elements included, that slices only where the sequence's
          // first element stands.
      {{LanguageEnum::DUCKDB,
        "CASE WHEN len({{ jterm(p('sequence')) }}) = 0 THEN NULL ELSE "
        "len(list_filter(list_filter(range(1, len({{ jterm(p('array')) }}) - len({{ "
        "jterm(p('sequence')) }}) + 2), _tv_lp_i -> {{ jterm(p('array')) }}[_tv_lp_i] IS NOT "
        "DISTINCT FROM {{ jterm(p('sequence')) }}[1]), _tv_lp_i -> {{ jterm(p('array')) "
        "}}[_tv_lp_i:_tv_lp_i + len({{ jterm(p('sequence')) }}) - 1] IS NOT DISTINCT FROM {{ "
        "jterm(p('sequence')) }})) > 0 END"},
       // Trino finds an empty sequence in any array.
       {LanguageEnum::TRINO,
        "CASE WHEN CARDINALITY({{ jterm(p('sequence')) }}) = 0 THEN NULL ELSE "
        "CONTAINS_SEQUENCE({{ jterm(p('array')) }}, {{ jterm(p('sequence')) }}) END"},
       {LanguageEnum::BIGQUERY,
        _bigquery_template(kBigQueryContainsSequence, {"array", "sequence"})},
       {LanguageEnum::DATAFUSION,
        _placeholder_template(kServingContainsSequence, {"array", "sequence"})}},
      .positions = std::vector<std::string>{"array", "sequence"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = same_arrays_to_boolean(),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_contains_sequence", _sqlg_contains_sequence),
      .doc = array_doc(
          "Returns TRUE if the array contains the specified sequence as a contiguous "
          "subsequence.",
          200,
          {DocParam("array", "ARRAY<T>", "The array to search within"),
           DocParam("sequence", "ARRAY<T>", "The contiguous sequence to find")},
          DocReturn("BOOLEAN", "TRUE if sequence appears contiguously in array, FALSE otherwise"),
          "- Checks for contiguous subsequence match\n"
          "- Elements must appear in order without gaps\n"
          "- Returns FALSE if sequence is not found\n"
          "- Empty `sequence` argument yields NULL (not TRUE)\n"
          "- Uses element equality comparison"),
      .examples = Examples()
                      .ex("CONTAINS_SEQUENCE(ARRAY[1, 2, 3, 4], ARRAY[2, 3])", "true", "true",
                          "Contiguous numeric subsequence", DT::BOOLEAN)
                      .ex("CONTAINS_SEQUENCE(ARRAY['a', 'b', 'c'], ARRAY['b', 'c'])", "true",
                          "true", "Contiguous string subsequence", DT::BOOLEAN)
                      .ex("CONTAINS_SEQUENCE(ARRAY[1, 2, 3], ARRAY[3, 2])", "false", "false",
                          "Wrong order is not a match", DT::BOOLEAN)
                      .ex("CONTAINS_SEQUENCE(ARRAY[1, 2, 3], ARRAY[]::BIGINT[])", "NULL::BOOLEAN",
                          "null", "Empty sequence argument", DT::BOOLEAN)
                      .done(),
      .argument_writes = {{.param = "sequence",
                           .times = 2,
                           .languages = {shared::LanguageEnum::TRINO}},
                          {.param = "array", .times = 3, .languages = {LanguageEnum::DUCKDB}},
                          {.param = "sequence", .times = 5, .languages = {LanguageEnum::DUCKDB}}},
  };
}

// Tells whether the two arrays share an element that is not NULL. A NULL array makes the answer
// NULL, where ARRAY_INTERSECT treats it as empty. DuckDB needs a CASE for that. Trino does not:
// its intersection is NULL for a NULL array, and the NULL passes through the filter, CARDINALITY
// and the comparison.
FunctionConfig arrays_overlap_function() {
  // On Trino [1, NULL] and [NULL, 2] intersect to [NULL], the filter empties it, and 0 > 0 is
  // FALSE. Without the filter the shared NULL would count as a match. On DuckDB the CASE names
  // each array once in the test and once in the intersection, hence the two writes for each in
  // argument_writes. BigQuery chooses between the structural and the plain text by the type of
  // array1, which is enough since both arrays have the same type.
  return FunctionConfig{
      .name = "ARRAYS_OVERLAP",
      .category = FunctionCategoryEnum::ARRAY__SET_OPERATIONS,
      // DuckDB intersects a NULL array as an empty one: whether it overlaps is unknown instead.
      .templates = {{LanguageEnum::DUCKDB,
                     "(CASE WHEN {{ jterm(p('array1')) }} IS NULL OR {{ jterm(p('array2')) }} IS "
                     "NULL THEN NULL ELSE len(list_sort(LIST_INTERSECT({{ jterm(p('array1')) }}, "
                     "{{ jterm(p('array2')) }}))) > 0 END)"},
                    // Trino's intersection keeps a NULL element both arrays hold; NULL elements
                    // match nothing.
                    {LanguageEnum::TRINO,
                     "(CARDINALITY(FILTER(ARRAY_INTERSECT({{ jterm(p('array1')) }}, {{ "
                     "jterm(p('array2')) }}), _tv_lp_x -> _tv_lp_x IS NOT NULL)) > 0)"},
                    {LanguageEnum::SQL,
                     "ARRAYS_OVERLAP({{ jterm(p('array1')) }}, {{ jterm(p('array2')) }})"},
                    {LanguageEnum::BIGQUERY,
                     "{% if gto(p('array1')).is_array_of_rows() or "
                     "gto(p('array1')).is_array_of_arrays() %}" +
                         _bigquery_template(_bigquery_structural_by_text(kBigQueryArraysOverlap),
                                            {"array1", "array2"}) +
                         "{% else %}" +
                         _bigquery_template(kBigQueryArraysOverlap, {"array1", "array2"}) +
                         "{% endif %}"}},
      .positions = std::vector<std::string>{"array1", "array2"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = same_arrays_to_boolean(),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_arrays_overlap", _sqlg_arrays_overlap),
      .doc = array_doc(
          "Returns TRUE if any elements are common between the two arrays.", 400,
          {DocParam("array1", "ARRAY<T>", "First array to check"),
           DocParam("array2", "ARRAY<T>", "Second array to check")},
          DocReturn("BOOLEAN", "TRUE if arrays share at least one element, FALSE otherwise"),
          "\n- Returns TRUE if arrays have any common elements\n"
          "- Returns FALSE if arrays have no common elements\n"
          "- Empty arrays return false\n"
          "- Uses element equality comparison\n"),
      .examples = Examples()
                      .ex("ARRAYS_OVERLAP(ARRAY[1, 2], ARRAY[2, 3])", "true", "true",
                          "Shares element 2", DT::BOOLEAN)
                      .ex("ARRAYS_OVERLAP(ARRAY[1, 2], ARRAY[3, 4])", "false", "false",
                          "Disjoint arrays", DT::BOOLEAN)
                      .ex("ARRAYS_OVERLAP(ARRAY[]::BIGINT[], ARRAY[1])", "false", "false",
                          "Empty array", DT::BOOLEAN)
                      .done(),
      .argument_writes = {{.param = "array1", .times = 2, .languages = {LanguageEnum::DUCKDB}},
                          {.param = "array2", .times = 2, .languages = {LanguageEnum::DUCKDB}}},
  };
}

// --- ARRAY_POSITION and CONTAINS -------------------------------------------------------------

FunctionConfig array_position_function() {
  // Trino needs two searches. A value uses ARRAY_POSITION, with NULLIF turning the 0 of an absent
  // element into NULL. A NULL element is looked up by index: [1, NULL, 3] has the indexes 1, 2, 3,
  // the transform gives [NULL, 2, NULL], the filter leaves [2], and its first entry is 2. If no
  // element is NULL, ELEMENT_AT finds nothing and gives NULL. The test for an empty array must
  // stay, because SEQUENCE(1, 0) counts down to 1, 0 and does not come out empty. DuckDB's
  // position is cast to match the declared BIGINT.
  return FunctionConfig{
      .name = "ARRAY_POSITION",
      .category = FunctionCategoryEnum::ARRAY__SEARCH_AND_LOOKUP,
      .templates =
          {{LanguageEnum::SQL,
            "ARRAY_POSITION({{ jterm(p('array')) }}, {{ jterm(p('element')) }})"},
           {LanguageEnum::DUCKDB,
            "CAST(LIST_POSITION({{ jterm(p('array')) }}, {{ jterm(p('element')) }}) AS BIGINT)"},
           // Trino's position is 0 for an absent element and never finds a NULL: a NULL element
           // looks up the first NULL position itself.
           {LanguageEnum::TRINO,
            "CASE WHEN {{ jterm(p('element')) }} IS NULL THEN IF(CARDINALITY({{ jterm(p('array')) "
            "}}) = 0, NULL, ELEMENT_AT(FILTER(TRANSFORM(SEQUENCE(1, CARDINALITY({{ "
            "jterm(p('array')) }})), _tv_lp_i -> IF(ELEMENT_AT({{ jterm(p('array')) }}, _tv_lp_i) "
            "IS NULL, _tv_lp_i)), _tv_lp_x -> _tv_lp_x IS NOT NULL), 1)) ELSE "
            "NULLIF(ARRAY_POSITION({{ jterm(p('array')) }}, {{ jterm(p('element')) }}), 0) END"},
           {LanguageEnum::BIGQUERY,
            "{% if gto(p('array')).is_array_of_rows() or gto(p('array')).is_array_of_arrays() "
            "%}" +
                _bigquery_template(_bigquery_structural_by_text(kBigQueryArrayPosition),
                                   {"array", "element"}) +
                "{% else %}" + _bigquery_template(kBigQueryArrayPosition, {"array", "element"}) +
                "{% endif %}"}},
      .positions = std::vector<std::string>{"array", "element"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = signatures_over("scalar",
                                    [](DT t) {
                                      // The element has the array's element type, and the result
                                      // is BIGINT for each of them. The DuckDB template casts to
                                      // the same type, so the two have to change together.
                                      return dm::FunctionSignature{list_of(t), t, DT::BIGINT};
                                    }),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_position", _sqlg_array_position),
      .doc = array_doc(
          "Returns the 1-based position of the first occurrence of an element in an array.", 300,
          {DocParam("array", "ARRAY<T>", "The array to search in"),
           DocParam("element", "T", "The element to find in the array")},
          DocReturn("BIGINT", "The 1-based position of the first occurrence, or NULL if not found"),
          "- Returns 1-based index (SQL standard)\n"
          "- Finds only the first occurrence of the element\n"
          "- Returns NULL if element is not found in the array\n"
          "- Performs exact match comparison (case-sensitive for strings)\n"
          "- Can find NULL values in arrays\n"
          "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: element and array must share the exact "
          "same type; mismatched schemas raise a user error"),
      .examples = Examples()
                      .ex("ARRAY_POSITION(ARRAY[1, 2, 3, 4], 3)", "3", "3",
                          "Find element at position 3", DT::BIGINT)
                      .ex("ARRAY_POSITION(ARRAY['A', 'B', 'C'], 'B')", "2", "2",
                          "Find string element", DT::BIGINT)
                      .ex("ARRAY_POSITION(ARRAY['apple', 'banana', 'apple'], 'apple')", "1", "1",
                          "First occurrence only", DT::BIGINT)
                      .ex("ARRAY_POSITION(ARRAY[1, 2, 3], 5)", "NULL::BIGINT", "null",
                          "Element not found", DT::BIGINT)
                      .ex("ARRAY_POSITION(ARRAY[1, NULL::BIGINT, 3], NULL::BIGINT)", "2", "2",
                          "Find NULL element", DT::BIGINT)
                      .ex("ARRAY_POSITION(ARRAY[]::BIGINT[], 1)", "NULL::BIGINT", "null",
                          "Empty array", DT::BIGINT)
                      .ex("ARRAY_POSITION(ARRAY[1, 2, 2, 3], 2)", "2", "2",
                          "First occurrence of duplicate", DT::BIGINT)
                      .done(),
      .argument_writes =
          {{.param = "array", .times = 4, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "element", .times = 2, .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// Tells whether an element occurs in an array. Unlike ARRAY_POSITION, which can find a NULL, a
// search for NULL is answered with NULL here, as the example with [1, NULL, 3] shows. Code that
// has to detect NULL elements should therefore go through ARRAY_POSITION. ARRAY_CONTAINS is an
// alias of the same config.
FunctionConfig contains_function() {
  // Filled by hand, since the listed types are a fixed short choice and not one of the named
  // families.
  Signatures signatures;
  // Each type gives one signature: a list of t, an element t, and BOOLEAN as the result. BIGINT,
  // for example, accepts an array of BIGINT with a BIGINT element. Other element types, rows and
  // nested arrays among them, get no signature from this loop, although the BigQuery template has
  // a branch for the latter two.
  for (DT t : {DT::BIGINT, DT::VARCHAR, DT::DATE, DT::TIMESTAMP})
    signatures.emplace_back(dm::FunctionSignature{list_of(t), t, DT::BOOLEAN},
                            value::Value::dict());
  // DuckDB and Trino call the engine's own function without a CASE around it, so the answer for a
  // NULL element is the engine's. BigQuery compares rows and arrays through the structural rewrite
  // and uses the plain text for the other types; the type of the array decides, not that of the
  // element. The signatures are moved into the config, so the local vector must not be read after
  // this point.
  return FunctionConfig{
      .name = "CONTAINS",
      .category = FunctionCategoryEnum::ARRAY__SEARCH_AND_LOOKUP,
      .templates = {{LanguageEnum::DUCKDB,
                     "LIST_CONTAINS({{ jterm(p('array')) }}, {{ jterm(p('element')) }})"},
                    {LanguageEnum::TRINO,
                     "CONTAINS({{ jterm(p('array')) }}, {{ jterm(p('element')) }})"},
                    {LanguageEnum::BIGQUERY,
                     "{% if gto(p('array')).is_array_of_rows() or "
                     "gto(p('array')).is_array_of_arrays() %}" +
                         _bigquery_template(_bigquery_structural_by_text(kBigQueryContains),
                                            {"array", "element"}) +
                         "{% else %}" +
                         _bigquery_template(kBigQueryContains, {"array", "element"}) +
                         "{% endif %}"},
                    {LanguageEnum::DATAFUSION,
                     "ARRAY_CONTAINS({{ jterm(p('array')) }}, {{ jterm(p('element')) }})"}},
      .positions = std::vector<std::string>{"array", "element"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = std::move(signatures),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_contains", _sqlg_contains),
      .aliases = std::vector<std::string>{"ARRAY_CONTAINS"},
      .doc = array_doc(
          "Returns TRUE if the array contains the specified element.", 100,
          {DocParam("array", "ARRAY<T>", "The array to search in"),
           DocParam("element", "T", "The element to check for existence")},
          DocReturn("BOOLEAN", "TRUE if the element exists in the array, FALSE otherwise"),
          "- Returns boolean value indicating element presence\n"
          "- Uses exact match comparison (case-sensitive for strings)\n"
          "- Returns NULL if checking for NULL element\n"
          "- Empty arrays always return FALSE\n"
          "- More efficient than ARRAY_POSITION for simple existence checks\n"
          "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: element and array must share the exact "
          "same type; mismatched schemas raise a user error"),
      .examples =
          Examples()
              .ex("CONTAINS(ARRAY[1, 2, 3, 4], 3)", "true", "true", "Element exists", DT::BOOLEAN)
              .ex("CONTAINS(ARRAY['A', 'B', 'C'], 'B')", "true", "true", "String element exists",
                  DT::BOOLEAN)
              .ex("CONTAINS(ARRAY[1, 2, 3], 5)", "false", "false", "Element does not exist",
                  DT::BOOLEAN)
              .ex("CONTAINS(ARRAY['apple', 'banana'], 'cherry')", "false", "false",
                  "String not found", DT::BOOLEAN)
              .ex("CONTAINS(ARRAY[1, 2, 2, 3], 2)", "true", "true", "Duplicate element found",
                  DT::BOOLEAN)
              .ex("CONTAINS(ARRAY[1, NULL::BIGINT, 3], NULL::BIGINT)", "NULL::BOOLEAN", "null",
                  "NULL element is NULL", DT::BOOLEAN)
              .ex("CONTAINS(ARRAY[]::BIGINT[], 1)", "false", "false", "Empty array", DT::BOOLEAN)
              .ex("CONTAINS(ARRAY['Hello', 'World'], 'hello')", "false", "false",
                  "Case-sensitive comparison", DT::BOOLEAN)
              .done(),
      .argument_writes = {{.param = "element",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DATAFUSION}}},
  };
}

} // namespace tarnvale::translator::functions::sql::array
