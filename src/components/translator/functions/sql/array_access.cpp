// ELEMENT_AT_POS, ELEMENTS_AT_POS, SLICE, SLICE_END, UNWRAP_ONE, UNWRAP, ARRAY_LOOKUP,
// ARRAY_CONCAT, ZIP, REPEAT and SEQUENCE.
#include <map>
#include <string>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/array.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "shared/enums.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql::array {

namespace dm = tarnvale::datamodel;
using comparison::detail::Examples;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using dm::OperatorConfig;
using dm::OperatorDoc;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;
using DT = shared::DataTypeEnum;

namespace {

// Gives the list type whose elements have the type t. ARRAY_LOOKUP and REPEAT use it to tie an
// array position of a signature to the element type of another position in the same key, so that
// BIGINT goes with an array of BIGINT.
DT list_of(DT t) {
  return shared::type_to_typelist(t);
}

// Per array type A of the subset "list", every combination of the optional positions.
Signatures slice_signatures(bool optional_length) {
  Signatures out;
  // With optional_length an array type gives four keys: length and step, length alone, step alone,
  // neither. Without it there are two, with the step and without. A new optional position would
  // double the count again, and the order of the entries in the key must stay the order of the
  // positions lists of the two functions.
  for (DT a : shared::subset("list"))
    for (DT l :
         optional_length ? std::vector<DT>{DT::BIGINT, DT::EMPTY} : std::vector<DT>{DT::BIGINT})
      for (DT s : {DT::BIGINT, DT::EMPTY})
        out.emplace_back(dm::FunctionSignature{a, DT::BIGINT, l, s, DT::GUESS},
                         value::Value::dict());
  return out;
}

} // namespace

// --- ELEMENT_AT_POS and ELEMENTS_AT_POS ------------------------------------------------------

FunctionConfig element_at_pos_function() {
  // The SQL is held twice, as template text per language and as the tree builder
  // _sqlg_element_at_pos, so a change of meaning has to be made in both. DuckDB, Trino and
  // DataFusion have a function that counts from 1 and takes negative positions, so their texts
  // pass the two arguments on. BigQuery has none, and its text computes a zero-based offset.
  return FunctionConfig{
      .name = "ELEMENT_AT_POS",
      .category = FunctionCategoryEnum::ARRAY__ELEMENT_ACCESS,
      .templates =
          {{LanguageEnum::DUCKDB,
            "LIST_ELEMENT({{ jterm(p('list')) }}, {{ jterm(p('position')) }})"},
           {LanguageEnum::TRINO, "ELEMENT_AT({{ jterm(p('list')) }}, {{ jterm(p('position')) }})"},
           {LanguageEnum::BIGQUERY,
            "{{ jterm(p('list')) }}[SAFE_OFFSET(CASE WHEN {{ jterm(p('position')) }} < 0 THEN "
            "ARRAY_LENGTH({{ jterm(p('list')) }}) + {{ jterm(p('position')) }} ELSE {{ "
            "jterm(p('position')) }} - 1 END)]"},
           {LanguageEnum::DATAFUSION,
            "ARRAY_ELEMENT({{ jterm(p('list')) }}, {{ jterm(p('position')) }})"}},
      .positions = std::vector<std::string>{"list", "position"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_element_at_pos", _sqlg_element_at_pos),
      .formatting_function = format::format_element_at_pos(),
      .has_operator_form = true,
      .doc = array_doc(
          "Returns the element at the specified position in an array.", 100,
          {DocParam("array", "ARRAY<T>", "The array to access"),
           DocParam("position", "BIGINT", "1-based position (negative values count from end)")},
          DocReturn("T", "The element at the specified position"),
          "\n- Uses 1-based indexing (first element is at position 1)\n"
          "- Negative positions count from the end (-1 is last element)\n"
          "- A literal position of 0 is rejected (same rule as SLICE)\n"
          "- Returns NULL if position is out of bounds\n"
          "- Returns NULL if array is NULL\n"),
      .examples =
          Examples()
              .ex("ELEMENT_AT_POS(ARRAY[1, 2, 3], 2)", "2", "2", "1-based index", DT::BIGINT)
              .ex("ELEMENT_AT_POS(ARRAY[1, 2, 3], -1)", "3", "3", "Negative index counts from end",
                  DT::BIGINT)
              .ex("ELEMENT_AT_POS(ARRAY[1, 2, 3], 10)", "NULL::BIGINT", "null", "Out of bounds",
                  DT::BIGINT)
              .done(),
  };
}

// Maps an array of positions to the elements found there, in the order of the positions. The
// positions come in two shapes: an array literal, whose elements are written out by
// kPositionsLoop, and any other expression, which is written whole. The four texts make the same
// is_array() test, so a new language needs both branches too.
FunctionConfig elements_at_pos_function() {
  // Writes the elements of the positions literal separated by commas, with none after the last:
  // ARRAY[4, 1] becomes "4, 1", to which the surrounding text adds its own brackets. It is static
  // so that the lambda of the BigQuery entry can read it without a capture.
  static const char* const kPositionsLoop =
      "{% for pos in gie(p('positions')) %}{{ jterm(pos) }}{{ ', ' if not loop.last }}{% endfor "
      "%}";
  // On DuckDB and Trino the list is wrapped in a one-element array, the outer mapping names it
  // _tv_lp_l, and the closing [1] takes the single result out again. On DataFusion, positions [4,
  // 1] over [10, 20, 30, 40] give the ordinals 0, 1 and 2; the elements are gathered in that
  // order, and array_pop_front drops the entry of ordinal 0, which leaves [40, 10]. Removing the
  // pop or starting the series at 1 needs the other change as well.
  return FunctionConfig{
      .name = "ELEMENTS_AT_POS",
      .category = FunctionCategoryEnum::ARRAY__ELEMENT_ACCESS,
      // A NULL list gives NULL, not one NULL per position: the DuckDB and Trino forms bind the
      // list once, in a one-element array the mapping reads it from.
      .templates =
          {{LanguageEnum::DUCKDB,
            std::string(
                "list_transform([{{ jterm(p('list')) }}], _tv_lp_l -> CASE WHEN _tv_lp_l IS "
                "NULL THEN NULL ELSE [\n                _tv_lp_l[_tv_lp_i]\n                "
                "for _tv_lp_i "
                "in\n                {% if p('positions').is_array() %}\n              "
                "      [") +
                kPositionsLoop +
                "]\n                {% else %}\n                    {{ jterm(p('positions')) "
                "}}\n                {% endif %}\n            ] END)[1]"},
           {LanguageEnum::TRINO,
            std::string("transform(ARRAY[{{ jterm(p('list')) }}], _tv_lp_l -> IF(_tv_lp_l IS NULL, "
                        "NULL, transform(\n            {% if p('positions').is_array() %}\n  "
                        "        "
                        "      ARRAY[") +
                kPositionsLoop +
                "]\n            {% else %}\n                {{ jterm(p('positions')) }}\n      "
                "      {% endif %},\n            _tv_lp_i -> element_at(_tv_lp_l, "
                "_tv_lp_i))))[1]\n "
                "           "},
           // The positions written as an array literal are that array's elements.
           {LanguageEnum::BIGQUERY,
            [] {
              // Only the list is named for _placeholder_template here. The positions need a
              // template branch of their own, since a literal and another expression are written
              // differently, so their marker _TV_P2 is still in the text and is replaced in the
              // next step.
              std::string text = _placeholder_template(kBigQueryElementsAtPos, {"list"});
              // The 6 is the length of the marker "_TV_P2", and the first occurrence alone is
              // replaced. The marker therefore has to stand in kBigQueryElementsAtPos exactly
              // once: if it were gone, find would return npos and replace would throw
              // std::out_of_range while the function is being registered.
              text.replace(text.find("_TV_P2"), 6,
                           std::string("{% if p('positions').is_array() %}[") + kPositionsLoop +
                               "]{% else %}{{ jterm(p('positions')) }}{% endif %}");
              return text;
            }()},
           // The series form of the syntax tree, whose series starts at 0 so that empty
           // positions give the empty array, not the NULL of no rows. The positions, read for
           // their length and for each element, are bound once, and the list with them, which
           // is read at each position and whose NULL leaves the series without rows.
           {LanguageEnum::DATAFUSION,
            std::string("{% set tv_positions = '_tv_pos' %}") +
                sql::_serving_array_length_set("tv_n", "tv_positions") +
                "(SELECT array_pop_front(ARRAY_AGG(array_element(_tv_lst, "
                "CAST(array_element(_tv_pos, CAST(ord AS INT)) AS INT)) ORDER BY ord)) "
                "FROM (SELECT _tv_pos, _tv_lst, UNNEST(GENERATE_SERIES(0, CASE WHEN _tv_lst IS "
                "NULL THEN NULL ELSE CAST({{ tv_n }} AS INT) END)) AS ord FROM (SELECT {% if "
                "p('positions').is_array() %}make_array(" +
                kPositionsLoop +
                "){% else %}{{ jterm(p('positions')) }}{% endif %} AS _tv_pos, {{ "
                "jterm(p('list')) }} AS _tv_lst) AS _tv_pb) AS t)\n"
                "            "}},
      .positions = std::vector<std::string>{"list", "positions"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_elements_at_pos", _sqlg_elements_at_pos),
      .formatting_function = format::format_elements_at_pos(),
      .has_operator_form = true,
      .doc = array_doc(
          "Returns the elements at multiple specified positions in an array.", 200,
          {DocParam("array", "ARRAY<T>", "The array to access"),
           DocParam("positions", "ARRAY<BIGINT>", "Array of 1-based positions to extract")},
          DocReturn("ARRAY<T>", "Array containing elements at the specified positions"),
          "\n- Uses 1-based indexing for positions\n"
          "- Negative positions count from the end\n"
          "- Out of bounds positions return NULL for that element\n"
          "- Preserves the order of positions array\n"),
      .examples = Examples()
                      .ex("ELEMENTS_AT_POS(ARRAY[10, 20, 30, 40], ARRAY[4, 1])", "ARRAY[40, 10]",
                          "[40, 10]", "Order follows positions array", DT::ARRAYBIGINT)
                      .ex("ELEMENTS_AT_POS(ARRAY[10, 20, 30], ARRAY[3, 1])", "ARRAY[30, 10]",
                          "[30, 10]", "Multiple positions", DT::ARRAYBIGINT)
                      .done(),
  };
}

// --- SLICE and SLICE_END ---------------------------------------------------------------------

namespace {

// A start before the first element starts at the first; a start past the end, 0 (one past the
// last) included, gives nothing; a negative length takes none. No array holds 2^62 - 1 elements: a
// start or a length beyond reads as 2^62 - 1, which keeps the sums of positions within BIGINT.
// DuckDB reads a negative end as counted from the end and refuses a step of 0, so a walk back stops
// at 0 and a step of 0 gives an empty array; a NULL argument still gives NULL.
const char* const kSliceDuckdb = R"T(
            {% set step_value = jterm(p('step')) if ne(p('step')) else '1' %}
            {% set n = 'ARRAY_LENGTH(' + jterm(p('array')) + ')' %}
            {% set start_pos = 'CASE WHEN ' + jterm(p('start')) + ' > 4611686018427387903 THEN 4611686018427387903 WHEN ' + jterm(p('start')) + ' > 0 THEN ' + jterm(p('start')) + ' WHEN ' + n + ' + ' + jterm(p('start')) + ' + 1 < 1 THEN 1 ELSE ' + n + ' + ' + jterm(p('start')) + ' + 1 END' %}
            {% set nothing = 'CAST([] AS ' + gt(identifier) + ')' %}
            {% set out_of_range = jterm(p('start')) + ' > ' + n + ' OR ' + jterm(p('start')) + ' = 0 OR ' + step_value + ' = 0' %}
            {% set unknown = jterm(p('array')) + ' IS NULL OR ' + jterm(p('start')) + ' IS NULL OR ' + step_value + ' IS NULL' + ((' OR ' + jterm(p('length')) + ' IS NULL') if ne(p('length')) else '') %}
            {% if ne(p('length')) %}
                {% set length_value = 'CASE WHEN ' + jterm(p('length')) + ' < 0 THEN 0 WHEN ' + jterm(p('length')) + ' > 4611686018427387903 THEN 4611686018427387903 ELSE ' + jterm(p('length')) + ' END' %}
                {% if ne(p('step')) %}
                    {% set back_end = '(' + start_pos + ') - (' + length_value + ') + 1' %}
                    {% set end_calc = 'CASE WHEN ' + step_value + ' > 0 THEN (' + start_pos + ') + (' + length_value + ') - 1 WHEN ' + back_end + ' < 0 THEN 0 ELSE ' + back_end + ' END' %}
                    CASE WHEN {{ unknown }} THEN NULL WHEN {{ out_of_range }} THEN {{ nothing }} ELSE {{ jterm(p('array')) }}[{{ start_pos }}:{{ end_calc }}:{{ step_value }}] END
                {% else %}
                    {{ jterm(p('array')) }}[{{ start_pos }}:({{ start_pos }}) + ({{ length_value }}) - 1]
                {% endif %}
            {% else %}
                {% if ne(p('step')) %}
                    CASE WHEN {{ unknown }} THEN NULL WHEN {{ out_of_range }} THEN {{ nothing }} ELSE {{ jterm(p('array')) }}[{{ start_pos }}:-:{{ step_value }}] END
                {% else %}
                    {{ jterm(p('array')) }}[{{ start_pos }}:]
                {% endif %}
            {% endif %}
        )T";

// The walk starts at the start position (the first element for a start before it) and keeps to
// the positions the array has within the length, in the direction of the step: a start past the
// end (0, one past the last, included), a negative length or a step of 0 give nothing, a NULL
// argument NULL. The NULL elements met stay. A length beyond 2^62 - 1, more than any array holds,
// reads as 2^62 - 1, which keeps the sums of positions within BIGINT.
const char* const kSliceSql = R"T(
            {% macro CARDINALITY() %}
                {% if language == LanguageEnum.TRINO %}CARDINALITY{%- else -%}ARRAY_LENGTH{%- endif -%}
            {% endmacro %}

            {% set step_value = jterm(p('step')) if ne(p('step')) else '1' %}
            {% set n = CARDINALITY() + '(' + jterm(p('array')) + ')' %}

            {% set start_calc = 'CASE
                WHEN ' + jterm(p('start')) + ' > 4611686018427387903 THEN 4611686018427387903
                WHEN ' + jterm(p('start')) + ' > 0 THEN ' + jterm(p('start')) + '
                ELSE GREATEST(1, ' + n + ' + ' + jterm(p('start')) + ' + 1)
            END' %}

            {% if ne(p('length')) %}
                {% set length_calc = 'CASE WHEN ' + jterm(p('length')) + ' < 0 THEN 0 WHEN ' + jterm(p('length')) + ' > 4611686018427387903 THEN 4611686018427387903 ELSE ' + jterm(p('length')) + ' END' %}
            {% else %}
                {% set length_calc = n %}
            {% endif %}

            {# The last position the walk may reach, in the direction of the step. #}
            {% set last_calc = 'CASE
                WHEN ' + step_value + ' > 0 THEN LEAST(' + n + ', (' + start_calc + ') + (' + length_calc + ') - 1)
                ELSE GREATEST(1, (' + start_calc + ') - (' + length_calc + ') + 1)
            END' %}

            CASE
                WHEN {{ jterm(p('array')) }} IS NULL OR {{ jterm(p('start')) }} IS NULL OR {{ step_value }} IS NULL{% if ne(p('length')) %} OR {{ jterm(p('length')) }} IS NULL{% endif %} THEN NULL
                WHEN {{ n }} = 0 THEN ARRAY[]
                WHEN {{ step_value }} = 0 THEN ARRAY[]
                WHEN {{ jterm(p('start')) }} > {{ n }} OR {{ jterm(p('start')) }} = 0 THEN ARRAY[]
                WHEN {{ step_value }} > 0 AND ({{ last_calc }}) < ({{ start_calc }}) THEN ARRAY[]
                WHEN {{ step_value }} < 0 AND ({{ last_calc }}) > ({{ start_calc }}) THEN ARRAY[]
                WHEN {{ step_value }} = 1 THEN
                    {% if language == LanguageEnum.TRINO %}
                        SLICE({{ jterm(p('array')) }}, {{ start_calc }}, ({{ last_calc }}) - ({{ start_calc }}) + 1)
                    {% else %}
                        ARRAY_SLICE({{ jterm(p('array')) }}, {{ start_calc }}, {{ last_calc }})
                    {% endif %}
                WHEN {{ step_value }} = -1 THEN
                    {% if language == LanguageEnum.TRINO %}
                        REVERSE(SLICE({{ jterm(p('array')) }}, {{ last_calc }}, ({{ start_calc }}) - ({{ last_calc }}) + 1))
                    {% else %}
                        ARRAY_REVERSE(ARRAY_SLICE({{ jterm(p('array')) }}, {{ last_calc }}, {{ start_calc }}))
                    {% endif %}
                ELSE
                    {% if language == LanguageEnum.TRINO %}
                        CAST(
                            TRANSFORM(
                                SEQUENCE({{ start_calc }}, {{ last_calc }}, {{ step_value }}),
                                _tv_lp_i -> ELEMENT_AT({{ jterm(p('array')) }}, _tv_lp_i)
                            )
                        AS {{ gt(identifier) }})
                    {% elif language == LanguageEnum.DUCKDB %}
                        CAST(
                            LIST_TRANSFORM(
                                GENERATE_SERIES({{ start_calc }}, {{ last_calc }}, {{ step_value }}),
                                _tv_lp_i -> LIST_ELEMENT({{ jterm(p('array')) }}, _tv_lp_i)
                            )
                        AS {{ gt(identifier) }})
                    {% else %}
                        CAST(
                            ARRAY(
                                SELECT {{ jterm(p('array')) }}[OFFSET(i-1)]
                                FROM UNNEST(GENERATE_ARRAY({{ start_calc }}, {{ last_calc }}, {{ step_value }})) AS i WITH OFFSET AS o
                                ORDER BY o
                            )
                        AS {{ gt(identifier) }})
                    {% endif %}
            END
        )T";

// The serving runtime's array_slice reads a negative end as counted from the end and refuses a
// step of 0, as DuckDB's does: a walk back stops at the first element, and a start past the end
// or a step of 0 gives nothing, a NULL argument NULL. Its array_length is NULL for an empty array
// in some versions and 0 in others: the length is read from the array bound once in a one-row
// subquery, 0 when it is there and empty. The syntax trees write the same form.
std::string slice_datafusion() {
  // The text is put together around _serving_array_length_set, which defines the template variable
  // n from a. The order matters: a must be set before it, and start_pos and end_pos, which read n,
  // come after it. The conditions for an empty result are collected in the list nothing and those
  // for NULL in unknown, so that a plain SLICE(array, start) is a bare array_slice with no CASE
  // around it. Where the CASE is written, the NULL test comes first and wins over the empty array.
  return R"T(
            {% set a = jterm(p('array')) %}
            {% set s = jterm(p('start')) %}
)T" + _serving_array_length_set("n", "a") +
         R"T(
            {% set start_pos = 'CASE WHEN ' + s + ' > 4611686018427387903 THEN 4611686018427387903 WHEN ' + s + ' > 0 THEN ' + s + ' WHEN ' + n + ' + ' + s + ' + 1 < 1 THEN 1 ELSE ' + n + ' + ' + s + ' + 1 END' %}
            {% set nothing = [] %}
            {% set unknown = [a + ' IS NULL', s + ' IS NULL'] %}
            {% if ne(p('length')) %}
                {% set l = jterm(p('length')) %}
                {% set length_value = 'CASE WHEN ' + l + ' < 0 THEN 0 WHEN ' + l + ' > 4611686018427387903 THEN 4611686018427387903 ELSE ' + l + ' END' %}
                {% set _ = nothing.append(l + ' <= 0') %}
                {% set _ = unknown.append(l + ' IS NULL') %}
            {% endif %}
            {% if ne(p('step')) %}
                {% set st = jterm(p('step')) %}
                {% set _ = nothing.append(s + ' > ' + n) %}
                {% set _ = nothing.append(s + ' = 0') %}
                {% set _ = nothing.append(st + ' = 0') %}
                {% set _ = unknown.append(st + ' IS NULL') %}
            {% endif %}
            {% if ne(p('length')) and ne(p('step')) %}
                {% set back = '(' + start_pos + ') - (' + length_value + ') + 1' %}
                {% set end_pos = 'CASE WHEN ' + st + ' > 0 THEN (' + start_pos + ') + (' + length_value + ') - 1 WHEN ' + back + ' < 1 THEN 1 ELSE ' + back + ' END' %}
            {% elif ne(p('length')) %}
                {% set end_pos = '(' + start_pos + ') + (' + length_value + ') - 1' %}
            {% elif ne(p('step')) %}
                {% set end_pos = 'CASE WHEN ' + st + ' > 0 THEN ' + n + ' ELSE 1 END' %}
            {% else %}
                {% set end_pos = n %}
            {% endif %}
            {% set sliced = 'array_slice(' + a + ', CAST(' + start_pos + ' AS INT), CAST(' + end_pos + ' AS INT)' + ((', CAST(' + st + ' AS INT)') if ne(p('step')) else '') + ')' %}
            {% if nothing %}
                CASE WHEN {{ unknown|join(' OR ') }} THEN NULL WHEN {{ nothing|join(' OR ') }} THEN CAST(make_array() AS {{ gt(identifier) }}) ELSE {{ sliced }} END
            {% else %}
                {{ sliced }}
            {% endif %}
        )T";
}

// A position before the first element stands as 0, just before it, which DuckDB reads as the
// first for a start and as none for an end; counted from the end once more it would land inside.
// A step of 0, which DuckDB refuses at run time, walks nowhere: the slice from 1 to 0, empty (NULL
// for a NULL array, start or end).
const char* const kSliceEndDuckdb = R"T(
            {% set step_value = jterm(p('step')) if ne(p('step')) else '1' %}
            {% set start_pos = 'CASE WHEN ' + jterm(p('start')) + ' > 0 THEN ' + jterm(p('start')) + ' WHEN ARRAY_LENGTH(' + jterm(p('array')) + ') + ' + jterm(p('start')) + ' + 1 < 1 THEN 0 ELSE ARRAY_LENGTH(' + jterm(p('array')) + ') + ' + jterm(p('start')) + ' + 1 END' %}
            {% set end_pos = 'CASE WHEN ' + jterm(p('end')) + ' > 0 THEN ' + jterm(p('end')) + ' WHEN ARRAY_LENGTH(' + jterm(p('array')) + ') + ' + jterm(p('end')) + ' + 1 < 1 THEN 0 ELSE ARRAY_LENGTH(' + jterm(p('array')) + ') + ' + jterm(p('end')) + ' + 1 END' %}
            {% if ne(p('step')) %}
                list_transform([{{ step_value }}], _tv_lp_st -> {{ jterm(p('array')) }}[CASE WHEN _tv_lp_st = 0 AND {{ jterm(p('start')) }} IS NOT NULL AND {{ jterm(p('end')) }} IS NOT NULL THEN 1 ELSE {{ start_pos }} END:CASE WHEN _tv_lp_st = 0 AND {{ jterm(p('start')) }} IS NOT NULL AND {{ jterm(p('end')) }} IS NOT NULL THEN 0 ELSE {{ end_pos }} END:CASE WHEN _tv_lp_st = 0 THEN 1 ELSE _tv_lp_st END])[1]
            {% else %}
                {{ jterm(p('array')) }}[{{ start_pos }}:{{ end_pos }}]
            {% endif %}
        )T";

// A position before the first element stands as 0, which the serving runtime's array_slice
// reads as the first for a start and as none for an end, as DuckDB's does. It refuses a step of
// 0, which walks nowhere. The length is read as for SLICE; the syntax trees write the same form.
std::string slice_end_datafusion() {
  // The macro position turns a bound into a 1-based position. For six elements 2 stays 2, -1
  // becomes 6 + -1 + 1 = 6, and -9 would be -2 and becomes 0. The macro reads n, so the length has
  // to be set before the macro is used. With a step, the NULL test stands ahead of the test for 0,
  // and the empty array is cast to the result type because make_array() has no element type of its
  // own.
  return R"T(
            {% set a = jterm(p('array')) %}
)T" + _serving_array_length_set("n", "a") +
         R"T(
            {% macro position(i) %}CAST(CASE WHEN {{ i }} > 0 THEN {{ i }} WHEN {{ n }} + {{ i }} + 1 < 1 THEN 0 ELSE {{ n }} + {{ i }} + 1 END AS INT){% endmacro %}
            {% if ne(p('step')) %}
                CASE WHEN {{ a }} IS NULL OR {{ jterm(p('start')) }} IS NULL OR {{ jterm(p('end')) }} IS NULL OR {{ jterm(p('step')) }} IS NULL THEN NULL WHEN {{ jterm(p('step')) }} = 0 THEN CAST(make_array() AS {{ gt(identifier) }}) ELSE array_slice({{ a }}, {{ position(jterm(p('start'))) }}, {{ position(jterm(p('end'))) }}, CAST({{ jterm(p('step')) }} AS INT)) END
            {% else %}
                array_slice({{ a }}, {{ position(jterm(p('start'))) }}, {{ position(jterm(p('end'))) }})
            {% endif %}
        )T";
}

