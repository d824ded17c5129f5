/*
 * Builds the catalogue records of the casts, NULL, EMPTY, brackets, field extraction and the two
 * type-name functions, each function record pairing template texts with a syntax-tree builder.
 * Cast templates take shape in two rounds: string constants are joined at program start with the
 * fields fn and fallback open and literal percent signs doubled, then printf_mapping fills them
 * for one cast function. The resulting template tests the argument's and the target's type at
 * translation and writes one branch. The constants are initialised in the order they stand, so one
 * built from another must follow it.
 */
#include "components/translator/functions/sql/conversion.h"

#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql {

namespace conversion {

namespace dm = tarnvale::datamodel;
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
using value::Value;
using DT = shared::DataTypeEnum;

// --- cast templates ---------------------------------------------------------------------------

const std::string _SIMPLE_CAST = "%(fn)s({{ jterm(p('expr')) }} AS {{ jterm(p('as_type')) }})";

namespace {

// The template's branches of DuckDB's casts of a text, or a list of texts, to a type whose text
// passes a pattern first (the syntax tree's in _sqlg_cast_impl): TRY_CAST reads a refused text as
// an empty one, CAST stops on it with a message quoting it.
std::string duckdb_text_cast_branches() {
  // Ties the tail of a type test to the pattern that a text must pass for that type. The tail is
  // put after the template expression of a type, which may be the cast's own type or a list's
  // element type, so one table serves both branches.
  struct Kind {
    std::string_view test;
    std::string_view pattern;
  };
  // The timestamp row needs its type twice, and the mark @ stands for the second mention. A
  // TIMESTAMP with time zone fails that test, so a text cast to it is not filtered here and goes
  // on to the later branches of _DUCKDB_SPECIFIC_CAST.
  static constexpr Kind kKinds[] = {
      {"is_xxxint()", kIntegerTextPattern},
      {"is_decimal()", kDecimalTextPattern},
      {"is_xxxfloat()", kFloatTextPattern},
      {"is_date()", kDateTextPattern},
      {"is_timestamp() and not @.with_time_zone", kTimestampTextPattern}};
  // Completes a test for one type expression. With the type gto(p('as_type')), the tail is_date()
  // becomes gto(p('as_type')).is_date(), and the timestamp tail gets the same expression in place
  // of its @. Only the first @ is replaced, so a new tail may hold one at most.
  const auto test_of = [](std::string_view test, const std::string& type) {
    std::string out = type + "." + std::string(test);
    if (const auto at = out.find('@'); at != std::string::npos)
      out.replace(at, 1, type);
    return out;
  };
  // Puts the stop message into a checked form. The message is a template expression, evaluated at
  // translation, and it ends with the name of the type that was asked for. The form must contain
  // the marker _TV_STOP: with no match, find returns npos and replace throws std::out_of_range,
  // which would happen while the constants are being initialised.
  const auto stop_of = [](const std::string& form, const std::string& type) {
    std::string out = form;
    const std::string_view stop = "_TV_STOP";
    out.replace(out.find(stop), stop.size(),
                "{{ stop_text(\"' to \" + " + type +
                    ".serialize(language=LanguageEnum.DUCKDB), identifier, local_features) }}");
    return out;
  };
  // The expressions for the cast's type and for its element type are kept as text, because they
  // are pasted both into tests and into the serialize calls of the branches.
  const std::string scalar = "gto(p('as_type'))";
  const std::string element = "gto(p('as_type')).get_array_inner_type()";
  // The order of the tests matters: the element type of the argument is asked for only after
  // is_array() has held, since the template's "and" stops at the first false operand. The target's
  // element type is read by the test joined after this text, so the target's own is_array() has to
  // stand here.
  const std::string text_list = "gto(p('expr')).is_array() and "
                                "gto(p('expr')).get_array_inner_type().is_varchar() and "
                                "gto(p('as_type')).is_array()";
  std::string out;
  // Each kind yields two branches, one for a single text and one for a list of texts. Every branch
  // opens with an elif, so the result can only be pasted after a branch that opened the chain.
  for (const Kind& kind : kKinds) {
    // The pattern is copied into a std::string because it is joined with operator+ below, which
    // does not take a string_view here.
    const std::string pattern(kind.pattern);
    // The comparison with TRY_CAST has the field fn on its left side, so after printf_mapping it
    // compares two fixed words, and the template writes just one of the two forms. For TRY_CAST,
    // regexp_extract returns group 1, or an empty text where nothing matches: 'abc' cast to BIGINT
    // becomes TRY_CAST('' AS BIGINT), which is NULL. A pattern in the table therefore needs its
    // accepted text in the first capturing group.
    out += "            {%%- elif gto(p('expr')).is_varchar() and " + test_of(kind.test, scalar) +
           " -%%}\n            {%%- if '%(fn)s' == 'TRY_CAST' -%%}\n            "
           "TRY_CAST(regexp_extract({{ jterm(p('expr')) }}, '" +
           pattern +
           "', 1) AS {{ jterm(p('as_type')) }})\n            {%%- else -%%}\n            "
           "%(fn)s(" +
           stop_of(_duckdb_checked_text_sql("{{ jterm(p('expr')) }}", kind.pattern), scalar) +
           " AS {{ jterm(p('as_type')) }})\n            {%%- endif -%%}\n";
    // The element's type is serialized here instead of being written with jterm(p('as_type')),
    // which would name the list's type inside the cast of one element.
    const std::string element_type =
        "{{ " + element + ".serialize(language=LanguageEnum.DUCKDB) }}";
    // The list form casts inside a lambda, so the list expression is written once whatever the
    // number of times the checked form names its value: the repeats fall on the parameter
    // _tv_lp_e. list_transform keeps the order of the elements and returns NULL for a NULL list.
    out +=
        "            {%%- elif " + text_list + " and " + test_of(kind.test, element) +
        " -%%}\n            {%%- if '%(fn)s' == 'TRY_CAST' -%%}\n            "
        "list_transform({{ jterm(p('expr')) }}, _tv_lp_e -> TRY_CAST(regexp_extract(_tv_lp_e, '" +
        pattern + "', 1) AS " + element_type +
        "))\n            {%%- else -%%}\n            "
        "list_transform({{ jterm(p('expr')) }}, _tv_lp_e -> %(fn)s(" +
        stop_of(_duckdb_checked_text_sql("_tv_lp_e", kind.pattern), element) + " AS " +
        element_type + "))\n            {%%- endif -%%}\n";
  }
  // Drops the newline of the last branch, since the text that _DUCKDB_SPECIFIC_CAST appends begins
  // with one. The table is not empty, so there is a character to remove.
  out.pop_back();
  return out;
}

} // namespace

// The interval text in words, read by both emitters from one SQL text; the template takes it
// with its printf-style '%' doubled (it has none).
const std::string _INTERVAL_TO_VARCHAR_DUCKDB =
    "        " + _duckdb_interval_words_sql("{{ jterm(p('expr')) }}");

// A float cast to a narrower integer goes through BIGINT: DuckDB checks the range of the narrower
// type before it rounds (127.5 would become -128 as a TINYINT). DuckDB reads a text's fraction,
// exponent, hexadecimal digits and underscores as a number and rounds it ('1.5' gave 2), where
// the other engines refuse all but an integer: only blanks, a sign and decimal digits pass. A
// text cast to a DECIMAL, a float, a date or a timestamp (a list's texts too) passes only in the
// forms every engine reads. TRY_CAST gets any other text empty, which it makes NULL; CAST stops
// on it with a message quoting it (the cast of an empty text quoted ''). A list of JSON values
// goes to JSON through to_json: the cast writes a NULL element as the word NULL, which is no
// JSON. A row, or a list of rows, is named once by a
// one-element list: a row written in place was pasted once per field and once more for its NULL
// test.
namespace {

// The template condition that a DECIMAL type `t` has no integer digits and a wider DECIMAL.
std::string no_integer_digits_test(const std::string& t) {
  // Width equal to scale leaves no digit before the point: DECIMAL(4,4) passes, DECIMAL(5,4) does
  // not. A type at kMaxDecimalWidth is left out because one more digit would exceed the maximum;
  // the callers have a separate form for it. The parts are joined by "and" alone, so the text can
  // be joined to further "and" tests without brackets, but a "not" before it would negate only its
  // first part.
  const std::string max = std::to_string(dm::kMaxDecimalWidth);
  return t + ".is_decimal() and " + t + ".width is not none and " + t + ".width == " + t +
         ".scale and " + t + ".width < " + max;
}

// The template text of the field `read` of the row field `source` (a loop's item) at the
// loop's index, widened by one integer digit where it is a DECIMAL of none cast to a text field
// of the row type `target` (see _decimal_text_widened), the widest one's text given its zero.
std::string widened_field_read(const std::string& read, const std::string& source,
                               const std::string& target) {
  // Prepares the form for a DECIMAL that cannot be widened. The value is written as text first,
  // and each entry of kFractionTextZeros wraps one more regexp_replace around it, so the entries
  // are applied in their order, the first one innermost.
  const std::string max = std::to_string(dm::kMaxDecimalWidth);
  std::string widest = "CAST(" + read + " AS VARCHAR)";
  for (const auto& [pattern, zero] : kFractionTextZeros)
    widest = "regexp_replace(" + widest + ", '" + std::string(pattern) + "', '" +
             std::string(zero) + "')";
  // The length test guards the index. The callers pass an empty list where the target is not a row
  // type, and a target may have fewer fields than the source; in both cases the test is false and
  // the field is read as it is.
  const std::string to_text =
      "loop.index0 < " + target + "|length and " + target + "[loop.index0].field_type.is_varchar()";
  // Three outcomes for a field. A DECIMAL(4,4) going to a text field is written as CAST(read AS
  // DECIMAL(5, 4)); one whose width and scale both equal the maximum gets the regexp_replace form;
  // any other is the plain read. The two small conditionals around the read share _tv_wd, so the
  // cast's opening and its closing appear together or not at all. The percent signs are doubled
  // because the text later goes through printf_mapping.
  return "{%% set _tv_w = " + source + ".field_type %%}{%% set _tv_wd = " + to_text + " and " +
         no_integer_digits_test("_tv_w") + " %%}{%% if " + to_text +
         " and _tv_w.is_decimal() and _tv_w.width == " + max + " and _tv_w.scale == " + max +
         " %%}" + widest + "{%% else %%}{%% if _tv_wd %%}CAST({%% endif %%}" + read +
         "{%% if _tv_wd %%} AS DECIMAL({{ _tv_w.width + 1 }}, {{ _tv_w.scale }})){%% endif %%}{%% "
         "endif %%}";
}

// The template test that a cast of `source` to `target` may leave a narrower integer target's
// range (_narrows_integer).
std::string narrows_integer_test(const std::string& source, const std::string& target) {
  // True where a value may not fit. The target must be TINYINT, SMALLINT or INT, and the last part
  // takes out the sources that fit by their type: BIGINT to INT passes, SMALLINT to TINYINT
  // passes, SMALLINT to INT does not, and a TINYINT source never does. Floats, DECIMALs and texts
  // pass for all three targets. Each "or" is bracketed, so callers may join the whole to other
  // tests with "and".
  return "(" + target + ".is_tinyint() or " + target + ".is_smallint() or " + target +
         ".is_int()) and (" + source + ".is_xxxint() or " + source + ".is_xxxfloat() or " + source +
         ".is_decimal() or " + source + ".is_varchar()) and not (" + source + ".is_tinyint() or (" +
         source + ".is_smallint() and not " + target + ".is_tinyint()) or (" + source +
         ".is_int() and " + target + ".is_int()))";
}

// The range-checked cast (_duckdb_range_checked_sql or _trino_range_checked_sql, `form`) of
// `value` in a template; the engine's cast stops past the range.
std::string range_checked_template(std::string form, const std::string& value, const std::string&) {
  // Replaces the first _TV_P1 alone, six characters long, and needs it to be there: replace at
  // npos throws std::out_of_range. The form is taken by value, so the caller's text is not
  // changed.
  form.replace(form.find("_TV_P1"), 6, value);
  return form;
}

// DuckDB's branch of a list cast to a list of a narrower integer type, element by element, as the
// syntax tree writes it: CAST's range-checked cast of each, TRY_CAST's of each float through
// BIGINT.
std::string duckdb_range_checked_elements_branch() {
  // For CAST this takes lists of every source that may leave the range; for TRY_CAST only lists of
  // floats, which have to pass through BIGINT. TRY_CAST of a list of texts is left to the text
  // branches that follow in the template, and TRY_CAST of a list of wider integers reaches the
  // plain fallback.
  const std::string source = "gto(p('expr')).get_array_inner_type()";
  const std::string target = "gto(p('as_type')).get_array_inner_type()";
  const std::string type = "{{ " + target + ".serialize(language=LanguageEnum.DUCKDB) }}";
  // The text filter goes around the lambda's parameter first, and the filtered text is then used
  // as the value of the range check, so a text such as 'abc' is refused by the filter and a text
  // such as '300' for a TINYINT by the range. The 8 is the length of _TV_STOP.
  std::string checked = _duckdb_checked_text_sql("_tv_lp_e", kIntegerTextPattern);
  checked.replace(checked.find("_TV_STOP"), 8,
                  "{{ stop_text(\"' to \" + " + target +
                      ".serialize(language=LanguageEnum.DUCKDB), identifier, local_features) }}");
  // The two element types are tested for being present before narrows_integer_test calls methods
  // on them. The inner conditionals choose the form once for the whole list at translation, not
  // per element at run time. The flag passed to _duckdb_range_checked_sql is true for floats only;
  // texts arrive filtered and use the same form as integers and DECIMALs.
  return "            {%%- elif gto(p('expr')).is_array() and gto(p('as_type')).is_array() and " +
         source + " and " + target + " and " + narrows_integer_test(source, target) +
         " and ('%(fn)s' == 'CAST' or " + source +
         ".is_xxxfloat()) -%%}\n            list_transform({{ jterm(p('expr')) }}, _tv_lp_e -> "
         "{%%- if '%(fn)s' == 'TRY_CAST' -%%}TRY_CAST(TRY_CAST(_tv_lp_e AS BIGINT) AS " +
         type + "){%%- elif " + source + ".is_varchar() -%%}" +
         range_checked_template(_duckdb_range_checked_sql(type, false), checked, target) +
         "{%%- elif " + source + ".is_xxxfloat() -%%}" +
         range_checked_template(_duckdb_range_checked_sql(type, true), "_tv_lp_e", target) +
         "{%%- else -%%}" +
         range_checked_template(_duckdb_range_checked_sql(type, false), "_tv_lp_e", target) +
         "{%%- endif -%%})\n";
}

// DuckDB's branch of CAST to a narrower integer type, as the syntax tree writes it: a float
// through BIGINT, a text through the integer filter of the text branches.
std::string duckdb_range_checked_branch() {
  // Serves CAST only. Because it stands before the branch of _DUCKDB_SPECIFIC_CAST that sends
  // floats through BIGINT, a float cast to TINYINT, SMALLINT or INT gets there only under
  // TRY_CAST.
  const std::string source = "gto(p('expr'))";
  const std::string target = "gto(p('as_type'))";
  const std::string type = "{{ jterm(p('as_type')) }}";
  // The text filter is built around the whole argument, which is thus written several times; the
  // counts in cast_record tell of this. The marker for the stop message is replaced here, before
  // the text becomes the value of the range check.
  std::string text = _duckdb_checked_text_sql("{{ jterm(p('expr')) }}", kIntegerTextPattern);
  text.replace(text.find("_TV_STOP"), 8,
               "{{ stop_text(\"' to \" + " + target +
                   ".serialize(language=LanguageEnum.DUCKDB), identifier, local_features) }}");
  // CAST('300' AS TINYINT) takes the first inner form: the filter accepts the digits and the range
  // check stops on 300. CAST(127.5 AS TINYINT) from a DOUBLE takes the second, where the value is
  // made whole before its range is tested, and a BIGINT or a DECIMAL takes the third. The branch
  // for lists is appended last; a scalar and a list never satisfy the same test, so their relative
  // order is free.
  return "            {%%- elif '%(fn)s' == 'CAST' and " + narrows_integer_test(source, target) +
         " -%%}\n            {%%- if " + source + ".is_varchar() -%%}\n            " +
         range_checked_template(_duckdb_range_checked_sql(type, false), text, target) +
         "\n            {%%- elif " + source + ".is_xxxfloat() -%%}\n            " +
         range_checked_template(_duckdb_range_checked_sql(type, true), "{{ jterm(p('expr')) }}",
                                target) +
         "\n            {%%- else -%%}\n            " +
         range_checked_template(_duckdb_range_checked_sql(type, false), "{{ jterm(p('expr')) }}",
                                target) +
         "\n            {%%- endif -%%}\n" + duckdb_range_checked_elements_branch();
}

} // namespace

// One if chain in which the first true test wins, so the order of the pieces carries meaning. The
// range-checked branches come before the float and the text branches: CAST of a text to TINYINT
// must be checked for its range, while TRY_CAST of it fails their test and goes on to the text
// filter. A text cast to BIGINT is never narrowed and always uses the text filter. For a row, the
// one-element list comprehension binds the value to _tv_row, the fields are read from that name,
// and list_extract takes the single result out again. Whatever matches nothing is written by the
// field fallback.
const std::string _DUCKDB_SPECIFIC_CAST =
    R"TPL(            {%%- if gto(p('as_type')).is_json() and gto(p('expr')).is_array() and gto(p('expr')).get_array_inner_type().is_json() -%%}
            to_json({{ jterm(p('expr')) }})
            {%%- elif gto(p('expr')).is_interval() and jterm(p('as_type'))=='VARCHAR' -%%}
            /* Convert INTERVAL to VARCHAR */
            )TPL" +
    _INTERVAL_TO_VARCHAR_DUCKDB +
    R"TPL(
            {%%- elif gto(p('expr')).is_row() -%%}
            {%%- set _tv_tf = gto(p('as_type')).get_row_inner_type() if gto(p('as_type')).is_row() else [] -%%}
            list_extract([CASE WHEN _tv_row IS NULL THEN NULL ELSE row({%%- for type_source in gto(p('expr')).fields -%%}
                )TPL" +
    widened_field_read("_tv_row['{{ wl(dtn(type_source.name)) }}']", "type_source", "_tv_tf") +
    R"TPL({{ ', ' if not loop.last }}
            {%%- endfor -%%})::{{ jterm(p('as_type')) }} END FOR _tv_row IN [{{ jterm(p('expr')) }}]], 1)
)TPL" +
    duckdb_range_checked_branch() +
    R"TPL(            {%%- elif gto(p('expr')).is_xxxfloat() and (gto(p('as_type')).is_tinyint() or gto(p('as_type')).is_smallint() or gto(p('as_type')).is_int()) -%%}
            %(fn)s(%(fn)s({{ jterm(p('expr')) }} AS BIGINT) AS {{ jterm(p('as_type')) }})
            )TPL" +
    duckdb_text_cast_branches() + R"TPL(
            {%%- elif gto(p('expr')).is_array_of_rows() -%%}
            {%%- set _tv_tf = gto(p('as_type')).get_array_inner_type().get_row_inner_type() if gto(p('as_type')).is_array_of_rows() else [] -%%}
            list_extract([CASE WHEN _tv_row IS NULL THEN NULL ELSE [CASE WHEN item IS NULL THEN NULL ELSE row({%%- for type_source in gto(p('expr')).get_array_inner_type().get_row_inner_type() -%%})TPL" +
    widened_field_read("item.{{ wi(type_source.name|lower) }}", "type_source", "_tv_tf") +
    R"TPL({{ ', ' if not loop.last }}
            {%%- endfor -%%}) END FOR item IN _tv_row]::{{ jterm(p('as_type')) }} END FOR _tv_row IN [{{ jterm(p('expr')) }}]], 1)
            {%%- else -%%}
                %(fallback)s
            {%%- endif -%%}
        )TPL";

// BigQuery has INT64 alone and rounds a float half away from zero: an integer cast rounds half
// to even as DuckDB's does and checks the range of a narrower type, in a one-row subquery that
// computes the value once (out of range is NULL for SAFE_CAST, an error for CAST; a NULL stays
// NULL). SAFE_CAST of an array is NULL as a whole where one element fails, and the cast of an
// array of numbers to one of integers knows neither rule: the elements are cast one by one, in
// their order, by the scalar cast's form, as DuckDB casts a list. A DECIMAL's text keeps its
// scale, as DuckDB's does (BigQuery's drops trailing zeros), and a TIMESTAMP's is DuckDB's.
// BigQuery casts only JSON (and NULL) to JSON: a text is parsed, as DuckDB's cast parses it, and
// any other value is encoded by TO_JSON, whose JSON null for a SQL NULL the subquery keeps NULL.
// SAFE_CAST to a DECIMAL of a given width stops on a value out of that width's range: the value
// goes through BIGNUMERIC, and one whose rounding to the scale does not fit is NULL.
namespace {

// The rest of a refused text's stop message in BigQuery's template, for the cast's type and for
// a list's element type, and the cast's type.
const std::string kBigQueryScalarStop =
    "{{ stop_text(\"' to \" + target.serialize(language=LanguageEnum.DUCKDB), identifier, "
    "local_features) }}";
// Reads the template variable target, so it may be pasted only after _BIGQUERY_SPECIFIC_CAST has
// set it. The type is spelled in DuckDB's manner although the SQL is BigQuery's, as in the stop
// messages of the DuckDB and Trino templates, so the same refused text is reported with the same
// words.
const std::string kBigQueryElementStop =
    "{{ stop_text(\"' to \" + target.get_array_inner_type().serialize(language=LanguageEnum."
    "DUCKDB), identifier, local_features) }}";
// This one goes into the SQL itself and not into a message, hence BigQuery's spelling.
const std::string kBigQueryScalarType = "{{ target.serialize(language=LanguageEnum.BIGQUERY) }}";

} // namespace