// Positions count from 1, negative ones from the end; both ends are included, as in the DuckDB
// form and the syntax trees. The walk keeps to the positions the array has: a start before the
// first element starts at the first (at the last, walking back from past the end).
const char* const kSliceEndSql = R"T(
            {% macro CARDINALITY() %}
                {% if language == LanguageEnum.TRINO %}CARDINALITY{%- else -%}ARRAY_LENGTH{%- endif -%}
            {% endmacro %}

            {% set step_value = jterm(p('step')) if ne(p('step')) else '1' %}

            {% set start_calc = 'CASE
                WHEN ' + jterm(p('start')) + ' > 0 THEN ' + jterm(p('start')) + '
                ELSE ' + CARDINALITY() + '(' + jterm(p('array')) + ') + ' + jterm(p('start')) + ' + 1
            END' %}

            {% set end_calc = 'CASE
                WHEN ' + jterm(p('end')) + ' > 0 THEN ' + jterm(p('end')) + '
                ELSE ' + CARDINALITY() + '(' + jterm(p('array')) + ') + ' + jterm(p('end')) + ' + 1
            END' %}

            {% set low_calc = 'GREATEST(1, LEAST(' + start_calc + ', ' + end_calc + '))' %}
            {% set high_calc = 'LEAST(' + CARDINALITY() + '(' + jterm(p('array')) + '), GREATEST(' + start_calc + ', ' + end_calc + '))' %}

            CASE
                {# BigQuery's ARRAY of no rows is empty, and a step of 0 walks nowhere: a NULL array, bound or step is NULL first. #}
                WHEN {{ high_calc }} IS NULL OR {{ low_calc }} IS NULL OR {{ step_value }} IS NULL THEN NULL
                WHEN {{ CARDINALITY() }}({{ jterm(p('array')) }}) = 0 THEN ARRAY[]
                WHEN {{ step_value }} = 0 THEN ARRAY[]
                WHEN {{ step_value }} > 0 AND ({{ start_calc }}) > ({{ end_calc }}) THEN ARRAY[]
                WHEN {{ step_value }} < 0 AND ({{ start_calc }}) < ({{ end_calc }}) THEN ARRAY[]
                WHEN {{ low_calc }} > {{ high_calc }} THEN ARRAY[]
                WHEN {{ step_value }} = 1 THEN
                    {% if language == LanguageEnum.TRINO %}
                        SLICE({{ jterm(p('array')) }}, {{ low_calc }}, {{ high_calc }} - {{ low_calc }} + 1)
                    {% else %}
                        ARRAY(
                            SELECT {{ jterm(p('array')) }}[OFFSET(i-1)]
                            FROM UNNEST(GENERATE_ARRAY({{ low_calc }}, {{ high_calc }})) AS i WITH OFFSET AS o
                            ORDER BY o
                        )
                    {% endif %}
                WHEN {{ step_value }} = -1 THEN
                    {% if language == LanguageEnum.TRINO %}
                        REVERSE(SLICE({{ jterm(p('array')) }}, {{ low_calc }}, {{ high_calc }} - {{ low_calc }} + 1))
                    {% else %}
                        ARRAY(
                            SELECT {{ jterm(p('array')) }}[OFFSET(i-1)]
                            FROM UNNEST(GENERATE_ARRAY({{ high_calc }}, {{ low_calc }}, -1)) AS i WITH OFFSET AS o
                            ORDER BY o
                        )
                    {% endif %}
                ELSE
                    {% if language == LanguageEnum.TRINO %}
                        CAST(
                            TRANSFORM(
                                CASE WHEN {{ step_value }} > 0
                                    THEN SEQUENCE({{ low_calc }}, {{ high_calc }}, {{ step_value }})
                                    ELSE SEQUENCE({{ high_calc }}, {{ low_calc }}, {{ step_value }})
                                END,
                                _tv_lp_i -> {{ jterm(p('array')) }}[_tv_lp_i]
                            )
                        AS {{ gt(identifier) }})
                    {% else %}
                        CAST(
                            ARRAY(
                                SELECT {{ jterm(p('array')) }}[OFFSET(i-1)]
                                FROM UNNEST(
                                    CASE WHEN {{ step_value }} > 0
                                        THEN GENERATE_ARRAY({{ low_calc }}, {{ high_calc }}, {{ step_value }})
                                        ELSE GENERATE_ARRAY({{ high_calc }}, {{ low_calc }}, {{ step_value }})
                                    END
                                ) AS i WITH OFFSET AS o
                                ORDER BY o
                            )
                        AS {{ gt(identifier) }})
                    {% endif %}
            END
        )T";

} // namespace

// SLICE takes a start, a length and a step. Its texts share one reading of the start: for six
// elements -4 becomes 6 + -4 + 1 = 3, and 0 becomes 7, one past the end, which gives nothing. The
// last position follows from the length in the direction of the step. The tree builder _sqlg_slice
// and the templates must keep the same rules.
FunctionConfig slice_function() {
  // Builds the example list in groups, so that the documentation shows the cases under a heading.
  // The lambda is called once, in the record below, and its name hides nothing else in the
  // function.
  auto examples = [] {
    Examples e;
    // One example in the order in which ex takes its texts: the call, an expression with the same
    // value, the printed result and a remark. The rows below are brace-initialised by position, so
    // the fields must not be reordered without the rows.
    struct Row {
      const char* call;
      const char* quelm;
      const char* out;
      const char* note;
    };
    // The groups cover what a change of the position arithmetic is likely to disturb: a length
    // that runs past the end, a start counted from the end, steps above 1, and walks back. For
    // instance SLICE(..., 4, 5) over six elements has 3 elements left from position 4 and returns
    // those 3.
    const std::pair<const char*, std::vector<Row>> groups[] = {
        {"Basic Slicing",
         {{"SLICE(ARRAY[1,2,3,4,5,6], 4)", "ARRAY[4,5,6]", "[4, 5, 6]",
           "Basic positive start, no length (slice to end)"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 2, 3)", "ARRAY[2,3,4]", "[2, 3, 4]",
           "Basic positive start and length"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 1, 4)", "ARRAY[1,2,3,4]", "[1, 2, 3, 4]",
           "Start from beginning, positive length"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 4, 5)", "ARRAY[4,5,6]", "[4, 5, 6]",
           "Positive start, length extends past end"}}},
        {"Negative Indices",
         {{"SLICE(ARRAY[1,2,3,4,5,6], -3)", "ARRAY[4,5,6]", "[4, 5, 6]",
           "Negative start, no length (slice to end)"},
          {"SLICE(ARRAY[1,2,3,4,5,6], -4, 2)", "ARRAY[3,4]", "[3, 4]",
           "Negative start, positive length"}}},
        {"Step Parameter",
         {{"SLICE(ARRAY[1,2,3,4,5,6], 3, 3, 1)", "ARRAY[3,4,5]", "[3, 4, 5]",
           "Step of 1 (same as no step)"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 1, 6, 2)", "ARRAY[1,3,5]", "[1, 3, 5]",
           "Step of 2, every other element"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 2, 4, 2)", "ARRAY[2,4]", "[2, 4]",
           "Step of 2, starting from position 2"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 1, 6, 3)", "ARRAY[1,4]", "[1, 4]",
           "Step of 3, every third element"}}},
        {"Negative Step",
         {{"SLICE(ARRAY[1,2,3,4,5,6], 6, 3, -1)", "ARRAY[6,5,4]", "[6, 5, 4]",
           "Negative step=-1, length=3 from position 6"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 4, 4, -1)", "ARRAY[4,3,2,1]", "[4, 3, 2, 1]",
           "Negative step=-1, length=4 from position 4"},
          {"SLICE(ARRAY[1,2,3,4,5,6], -1, 3, -1)", "ARRAY[6,5,4]", "[6, 5, 4]",
           "Negative start with negative step"},
          {"SLICE(ARRAY[1,2,3,4,5,6], 6, 6, -1)", "ARRAY[6,5,4,3,2,1]", "[6, 5, 4, 3, 2, 1]",
           "Full reverse with negative step"}}},
    };
    // The label goes in ahead of the rows it heads, so the order of the two calls matters. The
    // rows are typed ARRAYBIGINT as a whole, which holds because the sample arrays are integer
    // arrays; an example with other elements needs a type of its own.
    for (const auto& [label, rows] : groups) {
      e.label(label);
      for (const Row& r : rows)
        e.ex(r.call, r.quelm, r.out, r.note, DT::ARRAYBIGINT);
    }
    return e.done();
  };
  // In the general SQL text SLICE(six elements, -4, 2) has start 3 and last LEAST(6, 3 + 2 - 1) =
  // 4, so Trino gets SLICE(array, 3, 2), which is [3, 4]. With start 6, length 3 and step -1 the
  // last position is GREATEST(1, 6 - 3 + 1) = 4: the range 4 to 6 is taken and reversed to [6, 5,
  // 4]. Steps other than 1 and -1 go through a series of positions; 1 to 6 by 2 reads 1, 3 and 5.
  // A missing length counts as the array's length.
  return FunctionConfig{
      .name = "SLICE",
      .category = FunctionCategoryEnum::ARRAY__ELEMENT_ACCESS,
      .templates = {{LanguageEnum::DUCKDB, kSliceDuckdb},
                    {LanguageEnum::SQL, kSliceSql},
                    {LanguageEnum::BIGQUERY, _bigquery_slice_template()},
                    {LanguageEnum::DATAFUSION, slice_datafusion()}},
      .positions = std::vector<std::string>{"array", "start", "length", "step"},
      .eval_strategy = dynamic_full(4),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .signatures = slice_signatures(true),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_slice", _sqlg_slice),
      .aliases = std::vector<std::string>{"ARRAY_SLICE", "LIST_SLICE"},
      .doc = array_doc(
          "Returns a slice of an array using start:length:step semantics.", 300,
          {DocParam("array", "ARRAY<T>", "The input array to slice"),
           DocParam("start", "BIGINT",
                    "Starting position (1-based indexing, negative for end-relative)"),
           DocParam("length", "BIGINT", "Number of elements to extract", true),
           DocParam("step", "BIGINT", "Step size for element selection", true, value::Value("1"))},
          DocReturn("ARRAY<T>", "A new array containing the specified slice of elements"),
          "- Uses 1-based indexing (SQL standard)\n"
          "- Negative start values count from the end of the array\n"
          "- Optional length parameter specifies how many elements to extract\n"
          "- Optional step parameter allows extracting every nth element\n"
          "- Step can be negative for reverse traversal\n"
          "- Returns empty array if start is out of bounds"),
      .examples = examples(),
      .argument_writes = {{.param = "array", .times = 37},
                          {.param = "length", .times = 11},
                          {.param = "start", .times = 53},
                          {.param = "step", .times = 13}},
  };
}