// The macro integer_cast builds whole, an INT64, and tests it against the target's range: a DOUBLE
// 2.5 cast to TINYINT rounds half to even to 2 and passes -128 to 127, while 200 gives ERROR, or
// NULL under SAFE_CAST. For a NULL the range test is NULL and IF returns whole, which is NULL. The
// macro is_integer_cast answers with text, so its trimming dashes matter: a stray blank would
// count as true. Branches for particular element types must precede the general list branch, which
// takes any remaining SAFE_CAST of a plain list.
const std::string _BIGQUERY_SPECIFIC_CAST =
    R"TPL(            {%%- macro integer_cast(value, source, target) -%%}
            {%%- if source.is_xxxfloat() -%%}
            {%%- set whole = "%(fn)s(ROUND(%(fn)s(" + value + " AS BIGNUMERIC), 0, 'ROUND_HALF_EVEN') AS INT64)" -%%}
            {%%- elif source.is_varchar() and "%(fn)s" != "SAFE_CAST" -%%}
            {%%- set whole -%%}CAST(REGEXP_REPLACE()TPL" +
    _bigquery_checked_text_in_place_sql(
        "{{ value }}", kIntegerTextPattern,
        "{{ stop_text(\"' to \" + target.serialize(language=LanguageEnum.DUCKDB), identifier, "
        "local_features) }}") +
    ", r'" + std::string(kIntegerTextOrAnyPattern) + R"TPL(', r'\1') AS INT64){%%- endset -%%}
            {%%- elif source.is_varchar() -%%}
            {%%- set whole = "%(fn)s(REGEXP_REPLACE(" + value + ", r')TPL" +
    std::string(kIntegerTextOrAnyPattern) + R"TPL(', r'\\1') AS INT64)" -%%}
            {%%- else -%%}
            {%%- set whole = '%(fn)s(' + value + ' AS INT64)' -%%}
            {%%- endif -%%}
            {%%- set outside = "NULL" if "%(fn)s" == "SAFE_CAST" else "ERROR(" + stop_text("Value out of range for " + target.serialize(language=LanguageEnum.DUCKDB), identifier, local_features) + ")" -%%}
            {%%- if target.is_tinyint() -%%}
            IF({{ whole }} NOT BETWEEN -128 AND 127, {{ outside }}, {{ whole }})
            {%%- elif target.is_smallint() -%%}
            IF({{ whole }} NOT BETWEEN -32768 AND 32767, {{ outside }}, {{ whole }})
            {%%- elif target.is_int() -%%}
            IF({{ whole }} NOT BETWEEN -2147483648 AND 2147483647, {{ outside }}, {{ whole }})
            {%%- else -%%}
            {{ whole }}
            {%%- endif -%%}
            {%%- endmacro -%%}
            {%%- macro is_integer_cast(source, target) -%%}
            {{ 'yes' if target.is_xxxint() and (source.is_xxxfloat() or source.is_xxxint() or source.is_decimal() or source.is_varchar()) }}
            {%%- endmacro -%%}
            {%%- set source = gto(p('expr')) -%%}
            {%%- set target = gto(p('as_type')) -%%}
            {%%- set plain_arrays = source.is_array() and target.is_array() and not target.is_array_of_rows() and not target.is_array_of_arrays() -%%}
            {%%- if target.is_json() and (source.is_json() or source.is_unspecified() or source.is_unknown()) -%%}
            %(fn)s({{ jterm(p('expr')) }} AS JSON)
            {%%- elif target.is_json() and source.is_varchar() -%%}
            {{ 'SAFE.' if "%(fn)s" == "SAFE_CAST" }})TPL" +
    sqlg::bigquery_parse_json_sql("{{ jterm(p('expr')) }}") + R"TPL(
            {%%- elif target.is_json() and source.is_array() and source.get_array_inner_type().is_interval() -%%}
            {{ raise_user_exception(')TPL" +
    std::string(kCastIntervalsToJsonCode) + "', '" + std::string(kCastIntervalsToJsonMessage) +
    R"TPL(.') }}
            {%%- elif target.is_json() and source.is_array() and source.get_array_inner_type().is_decimal() -%%}
            {{ raise_user_exception(')TPL" +
    std::string(kCastDecimalsToJsonCode) + "', '" + std::string(kCastDecimalsToJsonMessage) +
    R"TPL(.') }}
            {%%- elif target.is_json() and source.is_array() and source.get_array_inner_type().is_timestamp() and source.get_array_inner_type().with_time_zone -%%}
            )TPL" +
    _bigquery_to_json_sql("{{ jterm(p('expr')) }}", true) + R"TPL(
            {%%- elif target.is_json() and source.is_array() and source.get_array_inner_type().is_timestamp() -%%}
            )TPL" +
    _bigquery_to_json_sql("{{ jterm(p('expr')) }}", false) + R"TPL(
            {%%- elif target.is_json() and source.is_array() and source.get_array_inner_type().is_xxxfloat() -%%}
            )TPL" +
    _bigquery_to_json_sql("{{ jterm(p('expr')) }}", std::nullopt, true) + R"TPL(
            {%%- elif target.is_json() -%%}
            )TPL" +
    _bigquery_to_json_sql("{{ jterm(p('expr')) }}", std::nullopt) + R"TPL(
            {%%- elif ((source.is_row() and target.is_row()) or (source.is_array_of_rows() and target.is_array_of_rows())) and bigquery_number_texts('', source, target, '%(fn)s') -%%}
            %(fn)s({{ bigquery_number_texts(jterm(p('expr')), source, target, '%(fn)s') }} AS {{ jterm(p('as_type')) }})
            {%%- elif plain_arrays and target.get_array_inner_type().is_varchar() and source.get_array_inner_type().is_timestamp() -%%}
            (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {%% if source.get_array_inner_type().with_time_zone %%})TPL" +
    _bigquery_timestamp_text_sql("_tv_x", true) + "{%% else %%}" +
    _bigquery_timestamp_text_sql("_tv_x", false) +
    R"TPL({%% endif %%} FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
            {%%- elif plain_arrays and target.get_array_inner_type().is_varchar() and (source.get_array_inner_type().is_xxxfloat() or (source.get_array_inner_type().is_decimal() and source.get_array_inner_type().scale)) -%%}
            (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {%% if source.get_array_inner_type().is_xxxfloat() %%})TPL" +
    _bigquery_float_text_sql("_tv_x", "%(fn)s", "%%") +
    R"TPL({%% else %%}FORMAT('%%.{{ source.get_array_inner_type().scale }}f', _tv_x){%% endif %%} FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
            {%%- elif plain_arrays and source.get_array_inner_type().is_varchar() and target.get_array_inner_type().is_date() -%%}
            (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {%% if "%(fn)s" == "SAFE_CAST" %%})TPL" +
    _bigquery_text_cast_sql(
        "_tv_x", 'D',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", true,
        kBigQueryElementStop) +
    "{%% else %%}" +
    _bigquery_text_cast_sql(
        "_tv_x", 'D',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", false,
        kBigQueryElementStop) +
    R"TPL({%% endif %%} FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
            {%%- elif plain_arrays and source.get_array_inner_type().is_varchar() and target.get_array_inner_type().is_xxxfloat() -%%}
            (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {%% if "%(fn)s" == "SAFE_CAST" %%})TPL" +
    _bigquery_text_cast_sql(
        "_tv_x", 'F',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", true,
        kBigQueryElementStop) +
    "{%% else %%}" +
    _bigquery_text_cast_sql(
        "_tv_x", 'F',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", false,
        kBigQueryElementStop) +
    R"TPL({%% endif %%} FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
            {%%- elif plain_arrays and source.get_array_inner_type().is_varchar() and target.get_array_inner_type().is_decimal() -%%}
            (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {%% if "%(fn)s" == "SAFE_CAST" and target.get_array_inner_type().width is not none %%})TPL" +
    _bigquery_safe_decimal_of_text_sql(
        "_tv_x", "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}",
        "{{ target.get_array_inner_type().scale or 0 }}",
        "{{ target.get_array_inner_type().width - (target.get_array_inner_type().scale or 0) }}") +
    R"TPL({%% elif "%(fn)s" == "SAFE_CAST" %%})TPL" +
    _bigquery_text_cast_sql(
        "_tv_x", 'N',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", true,
        kBigQueryElementStop) +
    "{%% else %%}" +
    _bigquery_text_cast_sql(
        "_tv_x", 'N',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", false,
        kBigQueryElementStop) +
    R"TPL({%% endif %%} FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
            {%%- elif plain_arrays and source.get_array_inner_type().is_varchar() and target.get_array_inner_type().is_timestamp() and not target.get_array_inner_type().with_time_zone -%%}
            (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {%% if "%(fn)s" == "SAFE_CAST" %%})TPL" +
    _bigquery_text_cast_sql(
        "_tv_x", 'T',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", true,
        kBigQueryElementStop) +
    "{%% else %%}" +
    _bigquery_text_cast_sql(
        "_tv_x", 'T',
        "{{ target.get_array_inner_type().serialize(language=LanguageEnum.BIGQUERY) }}", false,
        kBigQueryElementStop) +
    R"TPL({%% endif %%} FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
            {%%- elif plain_arrays and ("%(fn)s" == "SAFE_CAST" or is_integer_cast(source.get_array_inner_type(), target.get_array_inner_type())) -%%}
            {%%- set element_source = source.get_array_inner_type() -%%}
            {%%- set element_target = target.get_array_inner_type() -%%}
            {%%- if is_integer_cast(element_source, element_target) -%%}
            {%%- set element = integer_cast('_tv_x', element_source, element_target) -%%}
            {%%- else -%%}
            {%%- set element = '%(fn)s(_tv_x AS ' + element_target.serialize(language=LanguageEnum.BIGQUERY) + ')' -%%}
            {%%- endif -%%}
            (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {{ element }} FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT {{ jterm(p('expr')) }} AS _tv_a))
            {%%- elif is_integer_cast(source, target) -%%}
            {{ integer_cast(jterm(p('expr')), source, target) }}
            {%%- elif source.is_varchar() and target.is_xxxfloat() and "%(fn)s" == "SAFE_CAST" -%%}
            )TPL" +
    _bigquery_text_cast_sql("{{ jterm(p('expr')) }}", 'F', kBigQueryScalarType, true,
                            kBigQueryScalarStop) +
    R"TPL(
            {%%- elif source.is_varchar() and target.is_xxxfloat() -%%}
            )TPL" +
    _bigquery_text_cast_sql("{{ jterm(p('expr')) }}", 'F', kBigQueryScalarType, false,
                            kBigQueryScalarStop) +
    R"TPL(
            {%%- elif source.is_varchar() and target.is_decimal() and "%(fn)s" == "SAFE_CAST" and target.width is none -%%}
            )TPL" +
    _bigquery_text_cast_sql("{{ jterm(p('expr')) }}", 'N', kBigQueryScalarType, true,
                            kBigQueryScalarStop) +
    R"TPL(
            {%%- elif source.is_varchar() and target.is_decimal() and "%(fn)s" != "SAFE_CAST" -%%}
            )TPL" +
    _bigquery_text_cast_sql("{{ jterm(p('expr')) }}", 'N', kBigQueryScalarType, false,
                            kBigQueryScalarStop) +
    R"TPL(
            {%%- elif source.is_xxxfloat() and target.is_decimal() and target.width is not none and "%(fn)s" == "SAFE_CAST" -%%}
            )TPL" +
    _bigquery_safe_decimal_sql(
        _bigquery_float_decimal_sql("{{ jterm(p('expr')) }}", true, "{{ target.scale or 0 }}"),
        kBigQueryScalarType, "{{ target.scale or 0 }}",
        "{{ target.width - (target.scale or 0) }}") +
    R"TPL(
            {%%- elif source.is_xxxfloat() and target.is_decimal() and target.width is not none -%%}
            CAST()TPL" +
    _bigquery_float_decimal_sql("{{ jterm(p('expr')) }}", false, "{{ target.scale or 0 }}") +
    " AS " + kBigQueryScalarType + R"TPL()
            {%%- elif "%(fn)s" == "SAFE_CAST" and target.is_decimal() and target.width is not none and source.is_varchar() -%%}
            )TPL" +
    _bigquery_safe_decimal_of_text_sql("{{ jterm(p('expr')) }}", kBigQueryScalarType,
                                       "{{ target.scale or 0 }}",
                                       "{{ target.width - (target.scale or 0) }}") +
    R"TPL(
            {%%- elif "%(fn)s" == "SAFE_CAST" and target.is_decimal() and target.width is not none -%%}
            )TPL" +
    _bigquery_safe_decimal_sql("{{ jterm(p('expr')) }}", kBigQueryScalarType,
                               "{{ target.scale or 0 }}",
                               "{{ target.width - (target.scale or 0) }}") +
    R"TPL(
            {%%- elif target.is_varchar() and source.is_xxxfloat() -%%}
            )TPL" +
    _bigquery_float_text_sql("{{ jterm(p('expr')) }}", "%(fn)s", "%%") +
    R"TPL(
            {%%- elif target.is_varchar() and source.is_decimal() and source.scale -%%}
            FORMAT('%%.{{ source.scale }}f', {{ jterm(p('expr')) }})
            {%%- elif gto(p('expr')).is_interval() and gto(p('as_type')).is_varchar() -%%}
            )TPL" +
    dateandtime::_bigquery_interval_words_sql("{{ jterm(p('expr')) }}") +
    R"TPL(
            {%%- elif source.is_varchar() and target.is_date() and "%(fn)s" == "SAFE_CAST" -%%}
            )TPL" +
    _bigquery_date_of_text_sql("{{ jterm(p('expr')) }}", "SAFE_CAST", "") +
    R"TPL(
            {%%- elif source.is_varchar() and target.is_date() -%%}
            )TPL" +
    _bigquery_date_of_text_sql("{{ jterm(p('expr')) }}", "CAST", kBigQueryScalarStop) +
    R"TPL(
            {%%- elif source.is_varchar() and target.is_timestamp() and not target.with_time_zone and "%(fn)s" == "SAFE_CAST" -%%}
            )TPL" +
    _bigquery_text_cast_sql("{{ jterm(p('expr')) }}", 'T', "", true, "") +
    R"TPL(
            {%%- elif source.is_varchar() and target.is_timestamp() and not target.with_time_zone -%%}
            )TPL" +
    _bigquery_text_cast_sql("{{ jterm(p('expr')) }}", 'T', "", false, kBigQueryScalarStop) +
    R"TPL(
            {%%- elif source.is_timestamp() and target.is_varchar() and source.with_time_zone -%%}
            )TPL" +
    _bigquery_timestamp_text_sql("{{ jterm(p('expr')) }}", true) +
    R"TPL(
            {%%- elif source.is_timestamp() and target.is_varchar() -%%}
            )TPL" +
    _bigquery_timestamp_text_sql("{{ jterm(p('expr')) }}", false) +
    R"TPL(
            {%%- else -%%}
            %(fallback)s
            {%%- endif -%%}
        )TPL";

// A row is rebuilt by pairing source and target fields by position: each value is read under its
// source name, cast to the target field's type and written under the target name, so a row (a, b)
// cast to (x, y) becomes a struct of x and y. For a list of rows the two name lists are compared
// in lower case and in order: (A, b) to (a, b) is cast as it is, (a, b) to (b, a) is refused at
// translation with an error.
const std::string _DATAFUSION_SPECIFIC_CAST =
    R"TPL(            {%%- if gto(p('as_type')).is_json() -%%}
            CAST({{ jterm(p('expr')) }} AS VARCHAR)
            {%%- elif gto(p('expr')).is_row() -%%}
            {# DF cannot rename STRUCT fields via CAST; rebuild with target names. A NULL row stays
               NULL: rebuilt, it was a row of NULL fields. #}
            {%%- set _tv_tf = gto(p('as_type')).get_row_inner_type() if gto(p('as_type')).is_row() else [] -%%}
            CASE WHEN {{ jterm(p('expr')) }} IS NULL THEN NULL ELSE NAMED_STRUCT({%%- for type_source, type_target in zip(gto(p('expr')).get_row_inner_type(), gto(p('as_type')).get_row_inner_type()) -%%}
            '{{ wl(type_target.name|lower) }}', CAST()TPL" +
    widened_field_read("{{ jterm(p('expr')) }}['{{ wl(type_source.name|lower) }}']", "type_source",
                       "_tv_tf") +
    R"TPL( AS {{ type_target.field_type.serialize(language=LanguageEnum.DATAFUSION) }}){{ ', ' if not loop.last }}
            {%%- endfor -%%}) END
            {%%- elif gto(p('expr')).is_array_of_rows() -%%}
            {# DF reads no lambda to rebuild each element: only a CAST that keeps the field names. #}
            {%%- if gto(p('expr')).get_array_inner_type().get_row_inner_type()|map(attribute='name')|map('lower')|list == gto(p('as_type')).get_array_inner_type().get_row_inner_type()|map(attribute='name')|map('lower')|list -%%}
            CAST({{ jterm(p('expr')) }} AS {{ gto(p('as_type')).serialize(language=LanguageEnum.DATAFUSION) }})
            {%%- else -%%}
            {{ raise_user_exception('CAST-ARRAY-ROW-RENAME-NOT-SUPPORTED-DIALECT', 'A CAST of an ARRAY<ROW> that renames its fields is not available for SQL dialect DATAFUSION.') }}
            {%%- endif -%%}
            {%%- else -%%}
            %(fallback)s
            {%%- endif -%%}
        )TPL";

namespace {

// The serving template's branch of a text cast to a type of `test` by `pattern`, as the syntax
// tree writes it.
std::string serving_text_branch(std::string_view test, std::string_view pattern) {
  // regexp_replace leaves a text unchanged where the pattern does not match, so the pattern used
  // here has to match a refused text too, with an empty first group. The branch opens with elif
  // and must follow an open if. The target type is read from the call itself through identifier.
  return "{%% elif gto(p('expr')).is_varchar() and gto(identifier)." + std::string(test) +
         " %%}%(fn)s(regexp_replace({{ jterm(p('expr')) }}, '" + _serving_text_pattern(pattern) +
         "', '\\1') AS {{ jterm(p('as_type')) }})";
}

// A DECIMAL of no integer digits, or a list of them, goes to text widened by one integer digit
// first (see _decimal_text_widened), the widest given its zero in the text
// (_is_widest_fraction_decimal); `specific` is the cast's form otherwise. The list's type is its
// own with the element's DECIMAL widened.
std::string decimal_text_widened_first(const std::string& specific,
                                       const std::string& widest_list_form = {}) {
  // Wraps a cast template in the cases where a DECIMAL without integer digits becomes text. These
  // tests stand outside the specific form, so they win over each of its branches.
  const std::string max = std::to_string(dm::kMaxDecimalWidth);
  // Starts from the plain cast to the target text type and puts one regexp_replace around it for
  // each entry of kFractionTextZeros, as widened_field_read does for a single field of a row.
  std::string widest_text = "%(fn)s({{ jterm(p('expr')) }} AS {{ jterm(p('as_type')) }})";
  for (const auto& [pattern, zero] : kFractionTextZeros)
    widest_text = "regexp_replace(" + widest_text + ", '" + std::string(pattern) + "', '" +
                  std::string(zero) + "')";
  // A DECIMAL(4,4) value is first cast to DECIMAL(5, 4) and then to text. For a list, the widened
  // type is made by replacing DECIMAL(4,4) with DECIMAL(5,4) inside the serialized type of the
  // list; the second replace does the same for the spelling with a blank after the comma, and
  // finds nothing if the first one applied. _tv_de is none unless a list is cast to a list of
  // texts, and each use of it tests that first. A list of the widest DECIMAL has a branch only
  // where widest_list_form is given; without it, such a list is handled by the specific form.
  return "{%% set _tv_ds = gto(p('expr')) %%}{%% set _tv_de = _tv_ds.get_array_inner_type() if "
         "_tv_ds.is_array() and gto(identifier).is_array() and "
         "gto(identifier).get_array_inner_type().is_varchar() else none %%}{%% if "
         "gto(identifier).is_varchar() and " +
         no_integer_digits_test("_tv_ds") +
         " %%}%(fn)s(CAST({{ jterm(p('expr')) }} AS DECIMAL({{ _tv_ds.width + 1 }}, {{ "
         "_tv_ds.scale }})) AS {{ jterm(p('as_type')) }}){%% elif _tv_de is not none and " +
         no_integer_digits_test("_tv_de") +
         " %%}%(fn)s(CAST({{ jterm(p('expr')) }} AS {{ "
         "_tv_ds.serialize(language=language)|replace('DECIMAL(' ~ _tv_de.width ~ ',' ~ "
         "_tv_de.scale ~ ')', 'DECIMAL(' ~ (_tv_de.width + 1) ~ ',' ~ _tv_de.scale ~ "
         "')')|replace('DECIMAL(' ~ _tv_de.width ~ ', ' ~ _tv_de.scale ~ ')', 'DECIMAL(' ~ "
         "(_tv_de.width + 1) ~ ', ' ~ _tv_de.scale ~ ')') }}) AS "
         "{{ jterm(p('as_type')) }}){%% elif gto(identifier).is_varchar() and "
         "_tv_ds.is_decimal() and _tv_ds.width == " +
         max + " and _tv_ds.scale == " + max + " %%}" + widest_text +
         (widest_list_form.empty()
              ? std::string()
              : "{%% elif _tv_de is not none and _tv_de.is_decimal() and _tv_de.width == " + max +
                    " and _tv_de.scale == " + max + " %%}%(fn)s(" +
                    _placeholder_template(widest_list_form, {"expr"}) +
                    " AS {{ jterm(p('as_type')) }})") +
         "{%% else %%}" + specific + "{%% endif %%}";
}

// The serving runtime's cast truncates a float: every cast makes it whole half to even first, as
// DuckDB's cast does (kServingHalfEvenWhole), and only an integer's text becomes an integer (any
// other reaches the cast empty); `specific` is the cast's form otherwise.
std::string serving_whole_first(const std::string& specific) {
  // The tests run from the outside in: DECIMAL to text, float to integer, text to integer, then
  // text to DECIMAL, float, date and timestamp, and last the form passed in. The timestamp case
  // filters twice: the inner regexp_replace admits only an accepted text, and the outer one keeps
  // the first group of kServingTimestampOffsetPattern. A target with a time zone is excluded there
  // and uses the specific form. The result still has the fields fn and fallback open, so it must
  // go through specific_cast.
  return decimal_text_widened_first(
      "{%% if gto(p('expr')).is_xxxfloat() and gto(identifier).is_xxxint() %%}%(fn)s(" +
      _placeholder_template(kServingHalfEvenWhole, {"expr"}) +
      " AS {{ jterm(p('as_type')) }}){%% elif gto(p('expr')).is_varchar() and "
      "gto(identifier).is_xxxint() %%}%(fn)s(regexp_replace({{ jterm(p('expr')) }}, '" +
      std::string(kIntegerTextOrAnyPattern) + "', '\\1') AS {{ jterm(p('as_type')) }})" +
      serving_text_branch("is_decimal()", kDecimalTextPattern) +
      serving_text_branch("is_xxxfloat()", kFloatTextPattern) +
      serving_text_branch("is_date()", kDateTextPattern) +
      "{%% elif gto(p('expr')).is_varchar() and gto(identifier).is_timestamp() and not "
      "gto(identifier).with_time_zone %%}%(fn)s(regexp_replace(regexp_replace({{ "
      "jterm(p('expr')) }}, '" +
      _serving_text_pattern(kTimestampTextPattern) + "', '\\1'), '" +
      std::string(kServingTimestampOffsetPattern) +
      "', '\\1') AS {{ jterm(p('as_type')) }}){%% else %%}" + specific + "{%% endif %%}");
}

} // namespace

// Whether EXTRACT keeps its base's row whole (`whole.kept`) and, as an EXTEND lookup's row of the
// result's type, needs no cast (`whole.typed`).
const std::string _EXTRACT_WHOLE_ROW =
    R"TPL(        {# Every field of the base's row by name, in order, under its own name is the base's row as
           it is: DuckDB writes it once and casts it; where the row is an EXTEND lookup's, already
           of the result's type, it is written once with no cast. A NULL row, and a NULL element,
           stay NULL. #}
        {% set whole_row = extract_whole_row(identifier, p('base'), p('positions'), p('fields'), p('as_fields'), local_features) %}
        {% set whole = namespace(kept=whole_row[0], typed=whole_row[1]) %}
)TPL";

// DuckDB reads a field of a named struct by position only through struct_extract_at; a subscript
// with an integer is refused there.
const std::string _EXTRACT_TEMPLATE =
    R"TPL(
        {% macro element_at_key(p_base, key) %}
            1
        {% endmacro %}
        {% macro elements_at_key(p_base, key) %}
            1
        {% endmacro %}
        {# Trino subscripts a row by position only in some versions: the field is read by the name
           the row's type gives it. #}
        {% macro trino_field_at(position) %}{% set base_type = gto(p('base')) %}{% set row_type = base_type.get_array_inner_type() if base_type.is_array_of_rows() else base_type %}{{ wi(row_type.get_row_inner_type()[position.get_value() - 1].name|lower) }}{% endmacro %}
        {% macro extract_individual(p_base, position, field, as_field) %}
            {% if position is not none and ne(position) %}
                {% if p_base == 'x' or p_base == '_tv_lp_x' %}
                    {% if language == LanguageEnum.DUCKDB %}struct_extract_at({{ p_base }}, {{ jterm(position) }}){% elif language == LanguageEnum.BIGQUERY %}{{ p_base }}[ORDINAL({{ jterm(position) }})]{% elif language == LanguageEnum.TRINO %}{{ p_base }}.{{ trino_field_at(position) }}{% else %}{{ p_base }}[{{ jterm(position) }}]{% endif %}
                {% elif gto(p('base')).is_row() %}
                    {% if language == LanguageEnum.DUCKDB %}struct_extract_at({{ jterm(p_base) }}, {{ jterm(position) }}){% elif language == LanguageEnum.BIGQUERY %}{{ jterm(p_base) }}[ORDINAL({{ jterm(position) }})]{% elif language == LanguageEnum.TRINO %}{{ jterm(p_base) }}.{{ trino_field_at(position) }}{% else %}{{ jterm(p_base) }}[{{ jterm(position) }}]{% endif %}
                {% elif gto(p('base')).is_index_unique() %}
                    {{ element_at_key(p_base, position) }} -- TODO: Implement this
                {% elif gto(p('base')).is_index_multi() %}
                    {{ elements_at_key(p_base, position) }} -- TODO: Implement this
                {% else %}
                    -- ERROR for p_base type = {{ gt(p_base) }}
                {% endif %}
            {% endif %}
            {% if field is not none and field.get_value() is not none %}
                {# DuckDB: struct field keys use wi() (canary when enabled); use wi() here, not jterm|lower. #}
                {% if p_base == 'x' or p_base == '_tv_lp_x' %}
                    {% if language == LanguageEnum.DUCKDB %}
                        {{ p_base }}.{{ wi(field.get_value_str()|lower) }}
                    {% else %}
                        {{ p_base }}.{{ jterm(field) }}
                    {% endif %}
                {% else %}
                    {% if language == LanguageEnum.DUCKDB %}
                        {{ jterm(p_base) }}.{{ wi(field.get_value_str()|lower) }}
                    {% else %}
                        {{ jterm(p_base) }}.{{ jterm(field) }}
                    {% endif %}
                {% endif %}
            {% endif %}
        {% endmacro %}
)TPL" +
    _EXTRACT_WHOLE_ROW +
    R"TPL(        {% if whole.typed %}{{ jterm(p('base')) }}{% else %}CAST(
        {% if whole.kept and language == LanguageEnum.DUCKDB %}
            {{ jterm(p('base')) }}
        {% elif p('positions').is_array() %}

            {% if gto(p('base')).is_array_of_rows() %}

                {% if language == LanguageEnum.DUCKDB %}
                    LIST_TRANSFORM({{ jterm(p('base')) }}, _tv_lp_x ->
                        CASE WHEN _tv_lp_x IS NULL THEN NULL ELSE ROW({% for position, field, as_field in zip(gie(p('positions')), gie(p('fields')), gie(p('as_fields'))) %}
                            {{ extract_individual('_tv_lp_x', position, field, as_field) }}{{ ', ' if not loop.last }}
                        {% endfor %}) END
                    )
                {% elif language == LanguageEnum.TRINO %}
                    TRANSFORM({{ jterm(p('base')) }}, _tv_lp_x ->
                        CASE WHEN _tv_lp_x IS NULL THEN NULL ELSE ROW({% for position, field, as_field in zip(gie(p('positions')), gie(p('fields')), gie(p('as_fields'))) %}
                            {{ extract_individual('_tv_lp_x', position, field, as_field) }}{{ ', ' if not loop.last }}
                        {% endfor %}) END
                    )
                {% elif language == LanguageEnum.BIGQUERY %}
                {# Each field is named as the result type names it: a CAST between struct types whose
                   names differ only in case keeps the names it is given. A NULL base, and a NULL
                   element, stay NULL. #}
                {% set out_fields = gto(identifier).get_array_inner_type().get_row_inner_type() %}
                (SELECT IF(_tv_a IS NULL, NULL, ARRAY(
                    SELECT IF(x IS NULL, NULL, STRUCT(
                        {% for position, field, as_field in zip(gie(p('positions')), gie(p('fields')), gie(p('as_fields'))) %}
                            {{ extract_individual('x', position, field, as_field) }} AS {{ wi(out_fields[loop.index0].name|lower) }}{{ ', ' if not loop.last }}
                        {% endfor %}
                        )) FROM UNNEST(_tv_a) x WITH OFFSET AS o ORDER BY o
                    )) FROM (SELECT {{ jterm(p('base')) }} AS _tv_a))
                {% endif %}

            {% elif gto(p('base')).is_row() %}

                {# The fields of a NULL row make no row of NULL fields: the row stays NULL. #}
                CASE WHEN {{ jterm(p('base')) }} IS NULL THEN NULL ELSE {{ 'STRUCT' if language == LanguageEnum.BIGQUERY else 'ROW' }}({% for position, field, as_field in zip(gie(p('positions')), gie(p('fields')), gie(p('as_fields'))) %}
                    {{ extract_individual(p('base'), position, field, as_field) }}{{ ', ' if not loop.last }}
                {% endfor %}) END

            {% else %}
                -- ERROR MULTI for gt(p('base')) = {{ gt(p('base')) }}
            {% endif %}

        {% else %}

            {% if gto(p('base')).is_array_of_rows() %}
                {% if language == LanguageEnum.BIGQUERY %}
                (SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT {{ extract_individual('x' , p('positions'), p('fields'), None) }} FROM UNNEST(_tv_a) x WITH OFFSET AS o ORDER BY o)) FROM (SELECT {{ jterm(p('base')) }} AS _tv_a))
                {% else %}
                {{ 'TRANSFORM' if language == LanguageEnum.TRINO else 'LIST_TRANSFORM' }}({{ jterm(p('base')) }}, _tv_lp_x -> {{ extract_individual('_tv_lp_x' , p('positions'), p('fields'), None) }})
                {% endif %}

            {% elif gto(p('base')).is_row() %}
                {{ extract_individual(p('base'), p('positions'), p('fields'), None) }}

            {% else %}
                -- ERROR SINGLE for gt(p('base')) = {{ gt(p('base')) }}
            {% endif %}

        {% endif %}
        {# A field the query left untyped (a bare NULL) is BIGINT, as the row constructor wrote it. #}
        as {% if gto(identifier).has_unspecified() %}{{ gto(identifier).with_unspecified_as_bigint().serialize(language) }}{% else %}{{ gt(identifier) }}{% endif %}){% endif %}
    )TPL";