// SLICE_END takes both ends as positions, where SLICE takes a start and a length. Start and end
// are resolved in the same way, so -3 and -1 of six elements become 4 and 6. The step alone may be
// left out, which is why the signatures come from slice_signatures(false).
FunctionConfig slice_end_function() {
  // The examples are collected before the record is built, since designated initialisers leave no
  // room for a loop. done() is then called inside the record.
  Examples examples;
  // The four texts of an entry are call, equivalent expression, printed result and remark,
  // unpacked by position. The rows cover positive bounds, bounds counted from the end on one side
  // or both, and a start equal to the end, which gives one element because both ends are included.
  for (const auto& [call, quelm, out, note] : std::initializer_list<std::array<const char*, 4>>{
           {"SLICE_END(ARRAY[1,2,3,4,5,6], 1, 3)", "ARRAY[1,2,3]", "[1, 2, 3]",
            "SQL-like [1:3] (inclusive)"},
           {"SLICE_END(ARRAY[1,2,3,4,5,6], 2, 4)", "ARRAY[2,3,4]", "[2, 3, 4]",
            "SQL-like [2:4] (inclusive)"},
           {"SLICE_END(ARRAY[1,2,3,4,5,6], 3, 6)", "ARRAY[3,4,5,6]", "[3, 4, 5, 6]",
            "SQL-like [3:6] (inclusive)"},
           {"SLICE_END(ARRAY[1,2,3,4,5,6], 1, 6)", "ARRAY[1,2,3,4,5,6]", "[1, 2, 3, 4, 5, 6]",
            "Entire array [1:6]"},
           {"SLICE_END(ARRAY[1,2,3,4,5,6], -2, 6)", "ARRAY[5,6]", "[5, 6]",
            "Negative start [-2:6]"},
           {"SLICE_END(ARRAY[1,2,3,4,5,6], 1, -1)", "ARRAY[1,2,3,4,5,6]", "[1, 2, 3, 4, 5, 6]",
            "Negative end [1:-1] (inclusive)"},
           {"SLICE_END(ARRAY[1,2,3,4,5,6], -3, -1)", "ARRAY[4,5,6]", "[4, 5, 6]",
            "Both negative [-3:-1] (inclusive)"},
           {"SLICE_END(ARRAY[1,2,3,4,5,6], 3, 3)", "ARRAY[3]", "[3]",
            "Same start and end (single element)"}})
    examples.ex(call, quelm, out, note, DT::ARRAYBIGINT);
  // The general text sorts the two bounds into low_calc and high_calc, clipped to 1 and the
  // array's length: -3 and -1 of six elements give 4 and 6, and Trino gets SLICE(array, 4, 6 - 4 +
  // 1). The direction is tested before that: a positive step with start after end, or a negative
  // one with start before end, is empty. On DuckDB a given step is bound once through a
  // one-element list_transform; for 0 the bounds become 1 and 0 and the step 1, since the engine
  // must not see a step of 0.
  return FunctionConfig{
      .name = "SLICE_END",
      .category = FunctionCategoryEnum::ARRAY__ELEMENT_ACCESS,
      .templates = {{LanguageEnum::DUCKDB, kSliceEndDuckdb},
                    {LanguageEnum::SQL, kSliceEndSql},
                    {LanguageEnum::DATAFUSION, slice_end_datafusion()}},
      .positions = std::vector<std::string>{"array", "start", "end", "step"},
      .eval_strategy = dynamic_full(4),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .signatures = slice_signatures(false),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_slice_end", _sqlg_slice_end),
      .formatting_function = format::format_slice_end(),
      .has_operator_form = true,
      .doc = array_doc(
          "Returns the elements from the start position to the end position, both included, "
          "taking every step-th one.",
          400,
          {DocParam("array", "ARRAY<T>", "The array to slice"),
           DocParam("start", "BIGINT", "Starting index (0-based, negative counts from end)"),
           DocParam("end", "BIGINT", "Ending index (inclusive, negative counts from end)"),
           DocParam("step", "BIGINT", "Optional step value (default: 1, can be negative)", true)},
          DocReturn("ARRAY<T>", "Sliced portion of the array"),
          "- Uses Python-like slicing with inclusive end index\n"
          "- Supports negative indices for counting from the end\n"
          "- Optional step parameter for skipping elements\n"
          "- Negative step creates reversed slices\n"
          "- Returns empty array if indices are out of range"),
      .examples = examples.done(),
      .argument_writes = {{.param = "array", .times = 23},
                          {.param = "end", .times = 18},
                          {.param = "start", .times = 30}},
  };
}

// --- UNWRAP_ONE, UNWRAP and ARRAY_LOOKUP -----------------------------------------------------

FunctionConfig one_function() {
  // For an array of rows the element type's first field is used, for a plain row the row's own
  // first field, so ROW(1) and ARRAY(ROW(1)) both give 1. BigQuery reads the element with
  // SAFE_ORDINAL(1), which is NULL for an empty array where ORDINAL would stop the query.
  // DataFusion addresses the field as a quoted string in brackets, the other two texts as an
  // identifier after a dot.
  return FunctionConfig{
      .name = "UNWRAP_ONE",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::SQL, R"T(
            {% if gto(p('expr')).is_array_of_rows() %}
                {{ jterm(p('expr')) }}[1].{{ wi_clean(gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name|lower) }}
            {% elif gto(p('expr')).is_row() %}
                {{ jterm(p('expr')) }}.{{ wi_clean(gto(p('expr')).get_row_inner_type()[0].name|lower) }}
            {% endif %}
        )T"},
                    {LanguageEnum::BIGQUERY, R"T(
            {% if gto(p('expr')).is_array_of_rows() %}
                {{ jterm(p('expr')) }}[SAFE_ORDINAL(1)].{{ wi_clean(gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name|lower) }}
            {% elif gto(p('expr')).is_row() %}
                {{ jterm(p('expr')) }}.{{ wi_clean(gto(p('expr')).get_row_inner_type()[0].name|lower) }}
            {% endif %}
        )T"},
                    {LanguageEnum::DATAFUSION, R"T(
            {% if gto(p('expr')).is_array_of_rows() %}
                {{ jterm(p('expr')) }}[1]['{{ wl(gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name|lower) }}']
            {% else %}
                {{ jterm(p('expr')) }}['{{ wl(gto(p('expr')).get_row_inner_type()[0].name|lower) }}']
            {% endif %}
        )T"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_unwrap_one", _sqlg_unwrap_one),
      .doc = array_doc("Returns the value of the first field of the first element in an array of "
                       "single-field rows.",
                       400, {DocParam("array", "ARRAY<ROW<T>>", "Array of single-field rows")},
                       DocReturn("T", "Value of the first field from the first element"),
                       "\n- Extracts the first field value from the first row in an array\n"
                       "- Only works with arrays of rows that have exactly one field\n"
                       "- Throws error if row has multiple fields\n"
                       "- Useful for unwrapping aggregation results\n",
                       true),
      .examples = Examples()
                      .ex("UNWRAP_ONE(ARRAY(ROW(1), ROW(2), ROW(3)))", "1", "1",
                          "Extract first field from first row", DT::BIGINT)
                      .ex("UNWRAP_ONE(ARRAY(ROW('a'), ROW('b')))", "'a'", "a",
                          "Extract string from first row", DT::VARCHAR)
                      .ex("UNWRAP_ONE(ARRAY(ROW(ARRAY(1, 2, 3))))", "ARRAY(1, 2, 3)", "[1, 2, 3]",
                          "Extract array from first row", DT::ARRAYBIGINT)
                      .ex("ARRAY(ROW('a')).UNWRAP_ONE()", "'a'", "a",
                          "Method syntax for unwrapping", DT::VARCHAR)
                      .done(),
  };
}