namespace {
// A template's text with every tag and comment trimming the whitespace around it: it writes
// nothing.
std::string silent_template_text(std::string text) {
  // Turns each tag and comment mark into its trimming form, so that a block which only sets
  // variables leaves no blanks or newlines in the SQL. The search resumes behind the replacement,
  // because the new opening mark still contains the old one and would be found again without end.
  // The text passed in must not hold trimmed marks already, as they would get a second dash. Marks
  // that print a value are not touched. The percent signs are single here: the EXTRACT templates
  // do not go through printf_mapping.
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"{%", "{%-"},
                                 {"%}", "-%}"},
                                 {"{#", "{#-"},
                                 {"#}", "-#}"}})
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}
} // namespace

// The whole-row test writes nothing: the template writes the call, or the base alone.
const std::string _EXTRACT_DATAFUSION_TEMPLATE =
    silent_template_text(_EXTRACT_WHOLE_ROW) +
    R"TPL({% if whole.typed %}{{ jterm(p('base')) }}{% else %}EXTRACT_FIELD({{ jterm(p('base')) }},
        {# EXTRACT_FIELD reads by name: a field given only by its 1-based position is named from
           the base's row type. #}
        {% set _tv_row = gto(p('base')).get_array_inner_type() if gto(p('base')).is_array_of_rows() else gto(p('base')) %}
        {% if p('fields').is_array() and p('positions').is_array() %}
            NAMED_STRUCT({% for field, position in zip(gie(p('fields')), gie(p('positions'))) %}'{% if field.get_value_str() or not ne(position) %}{{ wl(field.get_value_str()|lower) }}{% else %}{{ wl(_tv_row.get_row_inner_type()[position.get_value() - 1].name|lower) }}{% endif %}', '_'{{ ', ' if not loop.last }}{% endfor %})
        {% elif p('fields').is_array() %}
            NAMED_STRUCT({% for field in gie(p('fields')) %}'{{ wl(field.get_value_str()|lower) }}', '_'{{ ', ' if not loop.last }}{% endfor %})
        {% elif not p('fields').get_value_str() and ne(p('positions')) %}
            NAMED_STRUCT('{{ wl(_tv_row.get_row_inner_type()[p('positions').get_value() - 1].name|lower) }}', '_')
        {% else %}
            NAMED_STRUCT('{{ wl(p('fields').get_value_str()|lower) }}', '_')
        {% endif %}
        {% if ne(p('as_fields')) %},
            {% if p('as_fields').is_array() %}
                NAMED_STRUCT({% for field, as_field in zip(gie(p('fields')), gie(p('as_fields'))) %}
                    '{% if as_field.is_not_empty() %}{{ wl(as_field.get_value_str()|lower) }}{% else %}{{ wl(field.get_value_str()|lower) }}{% endif %}', '_'
                    {{ ', ' if not loop.last }}
                {% endfor %})
            {% else %}
                NAMED_STRUCT('{{ wl(p('as_fields').get_value_str()|lower) }}', '_')
            {% endif %}
        {%endif %}
        ){% endif %}
        )TPL";

namespace {

// The Trino template's text of the call's text filtered by `pattern` (a Trino one) for the cast,
// as the syntax tree's trino_filtered_text writes it.
std::string trino_filtered_template(std::string_view pattern) {
  // Builds the filter for both kinds of cast and lets the template choose by the field fn. Under
  // TRY_CAST, Trino's regexp_extract returns group 1, or NULL where nothing matches, and the cast
  // of NULL is NULL. Under CAST the checked form stops the query with the message put in for
  // _TV_STOP.
  std::string checked = _placeholder_template(_trino_checked_text_sql(pattern), {"expr"});
  // The marker has to be present in the form, since replace at npos throws. The message takes the
  // type from identifier, the call being translated, and spells it as DuckDB does.
  const std::string_view stop = "_TV_STOP";
  checked.replace(checked.find(stop), stop.size(),
                  "{{ stop_text(\"' to \" + "
                  "gto(identifier).serialize(language=LanguageEnum.DUCKDB), identifier, "
                  "local_features) }}");
  // The pattern is pasted between single quotes in the SQL, so it may not contain one of its own.
  return "{%% if '%(fn)s' == 'TRY_CAST' %%}regexp_extract({{ jterm(p('expr')) }}, '" +
         std::string(pattern) + "', 1){%% else %%}" + checked + "{%% endif %%}";
}

// The timestamp's text Trino reads (a blank for a T) of the call's text filtered by `pattern`.
std::string trino_timestamp_text_of_filtered(std::string_view duckdb_pattern) {
  // Nests two steps: the filter accepts or refuses the text, and the timestamp form around it
  // rewrites the accepted text for Trino.
  std::string form = _trino_timestamp_text_sql();
  const std::string_view value = "_TV_P1";
  // The filter takes the place of _TV_P1, after the pattern has been turned from DuckDB's form
  // into Trino's. The date branch of _TRINO_SPECIFIC_CAST uses the result as well: there ' 24:' is
  // replaced by ' 00:' before the text is read as a TIMESTAMP, so the hour 24 does not move the
  // date to the next day.
  form.replace(form.find(value), value.size(),
               trino_filtered_template(_trino_text_pattern(duckdb_pattern)));
  return form;
}

} // namespace

// Trino's INTERVAL is one of days and times: it refuses the cast of a year-month literal to it.
// A float becomes an integer half to even, as on DuckDB (kTrinoHalfEvenWhole). A text cast to an
// integer, a DECIMAL, a float, a date or a timestamp passes DuckDB's filter in the SQL (no match
// is NULL for TRY_CAST, a stop quoting the text for CAST), so that a reading of the text by
// another engine gives DuckDB's rows; the end of the day (24:00) keeps its own date.
const std::string _TRINO_SPECIFIC_CAST =
    "{%% if gto(identifier).is_interval() and trino_year_month_interval(p('expr')) %%}"
    "{{ raise_user_exception('INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT', '" +
    std::string(sqlg::kTrinoYearMonthIntervalCastRefusal) +
    ".') }}{%% elif ((gto(p('expr')).is_row() and gto(identifier).is_row()) or "
    "(gto(p('expr')).is_array_of_rows() and gto(identifier).is_array_of_rows())) and "
    "trino_row_text_widened(gto(p('expr')), gto(identifier)) %%}%(fn)s(CAST({{ jterm(p('expr')) "
    "}} AS {{ trino_row_text_widened(gto(p('expr')), gto(identifier)) }}) AS {{ "
    "jterm(p('as_type')) }})"
    "{%% elif gto(p('expr')).is_interval() and gto(identifier).is_varchar() %%}" +
    _placeholder_template(_trino_interval_words_sql(), {"expr"}) +
    "{%% elif '%(fn)s' == 'CAST' and " + narrows_integer_test("gto(p('expr'))", "gto(identifier)") +
    " %%}{%% if gto(p('expr')).is_xxxfloat() %%}" +
    range_checked_template(_trino_range_checked_sql("{{ jterm(p('as_type')) }}", true),
                           _placeholder_template(kTrinoHalfEvenWhole, {"expr"}),
                           "gto(identifier)") +
    "{%% elif gto(p('expr')).is_varchar() %%}" +
    range_checked_template(_trino_range_checked_sql("{{ jterm(p('as_type')) }}", false),
                           trino_filtered_template(kTrinoIntegerTextPattern), "gto(identifier)") +
    "{%% else %%}" +
    range_checked_template(_trino_range_checked_sql("{{ jterm(p('as_type')) }}", false),
                           "{{ jterm(p('expr')) }}", "gto(identifier)") +
    "{%% endif %%}"
    "{%% elif gto(p('expr')).is_xxxfloat() and gto(identifier).is_xxxint() %%}"
    "{%% if gto(identifier).is_tinyint() or gto(identifier).is_smallint() or "
    "gto(identifier).is_int() %%}%(fn)s(%(fn)s(" +
    _placeholder_template(kTrinoHalfEvenWhole, {"expr"}) +
    " AS BIGINT) AS {{ jterm(p('as_type')) }}){%% else %%}%(fn)s(" +
    _placeholder_template(kTrinoHalfEvenWhole, {"expr"}) +
    " AS {{ jterm(p('as_type')) }}){%% endif %%}"
    "{%% elif gto(p('expr')).is_varchar() and gto(identifier).is_timestamp() and "
    "gto(identifier).with_time_zone %%}%(fn)s(" +
    _placeholder_template(_trino_timestamp_text_sql(), {"expr"}) +
    " AS {{ jterm(p('as_type')) }})"
    "{%% elif gto(p('expr')).is_varchar() and gto(identifier).is_timestamp() %%}%(fn)s(" +
    trino_timestamp_text_of_filtered(_held_date_text_pattern(kTimestampTextPattern)) +
    " AS {{ jterm(p('as_type')) }})"
    "{%% elif gto(p('expr')).is_varchar() and gto(identifier).is_date() %%}%(fn)s(%(fn)s(replace(" +
    trino_timestamp_text_of_filtered(_held_date_text_pattern(kDateTextPattern)) +
    ", ' 24:', ' 00:') AS TIMESTAMP) AS {{ jterm(p('as_type')) }})"
    "{%% elif gto(p('expr')).is_varchar() and gto(identifier).is_xxxint() %%}%(fn)s(" +
    trino_filtered_template(kTrinoIntegerTextPattern) +
    " AS {{ jterm(p('as_type')) }})"
    "{%% elif gto(p('expr')).is_varchar() and gto(identifier).is_decimal() %%}%(fn)s(" +
    trino_filtered_template(_trino_text_pattern(kDecimalTextPattern)) +
    " AS {{ jterm(p('as_type')) }})"
    "{%% elif gto(p('expr')).is_varchar() and gto(identifier).is_xxxfloat() %%}%(fn)s(" +
    trino_filtered_template(_trino_text_pattern(kFloatTextPattern)) +
    " AS {{ jterm(p('as_type')) }}){%% else %%}%(fallback)s{%% endif %%}";

// Fills the fields of a mapping text in one pass from left to right: a doubled percent sign
// becomes a single one, and a field such as %(fn)s is replaced by the value of its key. Inserted
// values are not scanned again, so they must be complete, and a single percent sign in them is
// kept. If a key stands twice in the mapping, its first value is used. A field that cannot be
// filled or a percent sign standing alone throws, so a template with a slip in it is not passed
// on.
std::string printf_mapping(std::string_view text,
                           const std::vector<std::pair<std::string, std::string>>& mapping) {
  std::string out;
  // Only a first guess at the size: a long value for a field makes the result grow beyond it.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // This test has to come before the one for a field. It makes %%(fn)s come out as the literal
    // text %(fn)s instead of being filled, and it lets a number format such as '%%.2f' reach the
    // SQL as '%.2f'. The extra step of i passes over the second sign.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // The search for the end of a field starts before it is known that a field begins here; the
    // next condition also checks for the opening bracket. If either is missing, control falls
    // through to the error for a lone percent sign.
    const std::size_t close = text.find(")s", i);
    if (i + 1 < text.size() && text[i + 1] == '(' && close != std::string_view::npos) {
      // In the text %(fn)s at offset 0, close is 4, so the key is the two characters from offset
      // 2. A key ends at the first ")s", and so cannot contain that pair itself.
      const std::string_view key = text.substr(i + 2, close - i - 2);
      for (const auto& [k, v] : mapping)
        if (k == key) {
          out += v;
          // Leaves i on the letter s, the last character of the field; the loop's own step then
          // moves to the text behind it.
          i = close + 1;
          // Leaves the search over the mapping and goes on with the outer loop, which a continue
          // at this place would not do.
          goto next;
        }
      // Reached when the field is well formed but the mapping has no such key. An unknown field is
      // an error and is not left in the text.
      throw shared::ApplicationException("TEMPLATE-MAPPING-KEY-MISSING",
                                         "No value for the field %(" + std::string(key) + ")s.");
    }
    // Catches a percent sign at the end of the text, one followed by another character, and a
    // field that is never closed. This is why the templates passed in here must double the signs
    // of their tags.
    throw shared::ApplicationException("TEMPLATE-MAPPING-INVALID",
                                       "A lone '%' in a mapping text at offset " +
                                           std::to_string(i) + ".");
  // The empty statement after the label is needed, as a label directly before a closing brace is
  // accepted only by newer C++ standards.
  next:;
  }
  return out;
}

namespace {

std::string simple_cast(std::string_view fn) {
  // With fn set to TRY_CAST this gives TRY_CAST of the translated argument AS the translated type,
  // without any test of the types involved.
  return printf_mapping(_SIMPLE_CAST, {{"fn", std::string(fn)}});
}

std::string specific_cast(const std::string& specific, std::string_view fallback_fn) {
  // The fallback is filled before it is handed over, because printf_mapping does not look into the
  // values it inserts: a field left open inside it would reach the template engine as plain text.
  // One function name serves both fields, so a branch and its fallback fail in the same manner,
  // with an error or with NULL. A template that uses only one of the two fields is accepted.
  return printf_mapping(specific,
                        {{"fallback", simple_cast(fallback_fn)}, {"fn", std::string(fallback_fn)}});
}

} // namespace

std::string _duckdb_cast(std::string_view fallback_fn) {
  // The name passed in does more than appear in the SQL: the template compares it with the words
  // CAST and TRY_CAST to choose its branches. Another spelling would miss the range-checked scalar
  // branch and be taken for a cast that stops on a refused text. The second argument supplies the
  // form for lists of the widest DECIMAL, which cannot be widened by a digit.
  return specific_cast(decimal_text_widened_first(_DUCKDB_SPECIFIC_CAST,
                                                  _widest_fraction_texts_sql(LanguageEnum::DUCKDB)),
                       fallback_fn);
}
std::string _trino_cast(std::string_view fallback_fn) {
  // In the Trino template, too, a float cast to TINYINT, SMALLINT or INT under CAST is taken by
  // the range-checked branch, so the double cast through BIGINT further down is written for
  // TRY_CAST. A float cast to BIGINT uses the simpler form under both names, as there is no
  // narrower range to test.
  return specific_cast(decimal_text_widened_first(_TRINO_SPECIFIC_CAST,
                                                  _widest_fraction_texts_sql(LanguageEnum::TRINO)),
                       fallback_fn);
}
std::string _bigquery_cast(std::string_view fallback_fn) {
  // Expects SAFE_CAST and not TRY_CAST for the variant that returns NULL, since the template
  // compares the field fn with that word. There is no wrapper for DECIMALs without integer digits
  // here: the template writes a scaled DECIMAL as text through FORMAT with the number of its
  // decimals, so a scale of 4 gives '%.4f'.
  return specific_cast(_BIGQUERY_SPECIFIC_CAST, fallback_fn);
}
std::string _datafusion_cast(std::string_view fallback_fn) {
  // serving_whole_first already puts decimal_text_widened_first around its result, so it is not
  // applied a second time. The row and JSON branches of _DATAFUSION_SPECIFIC_CAST are reached only
  // when none of the outer tests for numbers and texts holds.
  return specific_cast(serving_whole_first(_DATAFUSION_SPECIFIC_CAST), fallback_fn);
}

std::string extract_template(LanguageEnum) {
  // The argument does not affect the result: the one text covers DuckDB, Trino and BigQuery and
  // tests the variable language while it is rendered. A change for one of the three therefore has
  // to stay inside such a test, or it alters the SQL of the others.
  return _EXTRACT_TEMPLATE;
}

// --- documentation ------------------------------------------------------------------------------

namespace {

const DocSignature& _CAST_DOC_SIGNATURE() {
  // Built at the first call and shared by later ones. CAST alone uses this signature, whose result
  // text says nothing of NULL.
  static const DocSignature s{.parameters = {DocParam("expr", "T", "The expression to convert"),
                                             DocParam("as_type", DT::TYPE, "The target data type")},
                              .return_type =
                                  DocReturn("U", "The expression converted to the specified type")};
  return s;
}

const DocSignature& _CAST_DOC_SIGNATURE_NULLABLE() {
  // The same parameters as above with a result that may be NULL; UNSAFE_CAST and TRY_CAST both use
  // it.
  static const DocSignature s{
      .parameters = {DocParam("expr", "T", "The expression to convert"),
                     DocParam("as_type", DT::TYPE, "The target data type")},
      .return_type = DocReturn(
          "U", "The expression converted to the specified type, or NULL if conversion fails")};
  return s;
}

// The names are the keys by which the cast templates and their builders read the arguments,
// through p('expr') and p('as_type'). Renaming one means changing every template that mentions it.
const std::vector<std::string> _CAST_POSITIONS = {"expr", "as_type"};
// Runs parallel to _CAST_POSITIONS: the expression may be evaluated by the engine, while the
// target type has to be known at compile time, since the templates choose their branch by it.
const std::vector<EvalStrategyEnum> _CAST_EVAL_MODE = {EvalStrategyEnum::DYNAMIC_FULL,
                                                       EvalStrategyEnum::COMPILE_TIME};

// One text for CAST and CAST_PG, which differ in how they are written by the user and not in what
// they return.
const char* const kCastDescription = "Returns the given expression casted to the given type, or "
                                     "raise an exception if the conversion fails.";

Value out(const char* text, DT type) {
  // The expected outcome of an example: the value as text, followed by its type. The number 42 as
  // a BIGINT, for instance, is stated as the text "42" and BIGINT.
  return Value::tuple({Value(text), shared::to_value(type)});
}
Value out_null(DT type) {
  // A default-made Value stands for NULL in the first place; the type is still given, because a
  // failed or NULL cast keeps the target type.
  return Value::tuple({Value(), shared::to_value(type)});
}
Value out5(const char* text, DT type) {
  // The variant with a third element, used in this code for the casts that return a DOUBLE.
  return Value::tuple({Value(text), shared::to_value(type), Value(std::int64_t{5})});
}

// One row of an example table, in the order in which the lists below are written. The texts are
// held as bare pointers, so they have to outlive the row; the string literals used here do.
struct Ex {
  const char* call;
  const char* quelm;
  Value out;
  const char* note;
};

void add(Value& list, const char* heading, const std::vector<Ex>& examples,
         std::optional<std::vector<std::string>> onlyif = {}) {
  // Appends to the list it is given, the heading first and then the rows, so calls of add appear
  // in the documentation in the order they are made. The optional onlyif restriction is passed
  // along with each row of the group and does not affect the groups added before or after it.
  list.items().push_back(dm::examples_label(heading));
  for (const Ex& e : examples)
    list.items().push_back(dm::example(e.call, e.quelm, e.out, e.note, onlyif));
}

Value cast_examples() {
  Value list = Value::list();
  // Kept under a name because the group for the :: operator below is made from the same rows.
  const std::vector<Ex> first = {
      {"CAST(42 AS DOUBLE)", "42.0E0", out5("42.0", DT::DOUBLE), "Integer to double"},
      {"CAST(3.14E0 AS BIGINT)", "3", out("3", DT::BIGINT), "Double to integer (truncates)"},
      {"CAST('123' AS BIGINT)", "123", out("123", DT::BIGINT), "String to integer"},
      {"CAST(42 AS VARCHAR)", "'42'", out("42", DT::VARCHAR), "Integer to string"},
      {"CAST(3.14 AS VARCHAR)", "'3.14'", out("3.14", DT::VARCHAR), "Decimal to string"},
      {"CAST('2024-01-15' AS DATE)", "DATE '2024-01-15'", out("2024-01-15", DT::DATE),
       "String to date"},
  };
  add(list, "With CAST operator", first);
  // The only group with a restriction: the list holds one string that names both DuckDB emitters.
  // The Quelm column repeats the call or its :: spelling, and the expected text is the interval in
  // words, with the unit in the singular for 1 and in the plural for 2.
  add(list, "INTERVAL to VARCHAR",
      {{"CAST(INTERVAL '1 year' AS VARCHAR)", "CAST(INTERVAL '1 year' AS VARCHAR)",
        out("1 year", DT::VARCHAR), "One calendar unit uses a singular label"},
       {"CAST(INTERVAL '2 years' AS VARCHAR)", "CAST(INTERVAL '2 years' AS VARCHAR)",
        out("2 years", DT::VARCHAR), "Several of the same unit use a plural label"},
       {"CAST(INTERVAL '1 day 2 hours' AS VARCHAR)", "CAST(INTERVAL '1 day 2 hours' AS VARCHAR)",
        out("1 day 2 hours", DT::VARCHAR),
        "Mixed units keep singular or plural per component count"},
       {"(INTERVAL '2 years')::VARCHAR", "(INTERVAL '2 years')::VARCHAR",
        out("2 years", DT::VARCHAR), "Same spelling with the :: cast operator"}},
      std::vector<std::string>{"duckdb, sqlg_duckdb"});
  const char* pg_calls[] = {"42::DOUBLE",  "3.14E0::BIGINT", "'123'::BIGINT",
                            "42::VARCHAR", "3.14::VARCHAR",  "'2024-01-15'::DATE"};
  // Copies the rows and exchanges only the call, so the expected values and notes stay those of
  // the CAST spelling. The loop runs over the rows and indexes pg_calls with the same number:
  // pg_calls needs an entry for every row of first, in the same order, and the two have to be
  // extended together.
  std::vector<Ex> pg = first;
  for (std::size_t i = 0; i < pg.size(); ++i)
    pg[i].call = pg_calls[i];
  add(list, "Postgres style with :: operator", pg);
  // The second row shows the filter at work: the blanks around 7 are allowed by the integer
  // pattern, so the text is accepted and gives 7 where another non-digit would stop the cast.
  add(list, "NULL and edge conversions",
      {{"CAST(NULL AS BIGINT)", "NULL::BIGINT", out_null(DT::BIGINT),
        "NULL stays NULL with the target type"},
       {"CAST('  7 ' AS BIGINT)", "7", out("7", DT::BIGINT),
        "String casts often trim surrounding whitespace"}});
  return list;
}

Value unsafe_cast_examples() {
  // One row for each kind of source that the templates treat differently when they cast to a
  // number or a date: a text read as an integer, a float made whole and a text read as a date.
  Value list = Value::list();
  add(list, "Typical casts",
      {{"UNSAFE_CAST('123' AS BIGINT)", "123", out("123", DT::BIGINT), "Valid string to integer"},
       {"UNSAFE_CAST(3.14E0 AS BIGINT)", "3", out("3", DT::BIGINT), "Double truncates toward zero"},
       {"UNSAFE_CAST('2024-06-01' AS DATE)", "DATE '2024-06-01'", out("2024-06-01", DT::DATE),
        "String to DATE"}});
  return list;
}

Value try_cast_examples() {
  Value list = Value::list();
  add(list, "Successful casts",
      {{"TRY_CAST('123' AS BIGINT)", "123", out("123", DT::BIGINT), "Valid string to integer"},
       {"TRY_CAST(42 AS DOUBLE)", "42.0E0", out5("42.0", DT::DOUBLE), "Integer to double"},
       {"TRY_CAST('2024-01-15' AS DATE)", "DATE '2024-01-15'", out("2024-01-15", DT::DATE),
        "Valid string to date"}});
  // On DuckDB, 'abc' does not match the integer pattern, so regexp_extract yields an empty text
  // and TRY_CAST makes it NULL. On Trino the extraction is NULL already. The result is a NULL that
  // carries the target type, hence BIGINT and DATE in the expected values.
  add(list, "Invalid input \u2192 NULL",
      {{"TRY_CAST('abc' AS BIGINT)", "NULL::BIGINT", out_null(DT::BIGINT),
        "Invalid string returns NULL"},
       {"TRY_CAST('not-a-date' AS DATE)", "NULL::DATE", out_null(DT::DATE),
        "Invalid date string returns NULL"}});
  return list;
}

// The families of a float argument.
const std::vector<shared::DataTypeEnum> kFloatFamilies = {shared::DataTypeEnum::FLOAT,
                                                          shared::DataTypeEnum::DOUBLE};

// The common part of the four cast records. A caller supplies the templates, the builder, the
// documentation and the examples; the parameters, the strategies and the write counts are the same
// for all.
FunctionConfig cast_record(std::string name, std::vector<dm::FunctionTemplate> templates,
                           sqlg::SqlgBuilderFn builder, const char* builder_name,
                           dm::FunctionDocPtr doc, Value examples) {
  // The name is copied and not moved, as it is read again for cast_like. The entries of
  // argument_writes state how often a form repeats the text of expr, by language and type, and
  // have to follow the templates: a form that names its value once more needs a higher number. The
  // counts multiply where forms nest, which is how BigQuery's four writes of an integer's text
  // become eight under the range check of a narrower type.
  return FunctionConfig{
      .name = name,
      .category = FunctionCategoryEnum::CORE__TYPES,
      .templates = std::move(templates),
      .positions = _CAST_POSITIONS,
      .eval_strategy = _CAST_EVAL_MODE,
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder(builder_name, std::move(builder)),
      .formatting_function = format::cast_like(name),
      .has_operator_form = true,
      .doc = std::move(doc),
      .examples = std::move(examples),
      .argument_writes = {{.param = "expr",
                           .times = 24,
                           .languages = {shared::LanguageEnum::DUCKDB},
                           .types = {shared::DataTypeEnum::INTERVAL}},
                          {.param = "expr",
                           .times = 30,
                           .languages = {shared::LanguageEnum::BIGQUERY},
                           .types = {shared::DataTypeEnum::INTERVAL}},
                          {.param = "expr",
                           .times = 16,
                           .languages = {shared::LanguageEnum::TRINO},
                           .types = {shared::DataTypeEnum::INTERVAL}},
                          {.param = "expr", .times = 4, .types = {shared::DataTypeEnum::ROW}},
                          {.param = "expr",
                           .times = 3,
                           .languages = {shared::LanguageEnum::TRINO},
                           .types = {shared::DataTypeEnum::TIMESTAMP}},
                          // DuckDB's filter of a text read as an integer, a DECIMAL, a float, a
                          // date or a timestamp and Trino's float made whole half to even write
                          // the value four times.
                          {.param = "expr",
                           .times = 4,
                           .languages = {shared::LanguageEnum::DUCKDB},
                           .types = {shared::DataTypeEnum::TINYINT, shared::DataTypeEnum::SMALLINT,
                                     shared::DataTypeEnum::INT, shared::DataTypeEnum::BIGINT,
                                     shared::DataTypeEnum::DECIMAL, shared::DataTypeEnum::FLOAT,
                                     shared::DataTypeEnum::DOUBLE, shared::DataTypeEnum::DATE,
                                     shared::DataTypeEnum::TIMESTAMP},
                           .argument_types = {shared::DataTypeEnum::VARCHAR}},
                          {.param = "expr",
                           .times = 4,
                           .languages = {shared::LanguageEnum::TRINO},
                           .types = {shared::DataTypeEnum::TINYINT, shared::DataTypeEnum::SMALLINT,
                                     shared::DataTypeEnum::INT, shared::DataTypeEnum::BIGINT},
                           .argument_types = {shared::DataTypeEnum::FLOAT,
                                              shared::DataTypeEnum::DOUBLE}},
                          // Trino's filter of a text for the cast to a number, a date or a
                          // timestamp writes the text four times.
                          {.param = "expr",
                           .times = 4,
                           .languages = {shared::LanguageEnum::TRINO},
                           .types = {shared::DataTypeEnum::TINYINT, shared::DataTypeEnum::SMALLINT,
                                     shared::DataTypeEnum::INT, shared::DataTypeEnum::BIGINT,
                                     shared::DataTypeEnum::DECIMAL, shared::DataTypeEnum::FLOAT,
                                     shared::DataTypeEnum::DOUBLE, shared::DataTypeEnum::DATE,
                                     shared::DataTypeEnum::TIMESTAMP},
                           .argument_types = {shared::DataTypeEnum::VARCHAR}},
                          // BigQuery's filter of an integer's text writes the text four times,
                          // and a narrower type's range check the filtered text twice.
                          {.param = "expr",
                           .times = 4,
                           .languages = {shared::LanguageEnum::BIGQUERY},
                           .types = {shared::DataTypeEnum::BIGINT},
                           .argument_types = {shared::DataTypeEnum::VARCHAR}},
                          {.param = "expr",
                           .times = 8,
                           .languages = {shared::LanguageEnum::BIGQUERY},
                           .types = {shared::DataTypeEnum::TINYINT, shared::DataTypeEnum::SMALLINT,
                                     shared::DataTypeEnum::INT},
                           .argument_types = {shared::DataTypeEnum::VARCHAR}},
                          // BigQuery's filter of a text for the cast to a DECIMAL, a float, a
                          // date or a timestamp writes the text four times.
                          {.param = "expr",
                           .times = 4,
                           .languages = {shared::LanguageEnum::BIGQUERY},
                           .types = {shared::DataTypeEnum::DECIMAL, shared::DataTypeEnum::FLOAT,
                                     shared::DataTypeEnum::DOUBLE, shared::DataTypeEnum::DATE,
                                     shared::DataTypeEnum::TIMESTAMP},
                           .argument_types = {shared::DataTypeEnum::VARCHAR}},
                          // BigQuery's range test of the DECIMAL of a given width SAFE_CAST makes
                          // of a number writes the number twice.
                          {.param = "expr",
                           .times = 2,
                           .languages = {shared::LanguageEnum::BIGQUERY},
                           .types = {shared::DataTypeEnum::DECIMAL}},
                          // BigQuery's text of a float, its shortest digits by a test of each
                          // count that may read back, writes the float fifty-two times.
                          {.param = "expr",
                           .times = 52,
                           .languages = {shared::LanguageEnum::BIGQUERY},
                           .types = {shared::DataTypeEnum::VARCHAR},
                           .argument_types = kFloatFamilies},
                          // BigQuery's range check of a narrower integer writes the value twice.
                          {.param = "expr",
                           .times = 2,
                           .languages = {shared::LanguageEnum::BIGQUERY},
                           .types = {shared::DataTypeEnum::TINYINT, shared::DataTypeEnum::SMALLINT,
                                     shared::DataTypeEnum::INT}}},
  };
}

} // namespace