// UNWRAP does for the whole array what UNWRAP_ONE does for its first row, and again takes the
// field name from the inferred type. A plain row gives its field itself, not an array of one.
// DataFusion hands the work to the runtime's unwrap, which gets no field name.
FunctionConfig col_function() {
  // DuckDB and Trino map a lambda over the array. BigQuery has no lambdas, so the array is bound
  // once as _tv_a and its elements are read with UNNEST; without the IF a NULL array would come
  // back as an empty one, and without the ORDER BY on the offset the order would not be fixed. The
  // branch that raises for a field of arrays must stay first, because such an array also meets the
  // condition of the next branch.
  return FunctionConfig{
      .name = "UNWRAP",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::DUCKDB, R"T(
                {% if gto(p('expr')).is_array_of_rows() %}
                    LIST_TRANSFORM({{ jterm(p('expr')) }}, _tv_lp_x -> _tv_lp_x.{{ wi_clean(gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name|lower) }})
                {% elif gto(p('expr')).is_row() %}
                    {{ jterm(p('expr')) }}.{{ wi_clean(gto(p('expr')).get_row_inner_type()[0].name|lower) }}
                {% endif %}
            )T"},
                    {LanguageEnum::TRINO, R"T(
                {% if gto(p('expr')).is_array_of_rows() %}
                    TRANSFORM({{ jterm(p('expr')) }}, _tv_lp_x -> _tv_lp_x.{{ wi_clean(gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name|lower) }})
                {% elif gto(p('expr')).is_row() %}
                    {{ jterm(p('expr')) }}.{{ wi_clean(gto(p('expr')).get_row_inner_type()[0].name|lower) }}
                {% endif %}
            )T"},
                    // BigQuery has no arrays of arrays to unwrap a field of arrays into.
                    {LanguageEnum::BIGQUERY, R"T(
                {% if gto(p('expr')).is_array_of_rows() and gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].field_type.is_array() %}
                    {{ raise_user_exception('UNWRAP-NOT-SUPPORTED-DIALECT', 'UNWRAP() of an array of rows whose field is an array is not available for SQL dialect BIGQUERY, which has no arrays of arrays.') }}
                {% elif gto(p('expr')).is_array_of_rows() %}
                    {# UNNEST(NULL) gives no row: a NULL array stays NULL, and the elements keep their order. #}
                    (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT e.{{ wi_clean(gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name|lower) }} FROM UNNEST(_tv_a) AS e WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
                {% elif gto(p('expr')).is_row() %}
                    {{ jterm(p('expr')) }}.{{ wi_clean(gto(p('expr')).get_row_inner_type()[0].name|lower) }}
                {% endif %}
                )T"},
                    // The serving runtime's unwrap, as the syntax-tree form calls it: without it
                    // the template emitter would have no SQL for DataFusion at all.
                    {LanguageEnum::DATAFUSION, "unwrap({{ jterm(p('expr')) }})"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_unwrap", _sqlg_unwrap),
      .doc = array_doc(
          "Returns the first field values from an array of single-field rows as a simple array.",
          300, {DocParam("array", "ARRAY<ROW<T>>", "Array of single-field rows")},
          DocReturn("ARRAY<T>", "Simple array of field values"),
          "\n- Extracts the first field from each row in the array\n"
          "- Only works with arrays of rows that have exactly one field\n"
          "- Throws error if rows have multiple fields\n"
          "- Useful for converting aggregation results to simple arrays\n",
          true),
      .examples = Examples()
                      .ex("UNWRAP(ARRAY(ROW(1), ROW(2), ROW(3)))", "ARRAY(1, 2, 3)", "[1, 2, 3]",
                          "Extract field values from array of rows", DT::ARRAYBIGINT)
                      .ex("UNWRAP(ARRAY(ROW(ARRAY(1, 2, 3))))", "ARRAY(ARRAY(1, 2, 3))",
                          "[[1, 2, 3]]", "Extract array field values", DT::ARRAYARRAYGENERIC)
                      .ex("ARRAY(ROW('a'), ROW('b')).UNWRAP()", "ARRAY('a', 'b')", "[a, b]",
                          "Method syntax for unwrapping", DT::ARRAYVARCHAR)
                      .ex("ARRAY(ROW('a')).UNWRAP()", "ARRAY('a')", "[a]", "Single element unwrap",
                          DT::ARRAYVARCHAR)
                      .done(),
  };
}

// Finds the key's position in keys and reads values at that position. ARRAY_LOOKUP('b', ARRAY('a',
// 'b', 'c'), ARRAY(10, 20, 30)) finds position 2 and returns 20; with a repeated key the position
// functions return the first match, so the first value wins.
FunctionConfig array_lookup_function() {
  // Filled ahead of the record and moved into it. The inference mode is STATIC, so the result type
  // comes from these keys: a pair of types that is missing here would have no result type.
  Signatures signatures;
  const auto scalars = shared::subset("scalar");
  // Every pair of scalar types gives one key, so the count is the square of the size of the
  // subset. K ties the lookup key to the element type of keys, while V ties the element type of
  // values to the result, and the two vary independently: a BIGINT key with VARCHAR values gives
  // VARCHAR.
  for (DT k : scalars)
    for (DT v : scalars)
      signatures.emplace_back(dm::FunctionSignature{k, list_of(k), list_of(v), v},
                              value::Value::dict());
  // Trino needs two extra steps. A missing key has ARRAY_POSITION 0, and ELEMENT_AT at 0 is an
  // error, so NULLIF turns the 0 into NULL. For a NULL key ARRAY_POSITION is NULL, and COALESCE
  // falls to the position of the first NULL: keys ['a', NULL] become [false, true], where true is
  // at 2. The one-element TRANSFORM binds the keys, which are read twice, and the closing [1]
  // takes the result out.
  return FunctionConfig{
      .name = "ARRAY_LOOKUP",
      .category = FunctionCategoryEnum::ARRAY__SEARCH_AND_LOOKUP,
      .templates =
          {{LanguageEnum::DUCKDB, "LIST_ELEMENT({{ jterm(p('values')) }}, LIST_POSITION({{ "
                                  "jterm(p('keys')) }}, {{ jterm(p('lookup_key')) }}))"},
           // Trino's ARRAY_POSITION of a NULL key is NULL: the first NULL key is looked up
           // instead, in the keys bound once; a subscript past the values would stop the query.
           {LanguageEnum::TRINO,
            "TRANSFORM(ARRAY[{{ jterm(p('keys')) }}], _tv_lp__k -> ELEMENT_AT({{ "
            "jterm(p('values')) "
            "}}, NULLIF(COALESCE(ARRAY_POSITION(_tv_lp__k, {{ jterm(p('lookup_key')) }}), "
            "ARRAY_POSITION(TRANSFORM(_tv_lp__k, _tv_lp__e -> _tv_lp__e IS NULL), true)), 0)))[1]"},
           {LanguageEnum::BIGQUERY,
            _bigquery_template(kBigQueryArrayLookup, {"lookup_key", "keys", "values"})},
           {LanguageEnum::DATAFUSION,
            "array_element({{ jterm(p('values')) }}, CAST(array_position({{ jterm(p('keys')) }}, "
            "{{ jterm(p('lookup_key')) }}) AS INT))"}},
      .positions = std::vector<std::string>{"lookup_key", "keys", "values"},
      .eval_strategy = dynamic_full(3),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_lookup", _sqlg_array_lookup),
      .doc = array_doc(
          "Returns the value corresponding to a lookup key using parallel key-value arrays.", 400,
          {DocParam("lookup_key", "T", "The key to search for"),
           DocParam("keys", "ARRAY<T>", "Array of keys"),
           DocParam("values", "ARRAY<U>", "Array of values (parallel to keys)")},
          DocReturn("U", "The value at the same position as the key"),
          "\n- Uses two parallel arrays: one for keys, one for values\n"
          "- Returns the value at the same index where the key is found\n"
          "- Returns NULL if key is not found\n"
          "- Only returns the first match if key appears multiple times\n"
          "- Arrays must be same length\n"),
      .examples = Examples()
                      .ex("ARRAY_LOOKUP('b', ARRAY('a', 'b', 'c'), ARRAY(10, 20, 30))", "20", "20",
                          "Find value by key in parallel arrays", DT::BIGINT)
                      .ex("ARRAY_LOOKUP('x', ARRAY('a', 'b', 'c'), ARRAY(10, 20, 30))",
                          "NULL::BIGINT", "NULL", "Returns NULL when key is not found", DT::BIGINT)
                      .ex("ARRAY_LOOKUP(2, ARRAY(1, 2, 3), ARRAY('first', 'second', 'third'))",
                          "'second'", "second", "Numeric keys with string values", DT::VARCHAR)
                      .ex("ARRAY_LOOKUP('a', ARRAY('a', 'a', 'b'), ARRAY(1, 2, 3))", "1", "1",
                          "Returns first match when key appears multiple times", DT::BIGINT)
                      .done(),
  };
}

// --- ARRAY_CONCAT ------------------------------------------------------------------------------

namespace {

// Writes the arrays of list_of_exprs separated by commas, so two arguments become "ARRAY[1, 2],
// ARRAY[3, 4]". The brackets or the function call around them belong to the text that holds the
// marker.
const char* const kArraysLoop = "{% for expr in gie(p('list_of_exprs')) %}{{ jterm(expr) }}{{ ', ' "
                                "if not loop.last }}{% endfor %}";

// Each array or, where a NULL array must count as none, each array or an empty one.
const char* const kArraysOrEmptyLoop = "{% for expr in gie(p('list_of_exprs')) %}COALESCE({{ "
                                       "jterm(expr) }}, ARRAY[]){{ ', ' if not loop.last }}{% "
                                       "endfor %}";

// Fills the markers @ARRAYS@ and @ARRAYS_OR_EMPTY@ of a template with the two loops above. The
// loops are template text themselves and are expanded later, when a query is rendered; here they
// are only put in, once per language at registration. A text may hold a marker several times, or
// hold just one of the two.
std::string concat_template(const char* text) {
  std::string out(text);
  // The order of the two markers does not matter, since neither contains the other: "@ARRAYS" is
  // followed by "@" in one and by "_" in the other. The inner search resumes at the place where
  // the loop was just inserted, so a loop text that contained its own marker would be replaced
  // without end.
  for (const auto& [token, loop] :
       {std::pair{std::string_view("@ARRAYS@"), kArraysLoop},
        std::pair{std::string_view("@ARRAYS_OR_EMPTY@"), kArraysOrEmptyLoop}})
    for (std::size_t at = 0; (at = out.find(token, at)) != std::string::npos;)
      out.replace(at, token.size(), loop);
  return out;
}

} // namespace

// This record carries the documentation and examples of the written form ARRAY_CONCAT, with its
// DEDUPLICATE ON clause. It has no templates and no builder: the SQL comes from ARRAY_CONCAT_FN
// below. A change of the clause or of the treatment of NULL arrays has to be reflected in both
// records.
OperatorConfig array_concat_operator() {
  return OperatorConfig{
      .name = "ARRAY_CONCAT_OP",
      .display_name = "ARRAY_CONCAT",
      .category = FunctionCategoryEnum::ARRAY__ARRAY_COMBINATION,
      .doc = OperatorDoc::create({
          .description = "Concatenates multiple arrays into a single combined array with optional "
                         "deduplication.",
          .text_diagram =
              "ARRAY_CONCAT(array [, array ...] [ DEDUPLICATE ON field [, field ...] ])",
          .railroad_diagram = R"T(
Diagram(
  Sequence(
    Terminal("ARRAY_CONCAT"),
    Terminal("("),
    NonTerminal("array"),
    Terminal(","),
    OneOrMore(NonTerminal("array"), Terminal(",")),
    Choice(0, Skip(),
      Sequence(
        Terminal("DEDUPLICATE ON"),
        NonTerminal("field"),
        Terminal(","),
        OneOrMore(NonTerminal("field"), Terminal(",")),
      )
    ),
    Terminal(")"),
  )
))T",
          .notes = "\n- Combines multiple arrays into one\n"
                   "- Preserves order of elements\n"
                   "- Optional DEDUPLICATE ON clause removes duplicates based on specified fields\n"
                   "- Empty arrays are handled gracefully; a NULL array is read as an empty one\n",
          .see_also = {_ARRAY_SEE_ALSO},
      }),
      .examples = Examples()
                      .ex("ARRAY_CONCAT(ARRAY[1, 2], ARRAY[3, 4])", "ARRAY[1, 2, 3, 4]",
                          "[1, 2, 3, 4]", "Concatenate two arrays", DT::ARRAYBIGINT)
                      .ex("ARRAY_CONCAT(ARRAY['a'], ARRAY['b', 'c'])", "ARRAY['a', 'b', 'c']",
                          "[a, b, c]", "Preserve order across inputs", DT::ARRAYVARCHAR)
                      .ex("ARRAY_CONCAT(ARRAY[1], ARRAY[2], ARRAY[3])", "ARRAY[1, 2, 3]",
                          "[1, 2, 3]", "Multiple arrays in one call", DT::ARRAYBIGINT)
                      .done(),
  };
}