FunctionConfig cast_function() {
  // The four dialects get their own template and there is no general SQL entry. The builder is
  // passed together with its name, which is what the record keeps for identifying it, so the two
  // have to be changed together.
  return cast_record("CAST",
                     {{LanguageEnum::DUCKDB, _duckdb_cast("CAST")},
                      {LanguageEnum::TRINO, _trino_cast("CAST")},
                      {LanguageEnum::BIGQUERY, _bigquery_cast("CAST")},
                      {LanguageEnum::DATAFUSION, _datafusion_cast("CAST")}},
                     _sqlg_cast, "_sqlg_cast",
                     FunctionDoc::create({
                         .description = kCastDescription,
                         .display_order = 100,
                         .signatures = {_CAST_DOC_SIGNATURE()},
                         .notes = "- Converts a value from one data type to another\n"
                                  "- Supports conversions between numeric types (BIGINT, "
                                  "DECIMAL, DOUBLE)\n"
                                  "- Supports conversions between numeric and string types "
                                  "(VARCHAR)\n"
                                  "- Special handling for ROW and ARRAY types\n"
                                  "- Conversion may fail if the value cannot be represented in "
                                  "the target type\n"
                                  "- For safe casting that returns NULL on failure, use "
                                  "TRY_CAST\n"
                                  "- NULL values remain NULL after casting\n"
                                  "- Precision may be lost when converting between numeric "
                                  "types\n"
                                  "- Scalar casts use the usual widening, truncation, and parsing "
                                  "rules you expect from SQL-style CAST",
                         .see_also = {_CORE_SEE_ALSO},
                     }),
                     cast_examples());
}

FunctionConfig cast_pg_function() {
  // The record of the :: spelling. It shares the builder _sqlg_cast with CAST and reuses the
  // DuckDB, BigQuery and DataFusion templates, with the plain cast as its general SQL entry. It
  // gets no page of its own and no examples; those for the operator stand in cast_examples.
  return cast_record("CAST_PG",
                     {{LanguageEnum::SQL, simple_cast("CAST")},
                      {LanguageEnum::DUCKDB, _duckdb_cast("CAST")},
                      {LanguageEnum::BIGQUERY, _bigquery_cast("CAST")},
                      {LanguageEnum::DATAFUSION, _datafusion_cast("CAST")}},
                     _sqlg_cast, "_sqlg_cast",
                     FunctionDoc::create(
                         {.description = kCastDescription, .tags = {dm::Tag::SKIP_DOC_GENERATION}}),
                     Value::list());
}

FunctionConfig unsafe_cast_function() {
  // All dialects are filled with the word CAST, so a value that cannot be converted stops the
  // query here as well. For DataFusion, the bare field fallback is passed as the specific form:
  // the handling of floats, texts and DECIMALs still applies, but rows, lists of rows and JSON go
  // to the plain cast. specific_cast fills that field afterwards like any other. The difference
  // from CAST in the syntax tree lies in the builder.
  return cast_record(
      "UNSAFE_CAST",
      {{LanguageEnum::DUCKDB, _duckdb_cast("CAST")},
       {LanguageEnum::TRINO, _trino_cast("CAST")},
       // A value that does not convert stops the query, as CAST's does; SAFE_CAST would hide it
       // behind a NULL.
       {LanguageEnum::BIGQUERY, _bigquery_cast("CAST")},
       {LanguageEnum::DATAFUSION, specific_cast(serving_whole_first("%(fallback)s"), "CAST")}},
      _sqlg_unsafe_cast, "_sqlg_unsafe_cast",
      FunctionDoc::create({
          .description = "Returns the given expression casted to the given type, allowing to "
                         "change or remove entity type",
          .display_order = 120,
          .signatures = {_CAST_DOC_SIGNATURE_NULLABLE()},
          .notes = "- Same as CAST but allowing to change or remove entity type",
          .see_also = {_CORE_SEE_ALSO},
      }),
      unsafe_cast_examples());
}

FunctionConfig try_cast_function() {
  // The names handed to the templates decide the outcome: TRY_CAST, or SAFE_CAST for BigQuery,
  // appears in the SQL and also selects the branches that return NULL for a refused text instead
  // of stopping on it. DataFusion uses the same short form as UNSAFE_CAST, with a plain TRY_CAST
  // for whatever is not a number or a text.
  return cast_record(
      "TRY_CAST",
      {{LanguageEnum::DUCKDB, _duckdb_cast("TRY_CAST")},
       {LanguageEnum::TRINO, _trino_cast("TRY_CAST")},
       {LanguageEnum::BIGQUERY, _bigquery_cast("SAFE_CAST")},
       {LanguageEnum::DATAFUSION, specific_cast(serving_whole_first("%(fallback)s"), "TRY_CAST")}},
      _sqlg_try_cast, "_sqlg_try_cast",
      FunctionDoc::create({
          .description =
              "Returns the given expression casted to the given type, or NULL if the cast fails.",
          .display_order = 150,
          .signatures = {_CAST_DOC_SIGNATURE_NULLABLE()},
          .notes = "- Converts a value from one data type to another\n"
                   "- Returns NULL instead of raising an error when the conversion fails\n"
                   "- Supports the same conversions as CAST\n"
                   "- Safe alternative to CAST when the input may contain invalid values\n"
                   "- NULL values remain NULL after casting",
          .see_also = {_CORE_SEE_ALSO},
      }),
      try_cast_examples());
}

// --- NULL, EMPTY, PARENTHESIZED, BACKTICK_CONSTRUCTOR ------------------------------------------

SqlglotNode _sqlg_parenthesized(const SqlgBuild& b) {
  // The brackets become a node of the tree around the lowered expression, so the grouping the user
  // wrote is kept when the tree is printed.
  return sqltree::make(sqltree::Kind::Paren, {{"this", b.recurse(b.p("expr"))}});
}

// The node stands for its text alone, as its template does: both emitters write the value.
SqlglotNode _sqlg_backtick_constructor(const SqlgBuild& b) {
  return b.recurse(b.p("value"));
}

SqlglotNode _sqlg_null(const SqlgBuild& b) {
  // With a type, the result is a cast of NULL to the type of the call. ne tests that the argument
  // was given, and is the same test the template makes.
  if (b.ne(b.p("type")))
    return sqltree::cast(sqltree::null(), b.type_for(), false);
  // Without a type, NULL still has to carry one for the engine, and text is the convention of the
  // template too: STRING on BigQuery, VARCHAR elsewhere. NULL() on Trino thus becomes CAST(NULL AS
  // VARCHAR).
  const LanguageEnum language = b.ctx->base_language;
  const char* type = language == LanguageEnum::BIGQUERY ? "STRING" : "VARCHAR";
  // The type name is parsed in the dialect it is going to be printed for, which is why the
  // language is needed here a second time.
  return sqltree::cast(sqltree::null(),
                       sqltree::DataType::build(type, sqlg::sqlglot_dialect_name(language)), false);
}

SqlglotNode _sqlg_empty(const SqlgBuild&) {
  // Writes the same text literal as the template of EMPTY. It is a text and not NULL, so an IS
  // NULL test on it is false in the engine. The call has no arguments, hence the unnamed
  // parameter.
  return sqltree::literal_string("EMPTY()");
}

FunctionConfig parenthesized_function() {
  // DYNAMIC inference, since the brackets have no type of their own and the result depends on the
  // expression inside. The record is INTERNAL and has neither documentation nor examples.
  return FunctionConfig{
      .name = "PARENTHESIZED",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, "({{ jterm(p('expr')) }})"},
                    // The serving runtime's parser spends a level of its nesting limit on each
                    // bracket: none around a name, a call or a bracketed text.
                    {LanguageEnum::DATAFUSION, "{{ chain('bracket', '', none) }}"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_parenthesized", _sqlg_parenthesized),
      .formatting_function = format::format_parenthesized(),
      .has_operator_form = true,
  };
}

FunctionConfig backtick_constructor_function() {
  // The type list of the signature covers the result as well as the parameters: this record has
  // one parameter and lists two types, while a function without parameters lists one. STATIC
  // inference relies on it, so the list and the positions have to be changed together.
  return FunctionConfig{
      .name = "BACKTICK_CONSTRUCTOR",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, "{{ jterm(p('value')) }}"}},
      .positions = std::vector<std::string>{"value"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DT::VARCHAR, DT::VARCHAR}, Value::dict()}},
      .sqlglot_builder =
          sqlg::sqlglot_builder("_sqlg_backtick_constructor", _sqlg_backtick_constructor),
      .formatting_function = format::format_backtick_constructor(),
      .has_operator_form = true,
  };
}