// Without fields to deduplicate on, the arrays are simply joined. With them, the elements are
// numbered, grouped by the values of those fields, and each group yields its last element at the
// place of its first. Rows (1, 'a'), (2, 'b'), (1, 'c') deduplicated on the first field give (1,
// 'c'), (2, 'b'): the later row wins, but keeps the earlier position.
FunctionConfig array_concat_function() {
  // Aggregating no rows gives NULL, so the COALESCE around the deduplicating subqueries restores
  // the empty array. DuckDB unnests the elements and their subscripts side by side in one SELECT,
  // which pairs them only as long as both read the same flattened list. On Trino three elements
  // give the positions [0, 1, 2, 3] less the 0, and none gives [0] less the 0, an empty list.
  // BigQuery counts offsets from 0, which is enough because the positions are only compared.
  // DataFusion passes the field names to ARRAY_DEDUPE as lower-cased strings.
  return FunctionConfig{
      .name = "ARRAY_CONCAT_FN",
      .category = FunctionCategoryEnum::ARRAY__ARRAY_COMBINATION,
      .templates = {{LanguageEnum::DUCKDB, concat_template(R"T(
                {% if p('deduplicated_on').is_not_empty() %}
                COALESCE((
                    SELECT ARRAY_AGG(all_matches[-1] order by first_position)
                    FROM (
                        SELECT
                            ROW({% for dedup in gie(p('deduplicated_on')) %}x.{{ jterm(dedup) }}{{ ', ' if not loop.last }}{% endfor %}),
                            ARRAY_AGG(x order by position) as all_matches, MIN(ROW(position)) as first_position
                        FROM (
                            SELECT
                                UNNEST(flatten([@ARRAYS@])) as x,
                                generate_subscripts(flatten([@ARRAYS@]), 1) as position
                        )
                        GROUP BY 1
                    )
                ), [])
                {% else %}
                    flatten([@ARRAYS@])
                {% endif %}
            )T")},
                    // Trino's sequence(1, 0) counts down to [1, 0]: the positions run from 0
                    // with the 0 taken out, and no row left is an empty array, as on DuckDB. A
                    // NULL array among the others counts as none there too (flatten passes over a
                    // NULL array, where concat is NULL for one).
                    {LanguageEnum::TRINO, concat_template(R"T(
{% if p('deduplicated_on').is_not_empty() %}
COALESCE((
    SELECT ARRAY_AGG(all_matches[cardinality(all_matches)] ORDER BY first_position)
    FROM (
        SELECT
            ROW({% for dedup in gie(p('deduplicated_on')) %}x.{{ jterm(dedup) }}{{ ', ' if not loop.last }}{% endfor %}),
            ARRAY_AGG(x ORDER BY position) AS all_matches, MIN(position) AS first_position
        FROM (
            SELECT
                element_at(combined, idx) AS x, idx AS position
            FROM UNNEST(array_remove(sequence(0, cardinality(concat(@ARRAYS_OR_EMPTY@))), 0)) AS t(idx)
            CROSS JOIN (SELECT concat(@ARRAYS_OR_EMPTY@) AS combined) AS c
        )
        GROUP BY 1
    )
), ARRAY[])
{% else %}
    flatten(ARRAY[@ARRAYS@])
{% endif %}
)T")},
                    // BigQuery's ARRAY_CONCAT is NULL for a NULL array: each counts as empty,
                    // and concatenating nothing gives an empty array, as on DuckDB.
                    {LanguageEnum::BIGQUERY, concat_template(R"T(
{% if p('deduplicated_on').is_not_empty() %}
COALESCE((
    SELECT ARRAY_AGG(last_match ORDER BY first_position)
    FROM (
        SELECT
            ARRAY_AGG(x ORDER BY position DESC LIMIT 1)[ORDINAL(1)] AS last_match,
            MIN(position) AS first_position
        FROM (
            SELECT
                x, position
            FROM UNNEST(ARRAY_CONCAT(@ARRAYS_OR_EMPTY@)) AS x WITH OFFSET AS position
        )
        GROUP BY {% for dedup in gie(p('deduplicated_on')) %}x.{{ jterm(dedup) }}{{ ', ' if not loop.last }}{% endfor %}
    )
), [])
{% else %}
    ARRAY_CONCAT(@ARRAYS_OR_EMPTY@)
{% endif %}
)T")},
                    {LanguageEnum::DATAFUSION, concat_template(R"T(
                {% if p('deduplicated_on').is_not_empty() %}
                ARRAY_DEDUPE(
                    ARRAY_CONCAT(@ARRAYS@),
                    [{% for dedup in gie(p('deduplicated_on')) %}'{{ wl(dedup.get_value_str()|lower) }}'{{ ', ' if not loop.last }}{% endfor %}]
                )
                {% else %}
                ARRAY_CONCAT(@ARRAYS@)
                {% endif %}
            )T")}},
      .positions = std::vector<std::string>{"list_of_exprs", "deduplicated_on"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY},
      // The result type comes from the inference rule of the function; the record's default
      // (STATIC, typed by the signatures alone) would contradict it.
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = dm::generate_signatures(
          {{DT::ARRAYUNSPECIFIED}, {DT::ARRAYFIELD, DT::EMPTY}, {DT::UNSPECIFIED}}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_concat_fn", _sqlg_array_concat_fn),
      .formatting_function = format::format_array_concat_fn(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE}, .see_also = {_ARRAY_SEE_ALSO}}),
      .examples = Examples()
                      .ex("ARRAY_CONCAT(ARRAY[1, 2], ARRAY[3, 4])", "ARRAY[1, 2, 3, 4]",
                          "[1, 2, 3, 4]", "Concatenate two arrays (operator form)", DT::ARRAYBIGINT)
                      .ex("ARRAY_CONCAT_FN(ARRAY[ARRAY[1, 2], ARRAY[3, 4]])", "ARRAY[1, 2, 3, 4]",
                          "[1, 2, 3, 4]", "Internal variadic encoding", DT::ARRAYBIGINT)
                      .done(),
  };
}

// --- ZIP ---------------------------------------------------------------------------------------

namespace {

// BigQuery has no lambdas: the rows are joined by position over UNNEST ... WITH OFFSET, each
// argument computed once in a one-row subquery. As on DuckDB the longest array sets the length
// (a NULL array counts as none) and the result is NULL only when every array is.
SqlglotNode _sqlg_bigquery_zip(const SqlgBuild& b, const sqlg::ExprList::element_type& arguments,
                               const std::vector<sqlg::TypePtr>& types,
                               const std::function<SqlglotNode()>& no_arrays) {
  // The argument trees are kept apart from the SQL text: the text carries numbered placeholders,
  // and this list holds the trees in the same order. Both go to _sqlg_bigquery_nodes at the end.
  NodeList nodes;
  // Stores a tree and returns the placeholder that stands for it. The number is the list's size
  // after the push, so the first tree is _TV_P1. Nothing may be inserted into or removed from
  // nodes by another way, or the names already written into the text would point at other trees.
  auto hold = [&nodes](SqlglotNode node) {
    nodes.push_back(std::move(node));
    return "_TV_P" + std::to_string(nodes.size());
  };
  // The loop below fills four pieces of the query: inputs are the columns of the one-row subquery,
  // parts the fields of each resulting row, lengths the lengths of the array arguments, and joins
  // the text that brings in one unnested array after another.
  std::vector<std::string> inputs, parts, lengths;
  std::string joins;
  // An argument's number, counted from 1, is shared by its column _tv_aN, its element _tv_eN and
  // its offset _tv_oN, which keeps the names apart when several arrays are joined. The order of
  // parts has to follow the arguments, because the final cast matches the fields by place.
  for (std::size_t idx = 0; idx < arguments.size(); ++idx) {
    const auto& type = types[idx];
    const std::string n = std::to_string(idx + 1);
    const std::string value = "_tv_a" + n;
    // Every argument gets a column, scalars and rows included, and the rest of the query refers to
    // the column. That is what keeps a costly or volatile argument to one evaluation, however many
    // fields or lengths are read from it.
    inputs.push_back(hold(b.recurse(arguments[idx])) + " AS " + value);
    // The same test is used on the other engines: a shape list is treated as a list even where its
    // type also counts as scalar, so it has to be excluded here. A true scalar adds one part and
    // no length, and its value is repeated in each row.
    if (type->is_scalar() && !type->is_shape_list()) {
      parts.push_back(value);
    } else if (type->is_row()) {
      // A row argument adds one part per field, all read from the column. Like a scalar it adds no
      // length, so it is repeated unchanged in each resulting row.
      for (const auto& field : type->get_row_inner_type())
        parts.push_back(hold(_sqlg_row_field(b, sqltree::column(value), field.name)));
    } else if (type->is_array() || type->is_shape_list()) {
      const std::string element = "_tv_e" + n;
      lengths.push_back("ARRAY_LENGTH(" + value + ")");
      // The left join keeps a position that a shorter array does not reach, with NULL for its
      // element; an inner join would cut the result to the shortest array. Both _tv_i and the
      // offset count from 0, so they can be compared as they are.
      joins += " LEFT JOIN UNNEST(" + value + ") AS " + element + " WITH OFFSET AS _tv_o" + n +
               " ON _tv_i = _tv_o" + n;
      // Arrays of rows come through this branch as well, since they are arrays too, and are told
      // apart only here: their fields are spread into separate parts, while any other element is
      // one part.
      if (type->is_array_of_rows())
        for (const auto& field : type->get_array_inner_type()->get_row_inner_type())
          parts.push_back(hold(_sqlg_row_field(b, sqltree::column(element), field.name)));
      else
        parts.push_back(element);
    }
  }
  // Scalars and rows alone give no length to iterate over, so they are refused like an empty
  // argument list. Past this point both lists have at least one entry, and counted.front() below
  // is valid.
  if (lengths.empty() || parts.empty())
    return no_arrays();
  // Joins the pieces with a separator between them. The separator is added whenever the output
  // already holds something, which is enough because the pieces passed in are non-empty names and
  // expressions.
  auto joined = [](const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items)
      out += (out.empty() ? "" : std::string(separator)) + item;
    return out;
  };
  // GREATEST is NULL in BigQuery as soon as one argument is, so a NULL array's length is replaced
  // by 0 before the comparison. The untouched lengths are still needed for the NULL test of the
  // whole result below.
  std::vector<std::string> counted;
  for (const auto& length : lengths)
    counted.push_back("COALESCE(" + length + ", 0)");
  // A single length is used as it is, without GREATEST around it. For arrays of three and two
  // elements the bound is GREATEST(3, 2) = 3.
  const std::string upper =
      counted.size() == 1 ? counted.front() : "GREATEST(" + joined(counted, ", ") + ")";
  // The COALESCE over the plain lengths is NULL only when all of them are. With a bound of 3,
  // GENERATE_ARRAY(0, 2) gives the positions 0, 1 and 2, so [1, 2, 3] with ['a', 'b'] ends in the
  // row (3, NULL). With a bound of 0 the series from 0 to -1 is empty, and so is the result. The
  // ORDER BY is needed because a join over UNNEST does not fix the order of its rows.
  const std::string text = "(SELECT IF(COALESCE(" + joined(lengths, ", ") +
                           ") IS NULL, NULL, ARRAY(SELECT STRUCT(" + joined(parts, ", ") +
                           ") FROM UNNEST(GENERATE_ARRAY(0, " + upper + " - 1)) AS _tv_i" + joins +
                           " ORDER BY _tv_i)) FROM (SELECT " + joined(inputs, ", ") + "))";
  // The STRUCT is built without field names. The cast to the feature's type supplies them,
  // matching the fields by place, so the number and order of parts must be those of the inferred
  // row type.
  return sqltree::make(Kind::Cast,
                       {{"this", _sqlg_bigquery_nodes(text, nodes)}, {"to", b.type_for()}});
}

} // namespace

// The branches part by language early: DataFusion and BigQuery return their own forms, any other
// language but DuckDB and Trino is refused, and the remainder builds one tree that differs in the
// element function and in how the greatest length is found.
SqlglotNode _sqlg_zip_fn(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  const auto arguments = b.inner_exprs(b.p("arrays"));
  // Holds the inferred types in the order of the arguments. The loops below read both lists with
  // the same index, so neither may be filtered on its own.
  std::vector<sqlg::TypePtr> types;
  for (const auto& a : *arguments)
    types.push_back(b.gto(a));
  // Raises instead of returning. It is declared to return a node so that the branches, and the
  // BigQuery helper that receives it, can write it as a return statement.
  auto no_arrays = [&]() -> SqlglotNode {
    b.raise_user_exception("ZIP-FN-NO-ARRAYS",
                           "ZIP_FN() requires at least one array argument when defining " +
                               b.defining_feature_label() + ".");
  };
  if (language == LanguageEnum::DATAFUSION) {
    const auto fields_arg = b.p("fields");
    // The names are optional, and a null list means that none were given. The list is matched to
    // the arguments by index, so the name at index 1 belongs to the second argument.
    sqlg::ExprList fields = b.ne(fields_arg) ? b.inner_exprs(fields_arg) : nullptr;
    NodeList calls;
    for (std::size_t idx = 0; idx < arguments->size(); ++idx) {
      // An argument that is not a list adds no call here, but it still counts in the numbering: in
      // a call whose second argument is the first array, that array's default name is field_2.
      if (!types[idx]->is_array() && !types[idx]->is_shape_list())
        continue;
      std::string name = "field_" + std::to_string(idx + 1);
      // The default name is replaced only if the list reaches this argument and its entry is
      // present and non-empty, so ZIP(a, b AS x) names the fields field_1 and x. The three tests
      // stand in this order because the later ones read through entry.
      if (fields && idx < fields->size()) {
        const auto& entry = (*fields)[idx];
        // The given name is lower-cased, as the templates do when they read the fields of a row,
        // so that the struct's key and a later access agree.
        if (entry && b.ne(entry) && !entry->is_empty())
          name = value::str_lower(entry->get_value_str());
      }
      // Turns one array into an array of structs with a single field. zip_merge below then
      // combines these arrays into rows, so the order of the calls becomes the order of the
      // fields.
      calls.push_back(sqlg::sqlg_func(
          "array_to_structs", {b.recurse((*arguments)[idx]), sqltree::literal_string(name)}));
    }
    if (calls.empty())
      return no_arrays();
    return sqlg::sqlg_func("zip_merge", std::move(calls));
  }
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_zip(b, *arguments, types, no_arrays);
  // The call must not come back: the code below treats whatever is not DuckDB as Trino when it
  // picks the element function, and would write Trino's SQL for another dialect.
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO)
    _sqlg_refuse_dialect(b, "ZIP_FN");
  // There is one length per argument, in order. An argument that is not a list stands as 0, which
  // no real length falls below, so it does not affect the maximum of the arrays' lengths: a scalar
  // next to an array of three gives GREATEST(0, 3) = 3.
  NodeList lengths;
  for (std::size_t idx = 0; idx < arguments->size(); ++idx)
    lengths.push_back(types[idx]->is_array() || types[idx]->is_shape_list()
                          ? sqltree::make(Kind::ArraySize, {{"this", b.recurse((*arguments)[idx])}})
                          : sqltree::literal_number("0"));
  // The parts follow the row type that inference gives ZIP: a scalar is repeated in every row,
  // the fields of a row and of the elements of an array of rows are spread, any other array
  // gives its element. A row built otherwise would not cast to that type.
  NodeList parts;
  // Set by the two list branches below. On DuckDB a call in which it stays false is refused, even
  // where scalars or rows have produced parts.
  bool any_array = false;
  // Makes a new identifier on each call, so that the lambda's parameter and its uses in the parts
  // are separate nodes of the tree. The name must be the same everywhere, since the parameter is
  // matched by name.
  const auto i = [] { return sqltree::to_identifier("i"); };
  // Both functions count from 1 and give NULL past the end of the array. That is what pads the
  // shorter arrays: in ZIP(ARRAY[1, 2, 3], ARRAY['a', 'b']) the third row reads position 3 of the
  // second array and gets NULL.
  const char* const element_fn = language == LanguageEnum::DUCKDB ? "list_element" : "element_at";
  // The order of the tests matters: an array of rows is also an array, so its branch has to come
  // before the general one, or its rows would end up as one nested field instead of being spread.
  for (std::size_t idx = 0; idx < arguments->size(); ++idx) {
    const auto& type = types[idx];
    const auto& argument = (*arguments)[idx];
    if (type->is_scalar() && !type->is_shape_list()) {
      parts.push_back(b.recurse(argument));
    } else if (type->is_row()) {
      // The argument is built anew for each field, so a row of four fields has its SQL written
      // four times. The arrays of rows below behave in the same way, with the element access
      // around the argument.
      for (const auto& field : type->get_row_inner_type())
        parts.push_back(_sqlg_row_field(b, b.recurse(argument), field.name));
    } else if (type->is_array_of_rows()) {
      any_array = true;
      for (const auto& field : type->get_array_inner_type()->get_row_inner_type())
        parts.push_back(_sqlg_row_field(b, sqlg::sqlg_func(element_fn, {b.recurse(argument), i()}),
                                        field.name));
    } else if (type->is_array() || type->is_shape_list()) {
      any_array = true;
      parts.push_back(sqlg::sqlg_func(element_fn, {b.recurse(argument), i()}));
    }
  }
  // After this test there is at least one part, hence at least one argument, and lengths.front()
  // on the next statement has something to read.
  if (parts.empty() || (language == LanguageEnum::DUCKDB && !any_array))
    return no_arrays();
  // With one argument the bound is its plain length, and a NULL array then makes the bound NULL.
  // The two branches below deal with several arguments, where one NULL length must not decide the
  // result.
  SqlglotNode upper = lengths.front();
  if (lengths.size() > 1 && language == LanguageEnum::TRINO) {
    // Trino's GREATEST gives NULL for a NULL argument: a NULL array's length stands as -1, which
    // any other length passes, and the greatest is NULL again where every array is NULL. (The
    // NULL-passing GREATEST falls each length back on all the others, n squared lengths.)
    for (auto& length : lengths)
      length =
          sqltree::make(Kind::Coalesce, {{"this", length},
                                         {"expressions", NodeList{sqltree::literal_number("-1")}}});
    // Lengths 3 and NULL become GREATEST(3, -1) = 3, and NULLIF leaves the 3 alone. Two NULL
    // arrays give GREATEST(-1, -1) = -1, which becomes NULL again. An empty array next to a NULL
    // one gives 0. The marker has to be below 0, or a NULL array could not be told from an empty
    // one.
    upper = sqltree::make(
        Kind::Nullif,
        {{"this", sqltree::make(Kind::Greatest,
                                {{"this", lengths.front()},
                                 {"expressions", NodeList(lengths.begin() + 1, lengths.end())}})},
         {"expression", sqltree::literal_number("-1")}});
  } else if (lengths.size() > 1)
    upper = sqltree::make(Kind::Greatest,
                          {{"this", lengths.front()},
                           {"expressions", NodeList(lengths.begin() + 1, lengths.end())},
                           {"ignore_nulls", true}});
  // Runs the lambda over the positions up to the bound and builds one row per position. The same i
  // is the lambda's parameter and the index in the element accesses, which count from 1, so the
  // positions have to start at 1.
  auto transform = sqltree::make(
      Kind::Transform,
      {{"this", _sqlg_positions_to(b, upper)},
       {"expression",
        sqltree::make(Kind::Lambda, {{"this", sqlg::sqlg_func("row", std::move(parts))},
                                     {"expressions", NodeList{i()}}})}});
  // row() builds its fields without names; the cast to the inferred type names them and gives a
  // padded NULL its proper type. As on BigQuery the match is by place, so a part too many or too
  // few would make the cast fail.
  return sqltree::make(Kind::Cast, {{"this", transform}, {"to", b.type_for()}});
}

// Documents the written form ZIP with its optional AS names; it has neither templates nor a
// builder. The SQL is that of ZIP_FN below, which receives the arrays and the names as two
// separate lists.
OperatorConfig zip_operator() {
  return OperatorConfig{
      .name = "ZIP_OP",
      .display_name = "ZIP",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .doc = OperatorDoc::create({
          .description =
              "Combines multiple arrays into a single array of structured rows with named fields.",
          .display_order = 600,
          .text_diagram = "ZIP(array [ AS field_name ] [, array [ AS field_name ] ...])",
          .railroad_diagram = R"T(
Diagram(
  Sequence(
    Terminal("ZIP"),
    Terminal("("),
    NonTerminal("array"),
    Choice(0, Skip(),
      Sequence(Terminal("AS"), NonTerminal("field_name"))
    ),
    Terminal(","),
    OneOrMore(
      Sequence(
        NonTerminal("array"),
        Choice(0, Skip(),
          Sequence(Terminal("AS"), NonTerminal("field_name"))
        ),
      ),
      Terminal(","),
    ),
    Terminal(")"),
  )
)
)T",
          .notes = "\n- Combines arrays element-by-element into rows\n"
                   "- Uses longest array length, pads shorter arrays with NULL\n"
                   "- A NULL array is read as an empty one: its fields are NULL in every row\n"
                   "- Can specify custom field names with AS clause\n"
                   "- Default field names are field_1, field_2, etc.\n"
                   "- Generic type: (Array(T1), Array(T2), ...) \u2192 Array(Row(field_1: T1, "
                   "field_2: T2, ...))\n",
          .see_also = {_ARRAY_SEE_ALSO, _ARRAY_OF_ROWS_SEE_ALSO},
      }),
      .examples =
          Examples()
              .ex("ZIP(ARRAY[1, 2, 3])", "ARRAY[ROW(1), ROW(2), ROW(3)]",
                  "[{field_1: 1}, {field_1: 2}, {field_1: 3}]", "Zip single array into rows",
                  DT::ARRAYROW)
              .ex("ZIP(ARRAY[1, 2, 3], ARRAY['a', 'b', 'c'])",
                  "ARRAY[ROW(1, 'a'), ROW(2, 'b'), ROW(3, 'c')]",
                  "[{field_1: 1, field_2: a}, {field_1: 2, field_2: b}, {field_1: 3, field_2: c}]",
                  "Zip two arrays into rows", DT::ARRAYROW)
              .ex("ZIP(ARRAY[1, 2, 3], ARRAY['a', 'b'])",
                  "ARRAY(ROW(1, 'a'), ROW(2, 'b'), ROW(3, NULL::VARCHAR))",
                  "[{field_1: 1, field_2: a}, {field_1: 2, field_2: b}, {field_1: 3, field_2: "
                  "null}]",
                  "Zip arrays of different lengths", DT::ARRAYROW)
              .done(),
  };
}

// ZIP_FN takes all arrays as its first argument and their names as its second, which may be left
// out, as the EMPTY among the signatures allows. The texts decide by the inferred type of each
// argument in the same way as _sqlg_zip_fn: scalars are repeated, rows and arrays of rows are
// spread, other lists give their element.
FunctionConfig zip_function() {
  // For lengths 3 and 2 the Trino text has SEQUENCE(0, 3) with the 0 removed, thus 1, 2, 3, while
  // DuckDB starts its series at 1. The parts are gathered in a template list and joined
  // afterwards, so that spread fields and single elements get their commas in the same way.
  // Appending to a list also survives the inner loops, where a plain set would be lost at the end
  // of the loop. The DataFusion text pairs the fields of the result type with the arrays by place.
  return FunctionConfig{
      .name = "ZIP_FN",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      // The parts of a shape are a list as any array is, each row holding one part.
      // Trino's GREATEST gives NULL for a NULL argument: a NULL array's length stands as -1 there,
      // so that it counts as none among others, as on the other engines. Its SEQUENCE(1, 0) counts
      // down to [1, 0]: the positions run from 0 with the 0 taken out, none for empty arrays.
      .templates = {{LanguageEnum::TRINO, R"T(
        CAST(
        TRANSFORM(
            ARRAY_REMOVE(SEQUENCE(0, NULLIF(GREATEST(
                {%- for array in gie(p('arrays')) -%}
                    {% if (gto(array).is_array() or gto(array).is_shape_list()) %}COALESCE(CARDINALITY({{ jterm(array) }}), -1){% else %}0{% endif %}
                    {%- if not loop.last -%}, {% endif -%}
                {%- endfor -%}
            ), -1)), 0),
            _tv_lp_i -> ROW(
                {%- set parts = [] -%}
                {%- for array in gie(p('arrays')) -%}
                    {%- if (gto(array).is_scalar() and not gto(array).is_shape_list()) -%}
                        {%- set _ = parts.append(jterm(array)) -%}
                    {%- elif gto(array).is_row() -%}
                        {%- set row_parts = [] -%}
                        {%- for row_field in gto(array).get_row_inner_type() -%}
                            {%- set _ = row_parts.append("TRY(" ~ jterm(array) ~ "." ~ wi_clean(row_field.name|lower) ~ ")") -%}
                        {%- endfor -%}
                        {%- set _ = parts.append(row_parts|join(", ")) -%}
                    {%- elif gto(array).is_array_of_rows() -%}
                        {%- set row_parts = [] -%}
                        {%- for row_field in gto(array).get_array_inner_type().get_row_inner_type() -%}
                            {%- set _ = row_parts.append("IF(element_at(" ~ jterm(array) ~ ", _tv_lp_i) IS NULL, NULL, TRY(element_at(" ~ jterm(array) ~ ", _tv_lp_i)." ~ wi_clean(row_field.name|lower) ~ "))") -%}
                        {%- endfor -%}
                        {%- set _ = parts.append(row_parts|join(", ")) -%}
                    {%- elif (gto(array).is_array() or gto(array).is_shape_list()) -%}
                        {%- set _ = parts.append("element_at(" ~ jterm(array) ~ ", _tv_lp_i)") -%}
                    {%- endif -%}
                {%- endfor -%}
                {{ parts|join(", ") }}
            )
        )
        as {{ gt(identifier) }})
        )T"},
                    {LanguageEnum::DUCKDB, R"T(
        CAST(
        LIST_TRANSFORM(
            GENERATE_SERIES(1, GREATEST(
                {%- for array in gie(p('arrays')) -%}
                    {% if (gto(array).is_array() or gto(array).is_shape_list()) %}ARRAY_LENGTH({{ jterm(array) }}){% else %}0{% endif %}
                    {%- if not loop.last -%}, {% endif -%}
                {%- endfor -%}
            )),
            _tv_lp_i -> ROW(
                {%- set parts = [] -%}
                {%- for array in gie(p('arrays')) -%}
                    {%- if (gto(array).is_scalar() and not gto(array).is_shape_list()) -%}
                        {%- set _ = parts.append(jterm(array)) -%}
                    {%- elif gto(array).is_row() -%}
                        {%- for row_field in gto(array).get_row_inner_type() -%}
                            {%- set _ = parts.append(jterm(array) ~ "." ~ wi_clean(row_field.name|lower)) -%}
                        {%- endfor -%}
                    {%- elif gto(array).is_array_of_rows() -%}
                        {%- for row_field in gto(array).get_array_inner_type().get_row_inner_type() -%}
                            {%- set _ = parts.append("list_element(" ~ jterm(array) ~ ", _tv_lp_i)." ~ wi_clean(row_field.name|lower)) -%}
                        {%- endfor -%}
                    {%- elif (gto(array).is_array() or gto(array).is_shape_list()) -%}
                        {%- set _ = parts.append("list_element(" ~ jterm(array) ~ ", _tv_lp_i)") -%}
                    {%- endif -%}
                {%- endfor -%}
                {{ parts|join(", ") }}
            )
        )
        as {{ gt(identifier) }})
        )T"},
                    // Each argument is written once, as a column of a one-row subquery that the
                    // lengths, the parts and the joins read. The index of an array of rows is
                    // taken before its field loop: a loop has no handle on the loop around it.
                    // As on DuckDB a NULL array counts as none, and all of them NULL give NULL.
                    {LanguageEnum::BIGQUERY, R"T(
        (SELECT CAST(
        IF(COALESCE(
            {%- for array in gie(p('arrays')) if (gto(array).is_array() or gto(array).is_shape_list()) -%}
                ARRAY_LENGTH(_tv_a{{ loop.index }}){{ ', ' if not loop.last }}
            {%- endfor -%}
        ) IS NULL, NULL,
        ARRAY(
            SELECT STRUCT(
                {%- set parts = [] -%}
                {%- for array in gie(p('arrays')) -%}
                {%- if (gto(array).is_scalar() and not gto(array).is_shape_list()) -%}
                    {%- set _ = parts.append("_tv_a" ~ loop.index ~ " as field" ~ loop.index) -%}
                {%- elif gto(array).is_row() -%}
                    {%- set array_index = loop.index -%}
                    {%- for row_field in gto(array).get_row_inner_type() -%}
                    {%- set _ = parts.append("_tv_a" ~ array_index ~ "." ~ wi_clean(row_field.name|lower) ~ " as " ~ wi_clean(row_field.name)) -%}
                    {%- endfor -%}
                {%- elif gto(array).is_array_of_rows() -%}
                    {%- set array_index = loop.index -%}
                    {%- for row_field in gto(array).get_array_inner_type().get_row_inner_type() -%}
                    {%- set _ = parts.append("IF(arr" ~ array_index ~ " IS NULL, NULL, arr" ~ array_index ~ "." ~ wi_clean(row_field.name|lower) ~ ") as " ~ wi_clean(row_field.name)) -%}
                    {%- endfor -%}
                {%- elif (gto(array).is_array() or gto(array).is_shape_list()) -%}
                    {%- set _ = parts.append("arr" ~ loop.index ~ " as field" ~ loop.index) -%}
                {%- endif -%}
                {%- endfor -%}
                {{ parts|join(",
    ") }}
            )
            FROM UNNEST(GENERATE_ARRAY(0,
                GREATEST(
                {%- for array in gie(p('arrays')) -%}
                    {% if (gto(array).is_array() or gto(array).is_shape_list()) %}COALESCE(ARRAY_LENGTH(_tv_a{{ loop.index }}), 0){% else %}0{% endif %}
                    {%- if not loop.last -%}, {% endif -%}
                {%- endfor -%}
                ) - 1
            )) AS pos
            {%- for array in gie(p('arrays')) -%}
                {%- if (gto(array).is_array() or gto(array).is_shape_list()) %}
                LEFT JOIN UNNEST(_tv_a{{ loop.index }}) AS arr{{ loop.index }}
                WITH OFFSET AS offset{{ loop.index }}
                ON pos = offset{{ loop.index }}
                {%- endif -%}
            {%- endfor %}
            ORDER BY pos
        )) AS {{ gt(identifier) }})
        FROM (SELECT
            {%- for array in gie(p('arrays')) %} {{ jterm(array) }} AS _tv_a{{ loop.index }}{{ ',' if not loop.last }}
            {%- endfor %}))
        )T"},
                    // The row type names the fields, default names included; each array
                    // becomes rows of its one field.
                    {LanguageEnum::DATAFUSION, R"T(
        ZIP_MERGE({% for field, array in zip(gto(identifier).get_array_inner_type().get_row_inner_type(), gie(p('arrays'))) %}ARRAY_TO_STRUCTS({{ jterm(array) }}, '{{ wl(field.name|lower) }}'){{ ', ' if not loop.last }}{% endfor %})
        )T"}},
      .positions = std::vector<std::string>{"arrays", "fields"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_ARRAY,
                                                     EvalStrategyEnum::DYNAMIC_ARRAY},
      // The result type comes from the inference rule of the function; the record's default
      // (STATIC, typed by the signatures alone) would contradict it.
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = dm::generate_signatures(
          {{DT::ARRAYARRAYUNSPECIFIED}, {DT::ARRAYFIELD, DT::EMPTY}, {DT::ARRAYROW}}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_zip_fn", _sqlg_zip_fn),
      .formatting_function = format::format_zip_fn(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE},
                                  .see_also = {_ARRAY_SEE_ALSO, _ARRAY_OF_ROWS_SEE_ALSO}}),
      .examples = Examples()
                      .ex("ZIP(ARRAY[1, 2, 3])", "ARRAY[ROW(1), ROW(2), ROW(3)]",
                          "[{field_1: 1}, {field_1: 2}, {field_1: 3}]",
                          "Same as `ZIP_OP` \u2014 single input array", DT::ARRAYROW)
                      .ex("ZIP(ARRAY[1, 2], ARRAY['a', 'b'])", "ARRAY[ROW(1, 'a'), ROW(2, 'b')]",
                          "[{field_1: 1, field_2: a}, {field_1: 2, field_2: b}]",
                          "Two parallel arrays (operator form)", DT::ARRAYROW)
                      .done(),
      .argument_writes = {{.param = "arrays",
                           .times = 3,
                           .languages = {shared::LanguageEnum::DUCKDB,
                                         shared::LanguageEnum::TRINO}}},
  };
}

// --- REPEAT and SEQUENCE -----------------------------------------------------------------------

FunctionConfig repeat_function() {
  // DuckDB evaluates a list comprehension over range(count): a count of 3 runs over 0, 1 and 2 and
  // gives [7, 7, 7], and for 0 the range is empty. The loop variable is not used in the element.
  // Trino needs the count as INT, hence the cast, which is applied after GREATEST has lifted a
  // negative count to 0.
  return FunctionConfig{
      .name = "REPEAT",
      .category = FunctionCategoryEnum::ARRAY__ARRAY_GENERATION,
      // Trino's REPEAT stops the query at a negative count, which repeats nothing elsewhere.
      .templates =
          {{LanguageEnum::TRINO,
            "REPEAT({{ jterm(p('element')) }}, CAST(GREATEST({{ jterm(p('count')) }}, 0) AS "
            "INT))"},
           {LanguageEnum::DUCKDB,
            "[{{ jterm(p('element')) }} for _tv_lp_x in range({{ jterm(p('count')) "
            "}})]"},
           {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryRepeat, {"element", "count"})},
           {LanguageEnum::DATAFUSION,
            "ARRAY_REPEAT({{ jterm(p('element')) }}, {{ jterm(p('count')) }})"}},
      .positions = std::vector<std::string>{"element", "count"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = signatures_over("scalar",
                                    [](DT t) {
                                      // The key for a type T is (T, BIGINT) with the list of T as
                                      // the result, so a VARCHAR element is typed as an array of
                                      // VARCHAR.
                                      return dm::FunctionSignature{t, DT::BIGINT, list_of(t)};
                                    }),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_repeat", _sqlg_repeat),
      .doc = array_doc(
          "Creates an array by repeating an element a specified number of times.", std::nullopt,
          {DocParam("element", "T", "The element to repeat"),
           DocParam("count", "BIGINT", "Number of times to repeat the element")},
          DocReturn("ARRAY<T>", "Array with the element repeated count times"),
          "\n- Creates array with same element repeated multiple times\n"
          "- Count must be non-negative\n"
          "- Returns empty array if count is 0\n"
          "- Useful for generating test data or default values\n"
          "- Generic type: (T, BIGINT) \u2192 Array(T)\n"
          "- Supports `ARRAY<ROW>` elements (each repetition is an independent copy of the row)\n"
          "- Does not support `ARRAY<ARRAY<T>>` elements: DuckDB would flatten the array instead "
          "of nesting it; use `ARRAY_CONCAT` or `TRANSFORM` instead\n"),
      .examples =
          Examples()
              .ex("REPEAT(7, 3)", "ARRAY[7, 7, 7]", "[7, 7, 7]", "Repeat a scalar", DT::ARRAYBIGINT)
              .ex("REPEAT('x', 2)", "ARRAY['x', 'x']", "[x, x]", "Repeat strings", DT::ARRAYVARCHAR)
              .ex("REPEAT(1, 0)", "ARRAY[]::BIGINT[]", "[]", "Zero repetitions", DT::ARRAYBIGINT)
              .done(),
  };
}

namespace {

// Each element is the previous one plus the step, for at most 10000 steps; a sequence that goes
// on past them fails the query rather than end short, with the text at :too_long.
constexpr std::string_view kIntervalSequenceTooLong =
    "SEQUENCE with an INTERVAL step has more than 10001 elements on TRINO";
// A step that does not move towards the stop, a zero step included, gives an empty array; FILTER
// with FALSE is used because it keeps the element type, which a bare ARRAY[] lacks. Otherwise
// REDUCE appends last + step until the stop would be passed, and from then on hands the array
// through unchanged. From 2024-01-31 by one month this gives 02-29, 03-29 and 04-29: adding to the
// previous element keeps the shortened day. At the end, a next element still within the stop means
// that the 10000 rounds were not enough, and the query fails.
const char* const kChainedIntervalSequence = R"T(
    CASE
      WHEN :start = :stop THEN ARRAY[:start]
      WHEN (:start < :stop AND :start + :step <= :start) THEN FILTER(ARRAY[:start], _tv_lp_x -> FALSE)
      WHEN (:start > :stop AND :start + :step >= :start) THEN FILTER(ARRAY[:start], _tv_lp_x -> FALSE)
      ELSE REDUCE(
        SEQUENCE(1, 10000),
        ARRAY[:start],
        (_tv_lp_acc, _tv_lp_i) -> IF(
          IF(
            :start <= :stop,
            ELEMENT_AT(_tv_lp_acc, -1) + :step > :stop,
            ELEMENT_AT(_tv_lp_acc, -1) + :step < :stop
          ),
          _tv_lp_acc,
          CONCAT(_tv_lp_acc, ARRAY[ELEMENT_AT(_tv_lp_acc, -1) + :step])
        ),
        _tv_lp_acc -> IF(
          IF(
            :start <= :stop,
            ELEMENT_AT(_tv_lp_acc, -1) + :step <= :stop,
            ELEMENT_AT(_tv_lp_acc, -1) + :step >= :stop
          ),
          fail(:too_long),
          _tv_lp_acc
        )
      )
    END
    )T";

// One SEQUENCE call on Trino is limited to 10000 entries, so the counters 0 to n come from two
// nested ones of about SQRT(n) each. For 1 to 6 by 2, n is CEIL(5 / 2) = 3 and the side
// CEIL(SQRT(3)) = 2: two rows of two give 0, 1, 2, 3, and the union with n adds nothing new. They
// map to 1, 3, 5, 7, and the filter drops the 7. When n is a square the union matters: for 1 to 5
// the grid ends at 3, and n = 4 supplies the 5. Equal ends are answered first, since n and the
// side would be 0.
const char* const kChunkedIntSequence = R"T(
    IF(
      :start = :stop,
      ARRAY[:start],
      FILTER(
        TRANSFORM(
          ARRAY_UNION(
            FLATTEN(
              TRANSFORM(
                SEQUENCE(0, CAST(CEIL(:n / CEIL(SQRT(:n))) AS BIGINT) - 1),
                _tv_lp_i -> TRANSFORM(
                  SEQUENCE(0, CAST(CEIL(SQRT(:n)) AS BIGINT) - 1),
                  _tv_lp_j -> _tv_lp_i * CAST(CEIL(SQRT(:n)) AS BIGINT) + _tv_lp_j
                )
              )
            ),
            ARRAY[:n]
          ),
          _tv_lp_x -> :start + _tv_lp_x * :step
        ),
        _tv_lp_x -> CASE
          WHEN :stop < :start THEN _tv_lp_x >= :stop AND _tv_lp_x <= :start
          ELSE _tv_lp_x >= :start AND _tv_lp_x <= :stop
        END
      )
    )
    )T";

// The template of the same two forms: the placeholders become the arguments' texts.
std::string trino_sequence_template() {
  using Values = std::vector<std::pair<std::string_view, std::string_view>>;
  // Replaces every occurrence of each placeholder, one placeholder after another. The search goes
  // on behind the inserted value, so a value that contains its own placeholder does not loop. It
  // is plain text replacement: no placeholder may be the beginning of another one, which holds for
  // :start, :stop, :step, :n and :too_long.
  const auto placed = [](std::string text, const Values& values) {
    for (const auto& [placeholder, value] : values)
      for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos;
           at += value.size())
        text.replace(at, placeholder.size(), value);
    return text;
  };
  // The message is set between single quotes inside a template expression, so it must not contain
  // a single quote itself. stop_text is called when the query is rendered, with the identifier at
  // hand, and not at registration.
  const std::string too_long = "{{ stop_text('" + std::string(kIntervalSequenceTooLong) +
                               "', identifier, local_features) }}";
  // The values are template variables, not the argument expressions: these are rendered once by
  // the set statements at the head of the text and then written wherever a placeholder stood.
  const Values arguments = {{":start", "{{ start }}"},
                            {":stop", "{{ stop }}"},
                            {":step", "{{ step }}"},
                            {":too_long", too_long}};
  // The form is chosen at rendering time by the type of the step: an interval takes the chained
  // form, a number or no step the chunked one with a step of 1. In the chunked text :n is placed
  // first, because its value contains :start, :stop and :step, which the second pass fills in. The
  // factor 1E0 makes the division a floating one; 5 / 2 in integers would already be 2 before CEIL
  // sees it.
  return "{% set start = jterm(p('start')) %}{% set stop = jterm(p('stop')) %}"
         "{% set step = jterm(p('step')) if ne(p('step')) else 1 %}"
         "{% if ne(p('step')) and gto(p('step')).is_interval() %}" +
         placed(kChainedIntervalSequence, arguments) + "{% else %}" +
         placed(placed(kChunkedIntSequence,
                       Values{{":n", "CAST(CEIL((:stop - :start) * 1E0 / :step) AS BIGINT)"}}),
                arguments) +
         "{% endif %}";
}

// A Trino expression text read as the one item of a SELECT: a text that opens with IF( reads as
// a procedural statement on its own.
sqltree::NodePtr parse_trino_expression(std::string_view text) {
  // The SELECT in front serves the parser alone and is dropped again in the next statement. The
  // text is expected to be one expression: with a comma at its top level, everything after the
  // first item would be ignored.
  const auto select = sqltree::parse_one("SELECT " + std::string(text), "trino");
  // The expression is copied out because it belongs to the SELECT, which is released when the
  // function returns. at(0) throws if the parse has left no item.
  return select->list("expressions").at(0)->copy();
}

// A BigQuery series text over the placeholders :series_start, :series_stop and :series_step.
sqltree::NodePtr bigquery_series(const std::string& text, const SqlglotNode& start,
                                 const SqlglotNode& stop, const SqlglotNode& step,
                                 const SqlglotNode& uneven = nullptr) {
  // The series text is read inside a SELECT here too, in the bigquery dialect. Unlike the two
  // Trino trees it is parsed on each call, since the text is passed in by the caller.
  const auto select = sqltree::parse_one("SELECT " + text, "bigquery");
  std::map<std::string, SqlglotNode> values = {
      {"series_start", start}, {"series_stop", stop}, {"series_step", step}};
  // The uneven node is entered only when there is one. The date series has a placeholder for it,
  // which takes the error text for a step that does not fit dates; the timestamp series is built
  // without it and passes nothing.
  if (uneven)
    values["series_uneven"] = uneven;
  // The first item of the SELECT is the series itself. The names in the map are written without
  // the colon, which belongs to the placeholder's notation in the text.
  return sqltree::replace_placeholders(select->list("expressions").at(0), values);
}

} // namespace

// The tree is built on the first call, and C++ guarantees that concurrent first calls build it
// once. If the parse throws, the static stays uninitialised and the next call tries again. The
// reference is to one tree shared by all queries, so it has to be treated as read-only: a change
// to it would show up in later queries.
const sqltree::NodePtr& _SQLG_TRINO_CHAINED_INTERVAL_SEQUENCE() {
  static const sqltree::NodePtr tree = parse_trino_expression(kChainedIntervalSequence);
  return tree;
}

// Kept in the same way as the interval tree. It holds the placeholder :n besides the other three,
// so a caller has to supply the number of steps as well.
const sqltree::NodePtr& _SQLG_TRINO_CHUNKED_INT_SEQUENCE() {
  static const sqltree::NodePtr tree = parse_trino_expression(kChunkedIntSequence);
  return tree;
}

// Puts the arguments into the shared tree. start, stop and step stand in it many times, and so
// does the SQL of whatever expression is passed. The fourth placeholder gets the text with which
// the query fails when the sequence is too long; leaving it out of the map would leave a bare
// :too_long in the SQL.
SqlglotNode _sqlg_trino_chained_interval_sequence(const SqlgBuild& b, const SqlglotNode& start,
                                                  const SqlglotNode& stop,
                                                  const SqlglotNode& step) {
  return sqltree::replace_placeholders(_SQLG_TRINO_CHAINED_INTERVAL_SEQUENCE(),
                                       {{"start", start},
                                        {"stop", stop},
                                        {"step", step},
                                        {"too_long", b.stop_text(kIntervalSequenceTooLong)}});
}

// Works in two stages: the number of steps is built from start, stop and step, and the result then
// goes into the main tree for :n. A missing step is not handled here; the caller passes the
// literal 1.
SqlglotNode _sqlg_trino_chunked_int_sequence(const SqlglotNode& start, const SqlglotNode& stop,
                                             const SqlglotNode& step) {
  // The same formula as in trino_sequence_template, which writes it as text; the two must be
  // changed together, or the tree and the template would give different sequences. Being static,
  // it is parsed on the first integer sequence and not at registration.
  static const sqltree::NodePtr count_text =
      parse_trino_expression("CAST(CEIL((:stop - :start) * 1E0 / :step) AS BIGINT)");
  // For start 1, stop 6 and step 2 this is CEIL(5 * 1E0 / 2) = 3. A descending call such as 5 to 1
  // by -1 gives -4 / -1 = 4, also positive, so the square root in the main tree has a valid
  // argument.
  auto n =
      sqltree::replace_placeholders(count_text, {{"start", start}, {"stop", stop}, {"step", step}});
  return sqltree::replace_placeholders(
      _SQLG_TRINO_CHUNKED_INT_SEQUENCE(),
      {{"start", start}, {"stop", stop}, {"step", step}, {"n", n}});
}

// Chooses the form by language first and by argument type second. Trino has two forms of its own,
// BigQuery has its own for dates and timestamps with a step, and whatever is left becomes a
// GenerateSeries node. sequence_function writes the same choices as template text.
SqlglotNode _sqlg_sequence(const SqlgBuild& b) {
  auto start = b.recurse(b.p("start"));
  auto stop = b.recurse(b.p("stop"));
  const auto step_arg = b.p("step");
  // The step is built only if it was written; otherwise the pointer stays null and is not read in
  // the branches that need a step.
  const bool has_step = b.ne(step_arg);
  SqlglotNode step = has_step ? b.recurse(step_arg) : nullptr;
  if (b.ctx->base_language == LanguageEnum::TRINO) {
    if (has_step) {
      // The type can be null, so it is tested before it is asked for an interval. A step of
      // unknown type takes the integer form below.
      const auto type = b.gto(step_arg);
      if (type && type->is_interval())
        return _sqlg_trino_chained_interval_sequence(b, start, stop, step);
    }
    // The integer form needs a step in its formulas, so a missing one becomes the literal 1 here,
    // as the template's "else 1" does.
    return _sqlg_trino_chunked_int_sequence(start, stop,
                                            has_step ? step : sqltree::literal_number(1));
  }
  // Dates and timestamps are told apart by the type of the start, and just with a step present.
  // Integers, and calls without a step, fall through to the general node at the end.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY && has_step) {
    // Looked up once for both tests. A null type matches neither of them and leads to the general
    // form.
    const auto start_type = b.gto(b.p("start"));
    if (start_type && start_type->is_date())
      return bigquery_series(dateandtime::_bigquery_date_series_sql(
                                 ":series_start", ":series_stop", ":series_step", ":series_uneven"),
                             start, stop, step,
                             b.stop_text(dateandtime::_bigquery_uneven_date_step("SEQUENCE")));
    if (start_type && start_type->is_timestamp())
      return bigquery_series(dateandtime::_bigquery_timestamp_series_sql(
                                 ":series_start", ":series_stop", ":series_step"),
                             start, stop, step);
  }
  // The stop goes under the key "end" of the node. The step entry is left out altogether when none
  // was written, which leaves the default step to the engine.
  std::vector<sqltree::Node::ArgEntry> args = {{"start", start}, {"end", stop}};
  if (has_step)
    args.push_back({"step", step});
  auto generated = sqltree::make(Kind::GenerateSeries, std::move(args));
  // DuckDB's series of dates is one of timestamps: the cast gives the inferred element type.
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return sqltree::cast(generated, b.type_for(), false);
  // Reached for DataFusion and for BigQuery calls that no series above has taken, where the node
  // is returned without a cast.
  return generated;
}