FunctionConfig null_function() {
  // The examples pair each use with its type: a typed NULL is accepted by COALESCE next to the
  // integer 7, and one without a type is reported as UNSPECIFIED, even though the SQL written for
  // it is a cast to text.
  Value examples = Value::list();
  examples.items().push_back(dm::examples_label("Typed NULL"));
  examples.items().push_back(
      dm::example("COALESCE(NULL(BIGINT), 7)", "7", out("7", DT::BIGINT),
                  "NULL(BIGINT) carries BIGINT so COALESCE can fill in a default"));
  examples.items().push_back(dm::example("(NULL(BIGINT) IS NULL::BIGINT) = TRUE", "TRUE",
                                         out("true", DT::BOOLEAN),
                                         "Explicit typed NULL compares with IS NULL"));
  examples.items().push_back(dm::examples_label("Default type when omitted"));
  examples.items().push_back(
      dm::example("TYPEOF(NULL())", "'UNSPECIFIED'", out("UNSPECIFIED", DT::VARCHAR),
                  "NULL() without a type is an unspecified NULL in Quelm typing"));
  // The type is a COMPILE_TIME argument because it is written into the SQL as a type name.
  // NULL(BIGINT) becomes CAST(NULL AS BIGINT); NULL() takes the other branch, whose SQL comment
  // marks the text type as a convention. The percent signs of the tags are single, as this
  // template is used directly and does not go through printf_mapping.
  return FunctionConfig{
      .name = "NULL",
      .category = FunctionCategoryEnum::CORE__TYPES,
      .templates =
          {{LanguageEnum::SQL,
            "{% if ne(p('type')) %}CAST(NULL AS {{ jterm(p('type')) }}){% else %}CAST(NULL "
            "AS {{ 'STRING' if language == LanguageEnum.BIGQUERY else 'VARCHAR' }}) /* "
            "NULL::UNSPECIFIED is by convention VARCHAR */{% endif %}"}},
      .positions = std::vector<std::string>{"type"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::COMPILE_TIME},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_null", _sqlg_null),
      .formatting_function = format::format_null(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Returns a NULL value of the given type.",
          .display_order = 200,
          .signatures = {DocSignature{
              .parameters = {DocParam("type", DT::TYPE, "The data type for the NULL value", true)},
              .return_type = DocReturn("T", "A NULL value of the specified type")}},
          .notes = "- Creates a typed NULL value\n"
                   "- If no type specified, defaults to VARCHAR\n"
                   "- Useful for providing explicit NULL values in expressions\n"
                   "- Type parameter ensures proper type inference in complex queries\n"
                   "- NULL values propagate through most operations\n"
                   "- Can be used to initialize optional fields or provide default values",
          .see_also = {_CORE_SEE_ALSO},
      }),
      .examples = std::move(examples),
  };
}

FunctionConfig empty_function() {
  Value examples = Value::list();
  // TYPEOF is answered during translation, so it sees the type EMPTY although the engine would be
  // given a text literal.
  examples.items().push_back(dm::example("TYPEOF(EMPTY())", "'EMPTY'", out("EMPTY", DT::VARCHAR),
                                         "EMPTY() is its own Quelm type"));
  // Positions and strategies are both empty, one strategy being needed for each position. The
  // template and the builder have to agree on the literal 'EMPTY()'.
  return FunctionConfig{
      .name = "EMPTY",
      .category = FunctionCategoryEnum::CORE__TYPES,
      .templates = {{LanguageEnum::SQL, "'EMPTY()'"}},
      .positions = std::vector<std::string>{},
      .eval_strategy = std::vector<EvalStrategyEnum>{},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_empty", _sqlg_empty),
      .formatting_function = format::format_empty(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Returns an EMPTY filling for empty parameters in functions.",
          .display_order = 300,
          .signatures = {DocSignature{.parameters = {},
                                      .return_type =
                                          DocReturn("EMPTY", "A special EMPTY constant value")}},
          .notes = "- Represents an empty or absent value\n"
                   "- Used internally for optional parameters\n"
                   "- Different from NULL - represents intentional absence\n"
                   "- Part of the Quelm type system\n"
                   "- Used in function signatures to indicate optional positions",
          .see_also = {_CORE_SEE_ALSO},
      }),
      .examples = std::move(examples),
  };
}

// --- EXTRACT ------------------------------------------------------------------------------------

FunctionConfig extract_function() {
  // The four strategies match the four positions in order: the base and the positions may be
  // dynamic, while the field names and their new names must be known at compile time, since they
  // are written as identifiers. When several fields are taken, positions, fields and as_fields are
  // lists read side by side, one item of each per field. DataFusion has a template of its own
  // because it calls EXTRACT_FIELD with the names instead of reading the fields one by one.
  return FunctionConfig{
      .name = "EXTRACT",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {{LanguageEnum::DUCKDB, extract_template(LanguageEnum::DUCKDB)},
                    {LanguageEnum::TRINO, extract_template(LanguageEnum::TRINO)},
                    {LanguageEnum::BIGQUERY, extract_template(LanguageEnum::BIGQUERY)},
                    {LanguageEnum::DATAFUSION, _EXTRACT_DATAFUSION_TEMPLATE}},
      .positions = std::vector<std::string>{"base", "positions", "fields", "as_fields"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::DYNAMIC_FULL,
                                                     EvalStrategyEnum::COMPILE_TIME,
                                                     EvalStrategyEnum::COMPILE_TIME},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_extract", _sqlg_extract),
      .formatting_function = format::format_extract(),
      .has_operator_form = true,
      .linked_operators = {"EXTRACT_OP"},
      .doc = FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES}}),
      .examples = Value::list(),
      // Several fields of one row are read from it one by one, and the row once more to keep a
      // NULL row NULL (DataFusion's EXTRACT_FIELD takes the row once); each element of an array
      // of rows is a lambda's parameter.
      .argument_writes = {{.param = "base",
                           .times = 2,
                           .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                         LanguageEnum::BIGQUERY, LanguageEnum::SQLITE},
                           .per_item_of = "fields",
                           .argument_types = {DT::ROW}}},
  };
}

OperatorConfig extract_operator() {
  // For a list of rows the operator works on each element: taking x from (10, 20) and (30, 40)
  // gives the list 10, 30.
  Value examples = Value::list();
  examples.items().push_back(dm::example("(ARRAY[ROW(10 AS x, 20 AS y), ROW(30 AS x, 40 AS y)])[x]",
                                         "ARRAY(10, 30)", out("[10, 30]", DT::ARRAYBIGINT),
                                         "Project one field from an array of rows"));
  // An operator record has no template and no builder: it documents the bracket syntax and names
  // EXTRACT as the function behind it. EXTRACT names EXTRACT_OP in turn, so renaming either record
  // means changing the link in the other.
  return OperatorConfig{
      .name = "EXTRACT_OP",
      .display_name = "EXTRACT",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .doc = OperatorDoc::create({
          .description = "Returns the extracted fields from the given expression.",
          .display_order = 100,
          .text_diagram = "base[ field, ... ]",
          .railroad_diagram = "\nDiagram(\n  Sequence(\n    NonTerminal(\"base\"),\n    "
                              "Terminal(\"[\"),\n    NonTerminal(\"field [ , field [ AS alias ] "
                              "... ]\"),\n    Terminal(\"]\"),\n  )\n)",
          .notes = "- Extracts one or more fields from a ROW or an array of rows\n"
                   "- From a single ROW: one field returns a scalar; several return a small ROW\n"
                   "- From an array of rows, the same applies to each element: one field yields "
                   "a column of scalars; several fields yield a column of small ROWs\n"
                   "- Reorder or rename in the list with `AS` where needed; the `EXTRACT(...)` "
                   "call form is equivalent when a parenthesized call is required\n"
                   "- `NULL` rows or missing fields yield `NULL` where appropriate\n"
                   "- Operator / accessor form: `base[field]`, `base[f1, f2]`; you can also write "
                   "`EXTRACT(base, …, fields, …)` in expression position",
          .see_also = {_ARRAY_OF_ROWS_SEE_ALSO},
      }),
      .examples = std::move(examples),
      .linked_functions = std::vector<std::string>{"EXTRACT"},
  };
}

// --- TYPEOF, SQLTYPEOF ------------------------------------------------------------------------

SqlglotNode _sqlg_typeof(const SqlgBuild& b) {
  // The expression is not lowered, only its type is read, so the SQL holds a constant and the
  // engine never evaluates the argument. The name is spelled in Quelm's own form whatever the
  // target engine is: an array of integers gives 'ARRAY<BIGINT>' everywhere.
  return sqltree::literal_string(b.gto(b.p("expr"))->serialize(LanguageEnum::QUELM));
}

SqlglotNode _sqlg_sqltypeof(const SqlgBuild& b) {
  // In contrast to TYPEOF, the argument is lowered and the engine is asked for the type, so the
  // answer depends on how the value was translated.
  return sqltree::make(sqltree::Kind::Typeof, {{"this", b.recurse(b.p("expr"))}});
}

FunctionConfig typeof_function() {
  // One example for a number, one for a text and one for a list, the last showing that the element
  // type is part of the name.
  Value examples = Value::list();
  examples.items().push_back(dm::examples_label("Scalars"));
  examples.items().push_back(
      dm::example("TYPEOF(1)", "'BIGINT'", out("BIGINT", DT::VARCHAR), "Integer literal"));
  examples.items().push_back(
      dm::example("TYPEOF('hello')", "'VARCHAR'", out("VARCHAR", DT::VARCHAR), "String literal"));
  examples.items().push_back(dm::examples_label("Containers"));
  examples.items().push_back(dm::example("TYPEOF(ARRAY[1, 2])", "'ARRAY<BIGINT>'",
                                         out("ARRAY<BIGINT>", DT::VARCHAR),
                                         "Array type lists the element type"));
  // The template puts the type name between quotes itself, as the builder does by making a string
  // literal. There is one entry for all engines because the answer does not depend on them.
  return FunctionConfig{
      .name = "TYPEOF",
      .category = FunctionCategoryEnum::METADATA,
      .templates = {{LanguageEnum::SQL, "'{{ gtf(p('expr')) }}'"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_typeof", _sqlg_typeof),
      .doc = FunctionDoc::create({
          .description = "Returns the type of the given expression in Quelm.",
          .display_order = 300,
          .signatures = {DocSignature{
              .parameters = {DocParam("expr", "T", "The expression to get the type of")},
              .return_type = DocReturn("VARCHAR", "A string representing the Quelm type name")}},
          .notes = "- Returns the Quelm type name as a string\n"
                   "- Useful for dynamic type checking and debugging\n"
                   "- Type is determined at compile time\n"
                   "- Returns Quelm-specific type names (e.g., BIGINT, VARCHAR, ARRAY)\n"
                   "- Can be used in conditional logic based on types\n"
                   "- Helps with understanding type inference results",
          .see_also = {_METADATA_SEE_ALSO},
      }),
      .examples = std::move(examples),
  };
}

FunctionConfig sqltypeof_function() {
  // The expected names are DuckDB's: the literal 1 is a BIGINT in Quelm and an INTEGER to the
  // engine, and a list is written with brackets after its element type.
  Value examples = Value::list();
  examples.items().push_back(dm::examples_label("Scalars (Quelm vs execution target)"));
  examples.items().push_back(dm::example("SQLTYPEOF(1)", "'INTEGER'", out("INTEGER", DT::VARCHAR),
                                         "Quelm BIGINT may map to INTEGER in DuckDB"));
  examples.items().push_back(dm::examples_label("Containers"));
  examples.items().push_back(dm::example("SQLTYPEOF(ARRAY[1, 2])", "'BIGINT[]'",
                                         out("BIGINT[]", DT::VARCHAR),
                                         "Array spelling follows the active backend"));
  // Trino's typeof answers in lower case, and UPPER brings its names to the case the other
  // engines' answers have in the examples. The entries of skipif name the campaigns in which these
  // examples are left out, each with its reason.
  return FunctionConfig{
      .name = "SQLTYPEOF",
      .category = FunctionCategoryEnum::METADATA,
      .templates = {{LanguageEnum::SQL, "TYPEOF({{ jterm(p('expr')) }})"},
                    {LanguageEnum::TRINO, "UPPER(TYPEOF({{ jterm(p('expr')) }}))"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_sqltypeof", _sqlg_sqltypeof),
      .doc = FunctionDoc::create({
          .description = "Returns the name of the translated storage type for the expression "
                         "(after Quelm is lowered for execution).",
          .display_order = 400,
          .signatures = {DocSignature{
              .parameters = {DocParam("expr", "T", "The expression to describe")},
              .return_type = DocReturn(
                  "VARCHAR", "A string naming the execution target's type for that expression")}},
          .notes = "- Spelling is defined by the active execution target, not by Quelm's type "
                   "names\n"
                   "- Compare with `TYPEOF`, which reports the Quelm type\n"
                   "- Useful when debugging how a value is represented after translation",
          .see_also = {_METADATA_SEE_ALSO},
      }),
      .examples = std::move(examples),
      .skipif = {"exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility",
                 "exclude-sqlg-incompatibility-serving: DataFusion arrow_typeof returns Int64 / "
                 "List(...), not DuckDB INTEGER / BIGINT[]"},
  };
}

} // namespace conversion

const functions::CatalogueModule& conversion_module() {
  using namespace conversion;
  // Each entry ties a catalogue name to the function that builds its record and to that function's
  // name as text. Nothing is built here: the table holds addresses, which is what allows it to be
  // a constant expression. The name has to equal the one inside the record, and a new function of
  // this module becomes known to the catalogue only through an entry in this list. EXTRACT_OP is
  // the one operator and uses operator_entry.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("CAST", cast_function, "cast_function"),
      functions::function_entry("CAST_PG", cast_pg_function, "cast_pg_function"),
      functions::function_entry("UNSAFE_CAST", unsafe_cast_function, "unsafe_cast_function"),
      functions::function_entry("TRY_CAST", try_cast_function, "try_cast_function"),
      functions::function_entry("PARENTHESIZED", parenthesized_function, "parenthesized_function"),
      functions::function_entry("BACKTICK_CONSTRUCTOR", backtick_constructor_function,
                                "backtick_constructor_function"),
      functions::function_entry("NULL", null_function, "null_function"),
      functions::function_entry("EMPTY", empty_function, "empty_function"),
      functions::function_entry("EXTRACT", extract_function, "extract_function"),
      functions::operator_entry("EXTRACT_OP", extract_operator, "extract_operator"),
      functions::function_entry("TYPEOF", typeof_function, "typeof_function"),
      functions::function_entry("SQLTYPEOF", sqltypeof_function, "sqltypeof_function"),
  };
  // The module refers to the table above, so both are static and the returned reference stays
  // valid for the whole run of the program.
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.conversion", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