// Registers SEQUENCE under its aliases RANGE and GENERATE_SERIES too; the end is included for all
// three names. The order of work matters: the two trees are parsed before the record is returned,
// so a mistake in a Trino text shows at start-up.
FunctionConfig sequence_function() {
  // The fixed Trino trees are read with the registration, so that a text the SQL library cannot
  // read stops it rather than a later request.
  _SQLG_TRINO_CHAINED_INTERVAL_SEQUENCE();
  // The returned reference is ignored on purpose; the call is made for its side effect of filling
  // the static.
  _SQLG_TRINO_CHUNKED_INT_SEQUENCE();
  // The call shared by DuckDB, which adds a cast around it, and DataFusion, which uses it as it
  // is. The step and its comma are written together under one condition, so SEQUENCE(1, 5) becomes
  // GENERATE_SERIES(1, 5).
  const char* const series = "GENERATE_SERIES({{ jterm(p('start')) }}, {{ jterm(p('stop')) }}{% if "
                             "ne(p('step')) %}, {{ jterm(p('step')) }}{% endif %})";
  // The BigQuery text tests for a date start before a timestamp one and ends in GENERATE_ARRAY for
  // integers, the same order as in _sqlg_sequence. For dates the message for an unfit step is set
  // into the template between single quotes. The documented month example, 01-31, 02-29, 03-29,
  // 04-29, is what the chained Trino form yields, so a form that counts each month from the start,
  // giving 03-31, would contradict it.
  return FunctionConfig{
      .name = "SEQUENCE",
      .category = FunctionCategoryEnum::ARRAY__ARRAY_GENERATION,
      // DuckDB's series of dates is one of timestamps: the cast gives the inferred element type.
      .templates =
          {{LanguageEnum::DUCKDB, "CAST(" + std::string(series) + " AS {{ gt(identifier) }})"},
           {LanguageEnum::DATAFUSION, series},
           {LanguageEnum::BIGQUERY,
            "{% if ne(p('step')) and gto(p('start')).is_date() %}" +
                dateandtime::_bigquery_date_series_sql(
                    "{{ jterm(p('start')) }}", "{{ jterm(p('stop')) }}", "{{ jterm(p('step')) }}",
                    "{{ stop_text('" + dateandtime::_bigquery_uneven_date_step("SEQUENCE") +
                        "', identifier, local_features) }}") +
                "{% elif ne(p('step')) and gto(p('start')).is_timestamp() %}" +
                dateandtime::_bigquery_timestamp_series_sql(
                    "{{ jterm(p('start')) }}", "{{ jterm(p('stop')) }}", "{{ jterm(p('step')) }}") +
                "{% else %}GENERATE_ARRAY({{ jterm(p('start')) }}, {{ jterm(p('stop')) "
                "}}{% if ne(p('step')) %}, {{ jterm(p('step')) }}{% endif %}){% endif %}"},
           {LanguageEnum::TRINO, trino_sequence_template()}},
      .positions = std::vector<std::string>{"start", "stop", "step"},
      .eval_strategy = dynamic_full(3),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_sequence", _sqlg_sequence),
      .aliases = std::vector<std::string>{"RANGE", "GENERATE_SERIES"},
      .doc = FunctionDoc::create({
          .description = "Generates an inclusive array from start to stop. Accepts integers with "
                         "an optional step, or dates/timestamps with a required INTERVAL step.",
          .tags = {dm::Tag::SKIP_HOMEPAGE},
          .signatures =
              {DocSignature{
                   .parameters = {DocParam("start", "BIGINT", "Starting value (inclusive)"),
                                  DocParam("stop", "BIGINT", "Ending value (inclusive)"),
                                  DocParam("step", "BIGINT", "Step between elements (default: 1)",
                                           true)},
                   .return_type = DocReturn("ARRAY<BIGINT>", "Array of integers in the sequence"),
                   .label = "Integer sequence",
                   .sig_notes =
                       "\n- Step defaults to 1; use a negative step for descending sequences\n"
                       "- Both start and stop are included in the result\n"},
               DocSignature{
                   .parameters = {DocParam("start", "DATE | TIMESTAMP",
                                           "Starting date or timestamp (inclusive)"),
                                  DocParam("stop", "DATE | TIMESTAMP",
                                           "Ending date or timestamp (inclusive)"),
                                  DocParam("step", "INTERVAL",
                                           "Interval between elements (required)")},
                   .return_type = DocReturn("ARRAY<DATE> | ARRAY<TIMESTAMP>",
                                            "Array of dates or timestamps in the sequence"),
                   .label = "Date sequence",
                   .category = std::string(shared::member_name(
                       FunctionCategoryEnum::DATE_AND_TIME__SEQUENCE_GENERATION)),
                   .display_order = 300,
                   .description = "Generates an inclusive array of dates or timestamps separated "
                                  "by an interval.",
                   .sig_notes =
                       "\n- The INTERVAL step is required \u2014 there is no default for temporal "
                       "types\n"
                       "- Month-based intervals respect calendar month boundaries\n"
                       "- Both start and stop are included when reachable by the given step\n"}},
          .notes = "\n- Generates sequence from start to stop inclusive\n"
                   "- For integers: step defaults to 1; use a negative step for descending "
                   "sequences\n"
                   "- For dates and timestamps: the INTERVAL step is required (no default)\n"
                   "- Month-based intervals (e.g. `1 month`) respect calendar month boundaries\n"
                   "- If start equals stop the result contains exactly one element\n",
          .see_also = {_ARRAY_SEE_ALSO},
      }),
      .examples =
          Examples()
              .label("Integer sequences")
              .ex("SEQUENCE(1, 5)", "ARRAY[1, 2, 3, 4, 5]", "[1, 2, 3, 4, 5]", "Default step 1",
                  DT::ARRAYBIGINT)
              .ex("SEQUENCE(5, 1, -1)", "ARRAY[5, 4, 3, 2, 1]", "[5, 4, 3, 2, 1]",
                  "Descending with negative step", DT::ARRAYBIGINT)
              .ex("SEQUENCE(3, 3)", "ARRAY[3]", "[3]", "Single-point range", DT::ARRAYBIGINT)
              .label("Date sequences")
              .ex("SEQUENCE(DATE '2024-01-01', DATE '2024-01-05', INTERVAL_PARSE('1 day'))",
                  "ARRAY[DATE '2024-01-01', DATE '2024-01-02', DATE '2024-01-03', DATE "
                  "'2024-01-04', DATE '2024-01-05']",
                  "[2024-01-01, 2024-01-02, 2024-01-03, 2024-01-04, 2024-01-05]",
                  "Day-by-day sequence", DT::ARRAYDATE)
              .ex("SEQUENCE(DATE '2024-01-31', DATE '2024-04-30', INTERVAL_PARSE('1 month'))",
                  "ARRAY[DATE '2024-01-31', DATE '2024-02-29', DATE '2024-03-29', DATE "
                  "'2024-04-29']",
                  "[2024-01-31, 2024-02-29, 2024-03-29, 2024-04-29]",
                  "Monthly steps respect calendar boundaries (leap year Feb)", DT::ARRAYDATE)
              .label("Timestamp sequences")
              .ex("SEQUENCE(TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP '2024-03-01 06:00:00', "
                  "INTERVAL_PARSE('2 hours'))",
                  "ARRAY[TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP '2024-03-01 02:00:00', "
                  "TIMESTAMP '2024-03-01 04:00:00', TIMESTAMP '2024-03-01 06:00:00']",
                  "[2024-03-01, 2024-03-01T02:00:00, 2024-03-01T04:00:00, 2024-03-01T06:00:00]",
                  "Two-hour steps within a single day", DT::ARRAYTIMESTAMP)
              .done(),
      .argument_writes =
          {{.param = "start", .times = 13, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "step", .times = 7, .languages = {shared::LanguageEnum::TRINO}},
           {.param = "stop", .times = 9, .languages = {shared::LanguageEnum::TRINO}}},
  };
}

} // namespace tarnvale::translator::functions::sql::array
