// The shared pieces of the window functions: module constants, call parameters, documentation
// generators and SQL templates. The syntax-tree lowering is in window_sqlg.cpp, the definitions
// in window_defs.cpp.
#include "components/translator/functions/sql/window.h"

#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/utils.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"

namespace tarnvale::translator::functions::sql::window {

using shared::EvalStrategyEnum;
using shared::LanguageEnum;
using sqltree::Kind;

// --- Module constants -------------------------------------------------------------------------

const std::string _WINDOW_OVER_SEE_ALSO = "[OVER clause](/docs/quelm/syntax_reference/over_clause)";
const std::string _WF_AGGREGATE_PREDICATE_SUFFIX =
    " [FILTER (WHERE condition) | WITHIN (WHERE condition)]";
const std::string _WF_WITHIN_SUFFIX = " [WITHIN (WHERE condition)]";

const std::string _FILTER_SQL =
    "{% if ne(p('where')) and (not ne(p('predicate_kind')) or p('predicate_kind').get_value() == "
    "'FILTER') %} FILTER (WHERE {{ jterm(p('where')) }}){% endif %}";
const std::string _DISTINCT_KW =
    "{% if ne(p('is_distinct')) and p('is_distinct').get_value() %}DISTINCT {% endif %}";
const std::string _NULLS_HANDLING_SNIPPET =
    "{% if ne(p('nulls_handling')) %} {{ p('nulls_handling').get_value() }} NULLS{% endif %}";
const std::string _WF_COUNT_ARG =
    "{% if ne(p('expressions')) and gie(p('expressions'))|length > 0 %}{{ "
    "jterm(gie(p('expressions'))[0]) }}{% else %}*{% endif %}";
const std::string _CAST_AS_GT_IDENTIFIER = " AS {{ gt(identifier) }}";

const std::string _DUCK_ONLY_WINDOW_NOTES =
    "- SQL translation is implemented only when the current SQL backend is DuckDB\n"
    "- Requires a well-defined window (ORDER BY, and optionally PARTITION BY and frame)\n"
    "- NULL values are ignored where the underlying window aggregate skips NULLs";

const std::set<std::string, std::less<>>& _WINDOW_AGGREGATE_FUNCTIONS() {
  static const std::set<std::string, std::less<>> names = {"WF_SUM",
                                                           "WF_AVG",
                                                           "WF_MIN",
                                                           "WF_MAX",
                                                           "WF_COUNT",
                                                           "WF_ANY_VALUE",
                                                           "WF_APPROX_DISTINCT",
                                                           "WF_ARRAY_AGG",
                                                           "WF_BOOL_AND",
                                                           "WF_BOOL_OR",
                                                           "WF_COUNT_IF",
                                                           "WF_MIN_BY",
                                                           "WF_MAX_BY",
                                                           "WF_STDDEV_POP",
                                                           "WF_STDDEV_SAMP",
                                                           "WF_VAR_POP",
                                                           "WF_VAR_SAMP",
                                                           "WF_CORR",
                                                           "WF_COVAR_POP",
                                                           "WF_COVAR_SAMP",
                                                           "WF_REGR_SLOPE",
                                                           "WF_REGR_INTERCEPT",
                                                           "WF_REGR_R2",
                                                           "WF_PRODUCT",
                                                           "WF_MEDIAN",
                                                           "WF_QUANTILE_CONT",
                                                           "WF_QUANTILE_DISC",
                                                           "WF_BIT_AND",
                                                           "WF_BIT_OR",
                                                           "WF_BIT_XOR",
                                                           "WF_STRING_AGG"};
  return names;
}

const std::vector<std::pair<std::string_view, Kind>>& _WINDOW_PURE_NULLARY() {
  static const std::vector<std::pair<std::string_view, Kind>> table = {
      {"RANK", Kind::Rank},
      {"DENSE_RANK", Kind::DenseRank},
      {"ROW_NUMBER", Kind::RowNumber},
      {"PERCENT_RANK", Kind::PercentRank},
      {"CUME_DIST", Kind::CumeDist}};
  return table;
}
const std::vector<std::string_view>& _WINDOW_REGR() {
  static const std::vector<std::string_view> names = {"REGR_SLOPE", "REGR_INTERCEPT", "REGR_R2"};
  return names;
}
const std::vector<std::string_view>& _WINDOW_TWO_ARG() {
  static const std::vector<std::string_view> names = {"CORR", "COVAR_POP", "COVAR_SAMP"};
  return names;
}

// --- Call parameters --------------------------------------------------------------------------

namespace {

struct Parameter {
  const char* name;
  EvalStrategyEnum strategy;
};
constexpr Parameter kParameters[] = {
    {"expressions", EvalStrategyEnum::DYNAMIC_ARRAY},
    {"is_distinct", EvalStrategyEnum::DYNAMIC_FULL},
    {"where", EvalStrategyEnum::DYNAMIC_FULL},
    {"predicate_kind", EvalStrategyEnum::DYNAMIC_FULL},
    {"partition_by", EvalStrategyEnum::DYNAMIC_ARRAY},
    {"order_by", EvalStrategyEnum::DYNAMIC_ARRAY},
    {"order_by_asc_desc", EvalStrategyEnum::DYNAMIC_ARRAY},
    {"order_by_nulls", EvalStrategyEnum::DYNAMIC_ARRAY},
    {"frame_type", EvalStrategyEnum::DYNAMIC_FULL},
    {"frame_begin", EvalStrategyEnum::DYNAMIC_FULL},
    {"frame_begin_expr", EvalStrategyEnum::DYNAMIC_FULL},
    {"frame_end", EvalStrategyEnum::DYNAMIC_FULL},
    {"frame_end_expr", EvalStrategyEnum::DYNAMIC_FULL},
    {"nulls_handling", EvalStrategyEnum::DYNAMIC_FULL},
};

bool in(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name)
      return true;
  return false;
}

} // namespace

std::vector<std::string> generate_positions(std::string_view /*function*/) {
  std::vector<std::string> names;
  for (const Parameter& p : kParameters)
    names.emplace_back(p.name);
  return names;
}

std::vector<EvalStrategyEnum> generate_eval_strategy() {
  std::vector<EvalStrategyEnum> strategies;
  for (const Parameter& p : kParameters)
    strategies.push_back(p.strategy);
  return strategies;
}

// --- Documentation ----------------------------------------------------------------------------

std::string window_keyword(std::string_view function) {
  return function == "WF_RANK_DENSE" ? std::string("DENSE_RANK")
                                     : strip_leading_agg_or_wf_prefix(function);
}

bool _window_frameless_on_bigquery(std::string_view keyword) {
  return in(keyword, {"RANK", "DENSE_RANK", "ROW_NUMBER", "PERCENT_RANK", "CUME_DIST", "NTILE",
                      "LAG", "LEAD"});
}

std::string get_window_display_name(std::string_view function) {
  return window_keyword(function) + "() OVER ...";
}

datamodel::OperatorDocPtr _window_operator_doc_base(datamodel::OperatorDocArgs args) {
  std::vector<std::string> see_also = {_WINDOW_OVER_SEE_ALSO};
  see_also.insert(see_also.end(), args.see_also.begin(), args.see_also.end());
  args.see_also = std::move(see_also);
  return datamodel::OperatorDoc::create(std::move(args));
}

std::string _window_operator_text_shape(std::string_view function) {
  if (in(function, {"WF_LEAD", "WF_LAG"}))
    return "lead_lag";
  if (in(function,
         {"WF_RANK", "WF_RANK_DENSE", "WF_ROW_NUMBER", "WF_PERCENT_RANK", "WF_CUME_DIST"}))
    return "nullary";
  if (in(function, {"WF_MIN_BY", "WF_MAX_BY"}))
    return "min_by";
  if (in(function, {"WF_CORR", "WF_COVAR_POP", "WF_COVAR_SAMP", "WF_REGR_SLOPE",
                    "WF_REGR_INTERCEPT", "WF_REGR_R2"}))
    return "two_arg_stat";
  if (in(function, {"WF_QUANTILE_CONT", "WF_QUANTILE_DISC"}))
    return "quantile";
  if (function == "WF_STRING_AGG")
    return "string_agg";
  if (function == "WF_NTH_VALUE")
    return "nth_value";
  if (in(function, {"WF_FIRST_VALUE", "WF_LAST_VALUE"}))
    return "first_last";
  if (function == "WF_NTILE")
    return "ntile";
  if (function == "WF_COUNT")
    return "count";
  if (function == "WF_ARRAY_AGG")
    return "array_agg";
  if (function == "WF_APPROX_DISTINCT")
    return "approx_distinct";
  if (_WINDOW_AGGREGATE_FUNCTIONS().contains(function))
    return "unary_agg";
  return "unary";
}

namespace {

const shared::TemplateCompiled& text_diagram_template() {
  static const shared::TemplateCompiled compiled(
      "{% if shape == 'lead_lag' %}{{ base }}(expr [, offset [, default_value]]){{ filter_suffix "
      "}} {{ over }}{% elif shape == 'nullary' %}{{ base }}(){{ filter_suffix }} {{ over }}{% "
      "elif shape == 'min_by' %}{{ base }}(expr, key){{ filter_suffix }} {{ over }}{% elif shape "
      "== 'two_arg_stat' %}{{ base }}(expr_y, expr_x){{ filter_suffix }} {{ over }}{% elif shape "
      "== 'quantile' %}{{ base }}(expr, quantile){{ filter_suffix }} {{ over }}{% elif shape == "
      "'string_agg' %}{{ base }}(expr, delimiter){{ filter_suffix }} {{ over }}{% elif shape == "
      "'nth_value' %}{{ base }}(expr, n){{ filter_suffix }} {{ over }}{% elif shape == "
      "'first_last' %}{{ base }}(expr){{ filter_suffix }} {{ over }}{% elif shape == 'ntile' "
      "%}{{ base }}(expr){{ filter_suffix }} {{ over }}{% elif shape == 'count' %}{{ base "
      "}}([DISTINCT] expr | *){{ filter_suffix }} {{ over }}{% elif shape == 'array_agg' %}{{ "
      "base }}([DISTINCT] expr){{ filter_suffix }} {{ over }}{% elif shape == 'approx_distinct' "
      "%}{{ base }}(expr [, precision]){{ filter_suffix }} {{ over }}{% elif shape == "
      "'unary_agg' %}{{ base }}(expr){{ filter_suffix }} {{ over }}{% else %}{{ base }}(expr){{ "
      "filter_suffix }} {{ over }}{% endif %}");
  return compiled;
}

std::string railroad_arguments(std::string_view function) {
  if (in(function, {"WF_LEAD", "WF_LAG"}))
    return "NonTerminal('expr'), NonTerminal('offset'), NonTerminal('default_value'),";
  if (in(function,
         {"WF_RANK", "WF_RANK_DENSE", "WF_ROW_NUMBER", "WF_PERCENT_RANK", "WF_CUME_DIST"}))
    return "";
  if (in(function, {"WF_MIN_BY", "WF_MAX_BY"}))
    return "NonTerminal('expr'), NonTerminal('key'),";
  if (in(function, {"WF_CORR", "WF_COVAR_POP", "WF_COVAR_SAMP", "WF_REGR_SLOPE",
                    "WF_REGR_INTERCEPT", "WF_REGR_R2"}))
    return "NonTerminal('expr_y'), Terminal(','), NonTerminal('expr_x'),";
  if (in(function, {"WF_QUANTILE_CONT", "WF_QUANTILE_DISC"}))
    return "NonTerminal('expr'), Terminal(','), NonTerminal('quantile'),";
  if (function == "WF_STRING_AGG")
    return "NonTerminal('expr'), Terminal(','), NonTerminal('delimiter'),";
  if (function == "WF_NTH_VALUE")
    return "NonTerminal('expr'), Terminal(','), NonTerminal('n'),";
  return "NonTerminal('expr'),";
}

} // namespace

std::string generate_window_operator_text_diagram(std::string_view function) {
  const bool aggregate = _WINDOW_AGGREGATE_FUNCTIONS().contains(function);
  return text_diagram_template().render({
      {"base", value::Value(window_keyword(function))},
      {"over", value::Value("OVER ([PARTITION BY expr [, ...]] [ORDER BY sort_item [, ...]] "
                            "[ROWS|RANGE|GROUPS frame])")},
      {"filter_suffix",
       value::Value(aggregate ? _WF_AGGREGATE_PREDICATE_SUFFIX : _WF_WITHIN_SUFFIX)},
      {"shape", value::Value(_window_operator_text_shape(function))},
  });
}

std::string generate_window_function_railroad(std::string_view function_name) {
  // The keyword as the language also accepts it: RANK_DENSE stays RANK_DENSE here.
  return "\nDiagram(\n"
         "  Sequence(\n"
         "    Terminal(\"" +
         strip_leading_agg_or_wf_prefix(function_name) +
         "\"),\n"
         "    Terminal(\"(\")," +
         railroad_arguments(function_name) +
         "Terminal(\")\"),\n"
         "    Terminal(\"OVER\"),\n"
         "    Terminal(\"(\"),\n"
         "    Stack(\n"
         "      Choice(0, Skip(),\n"
         "        Sequence(Terminal(\"PARTITION BY\"), OneOrMore(NonTerminal(\"expr\"), \",\"))\n"
         "      ),\n"
         "      Choice(0, Skip(),\n"
         "        Sequence(\n"
         "          Terminal(\"ORDER BY\"),\n"
         "          OneOrMore(\n"
         "            Sequence(\n"
         "              NonTerminal(\"sort_item\"),\n"
         "              Choice(0, Skip(), Choice(0, Terminal(\"ASC\"), Terminal(\"DESC\")))\n"
         "            ),\n"
         "            \",\"\n"
         "          )\n"
         "        )\n"
         "      ),\n"
         "      Choice(0, Skip(), NonTerminal(\"window_frame\"))\n"
         "    ),\n"
         "    Terminal(\")\"),\n"
         "  )\n"
         ")";
}

// --- Templates --------------------------------------------------------------------------------

const std::string kDuckDbCheckedFrameOffset =
    "CASE WHEN _TV_P1 < 0 THEN error(_TV_STOP_NEGATIVE) ELSE COALESCE(_TV_P1, "
    "error(_TV_STOP_NULL)) END";

const std::string kDuckDbCheckedNthValueRow =
    "list_transform([_TV_P1], _tv_nv_n -> CASE WHEN _tv_nv_n < 1 THEN error(_TV_STOP) ELSE "
    "_tv_nv_n END)[1]";

const std::string kCountBounds = "1 AND 9223372036854775807";

const std::string kTrinoCheckedCount = "IF(_TV_P1 < 1, CAST(fail(_TV_STOP) AS BIGINT), _TV_P1)";

namespace {

const std::string kArg0 = "{{ jterm(gie(p('expressions'))[0]) }}";
const std::string kArg1 = "{{ jterm(gie(p('expressions'))[1]) }}";
const std::string kArg2 = "{{ jterm(gie(p('expressions'))[2]) }}";
const std::string kOptArg1 = "{% if p('expressions')|length > 1 %}, " + kArg1 + "{% endif %}";
const std::string kOptArg2 = "{% if p('expressions')|length > 2 %}, " + kArg2 + "{% endif %}";

const std::string kArgsOneToThree = kArg0 + kOptArg1 + kOptArg2;
const std::string kArgsOneOrTwo = kArg0 + kOptArg1;
const std::string kArgsTwoOrThree = kArg0 + ", " + kArg1 + kOptArg2;
const std::string kArgsTwo = kArg0 + ", " + kArg1;
const std::string kArgsFraction = kArg0 + ", CAST(" + kArg1 + " AS DOUBLE)";
// DuckDB interpolates DECIMALs at their own scale (1.87 between 1.25 and 2.50): the continuous
// quantile, a DOUBLE, interpolates their DOUBLEs.
const std::string kArgsContinuousFraction =
    "{% if gto(gie(p('expressions'))[0]).is_decimal() %}CAST(" + kArg0 + " AS DOUBLE){% else %}" +
    kArg0 + "{% endif %}, CAST(" + kArg1 + " AS DOUBLE)";
const std::string kArgsOne = kArg0;
// A count of NTILE or NTH_VALUE that is not written in the request is checked in each row on
// DuckDB (read once), on Trino (written twice) and on the serving runtime (which reads no lambda:
// written three times), a NULL count passing as NULL: `argument` is the template expression of the
// argument, `message` the stop.
std::string checked_count(const std::string& argument, std::string_view message) {
  const std::string term = "{{ jterm(" + argument + ") }}";
  const std::string stop =
      "{{ stop_text('" + std::string(message) + "', identifier, local_features) }}";
  const auto filled = [&](std::string form) {
    for (std::size_t at; (at = form.find("_TV_P1")) != std::string::npos;)
      form.replace(at, 6, term);
    form.replace(form.find("_TV_STOP"), 8, stop);
    return form;
  };
  return "{% if " + argument + ".is_literal() %}" + term +
         "{% elif language == LanguageEnum.DUCKDB %}" + filled(kDuckDbCheckedNthValueRow) +
         "{% elif language == LanguageEnum.TRINO %}" + filled(kTrinoCheckedCount) +
         "{% elif language == LanguageEnum.DATAFUSION %}" +
         aggregate::_serving_checked_integer(term, kCountBounds, stop) + "{% else %}" + term +
         "{% endif %}";
}
const std::string kNthValueRow = checked_count("gie(p('expressions'))[1]", kNthValueRowStopMessage);
const std::string kArgsNthValue = kArg0 + ", " + kNthValueRow;
const std::string kArgsNtile = checked_count("gie(p('expressions'))[0]", kNtileBucketsStopMessage);

// The NULLS of a window's key (inside a loop over ob, obac, obnull): BigQuery sorts NULLs first in
// ascending order unless told, and the serving runtime in descending order, where the request
// means DuckDB's order, NULLs last either way.
const std::string kKeyNulls =
    "{% if ne(obnull) %} NULLS {{ jterm(obnull) }}{% elif language == LanguageEnum.BIGQUERY or "
    "(language == LanguageEnum.DATAFUSION and ne(obac) and obac.get_value_str()|upper == 'DESC') "
    "%} NULLS LAST{% endif %}";
// BigQuery sorts a NaN below every number, DuckDB above: there a float key is sorted first by
// whether it is NaN, in the key's direction, as the query's ORDER BY is. A RANGE frame measured in
// the key's units takes a single key, so it keeps BigQuery's order.
const std::string kNanFirstKey =
    "{% if language == LanguageEnum.BIGQUERY and gto(ob).is_xxxfloat() and not "
    "(ne(p('frame_type')) and p('frame_type').get_value()|upper == 'RANGE' and "
    "(ne(p('frame_begin_expr')) or ne(p('frame_end_expr')))) %}IS_NAN({{ jterm(ob) }}){{ ' ' + "
    "jterm(obac) if ne(obac) else '' }}" +
    kKeyNulls + ", {% endif %}";
// The same for LAG and LEAD ignoring NULLs, whose order is written reversed for LAG.
const std::string kNanFirstKeyLag =
    "{% if gto(ob).is_xxxfloat() %}IS_NAN({{ jterm(ob) }}){{ ' ASC' if ne(obac) and "
    "obac.get_value_str()|upper == 'DESC' else ' DESC' }}{{ ' NULLS LAST' if ne(obnull) and "
    "obnull.get_value_str()|upper == 'FIRST' else ' NULLS FIRST' }}, {% endif %}";
const std::string kNanFirstKeyLead =
    "{% if gto(ob).is_xxxfloat() %}IS_NAN({{ jterm(ob) }}){{ ' DESC' if ne(obac) and "
    "obac.get_value_str()|upper == 'DESC' else ' ASC' }}{{ ' NULLS FIRST' if ne(obnull) and "
    "obnull.get_value_str()|upper == 'FIRST' else ' NULLS LAST' }}, {% endif %}";

// The key of a RANGE frame of offsets, which takes a single key. Where such a frame reaches an end
// of the partition on BigQuery, the NaN keys are the last ones there as in DuckDB: ranked as the
// greatest number, peers of an infinity.
const std::string kRangeKey =
    "{% if language == LanguageEnum.BIGQUERY and gto(ob).is_xxxfloat() and ne(p('frame_type')) and "
    "p('frame_type').get_value()|upper == 'RANGE' and (ne(p('frame_begin_expr')) or "
    "ne(p('frame_end_expr'))) and (p('frame_begin').get_value()|upper == 'UNBOUNDED PRECEDING' or "
    "(ne(p('frame_end')) and p('frame_end').get_value()|upper == 'UNBOUNDED FOLLOWING')) %}"
    "IF(IS_NAN({{ jterm(ob) }}), CAST('inf' AS FLOAT64), {{ jterm(ob) }}){% else %}{{ jterm(ob) "
    "}}{% endif %}";

// The ORDER BY items, then the frame with the closing parenthesis, shared by both OVER clauses.
const std::string kOverOrder =
    "        {%- if ne(p('order_by')) and gie(p('order_by'))|length > 0 -%}\n"
    "            {{ ' ORDER BY' }} {% for ob, obac, obnull in zip(gie(p('order_by')), "
    "gie(p('order_by_asc_desc')), gie(p('order_by_nulls'))) %}" +
    kNanFirstKey + kRangeKey +
    "{{ ' ' + "
    "jterm(obac) if ne(obac) else '' }}" +
    kKeyNulls +
    "{{ "
    "', ' if not loop.last }}{% endfor %}\n"
    "        {%- endif -%}\n";
// One frame offset: NULL or a negative number written as the offset is refused; on DuckDB an
// offset that is not written as a number is checked in each row, as DuckDB reads a NULL as 0 and
// a negative number of rows as an empty frame (an interval's sign is DuckDB's own check).
std::string frame_offset(const std::string& param) {
  const std::string e = "p('" + param + "')";
  const auto stop = [](std::string_view message) {
    return "{{ stop_text('" + std::string(message) + "', identifier, local_features) }}";
  };
  std::string checked = kDuckDbCheckedFrameOffset;
  for (std::size_t at; (at = checked.find("_TV_P1")) != std::string::npos;)
    checked.replace(at, 6, "{{ jterm(" + e + ") }}");
  checked.replace(checked.find("_TV_STOP_NEGATIVE"), 17, stop(kFrameOffsetNegativeRowMessage));
  checked.replace(checked.find("_TV_STOP_NULL"), 13, stop(kFrameOffsetNullRowMessage));
  return "{% if " + e + ".is_literal() and gto(" + e +
         ").is_unspecified() %}{{ raise_user_exception('" + std::string(kFrameOffsetNullCode) +
         "', '" + std::string(kFrameOffsetNullMessage) + ".', '" + param + "') }}{% elif " + e +
         ".is_literal() and ((" + e + ".get_value() is number and " + e +
         ".get_value() < 0) or (gto(" + e + ").is_decimal() and " + e +
         ".get_value() is string and " + e +
         ".get_value()|float < 0)) %}{{ raise_user_exception('" +
         std::string(kFrameOffsetNegativeCode) + "', '" + std::string(kFrameOffsetNegativeMessage) +
         ".', '" + param + "') }}{% elif language == LanguageEnum.DUCKDB and not " + e +
         ".is_literal() %}{% if gto(" + e + ").is_xxxint() or gto(" + e +
         ").is_xxxfloat() or gto(" + e + ").is_decimal() %}" + checked +
         "{% else %}COALESCE({{ jterm(" + e + ") }}, error(" + stop(kFrameOffsetNullRowMessage) +
         ")){% endif %}{% else %}{{ jterm(" + e + ") }}{% endif %}";
}

const std::string kOverFrame =
    "        {%- if ne(p('frame_type')) %} {{ p('frame_type').get_value() }}\n"
    "            {%- if ne(p('frame_end')) %} BETWEEN{% endif %}\n"
    "            {%- if ne(p('frame_begin_expr')) %} " +
    frame_offset("frame_begin_expr") +
    "{% endif %} {{ p('frame_begin').get_value() }}\n"
    "            {%- if ne(p('frame_end')) %} AND{% if ne(p('frame_end_expr')) %} " +
    frame_offset("frame_end_expr") +
    "{% endif %} {{ p('frame_end').get_value() }}{% endif %}\n"
    "        {%- endif -%}\n"
    "    )";

// One PARTITION BY term; BigQuery partitions by no STRUCT, so a row partitions by its text there
// (equal rows give equal texts).
constexpr std::string_view kPartitionTerm =
    "{% if language == LanguageEnum.BIGQUERY and gto(expr).is_row() %}TO_JSON_STRING({{ "
    "jterm(expr) }}){% else %}{{ jterm(expr) }}{% endif %}";

// OVER and its PARTITION BY terms.
const std::string kOverPartition =
    " OVER (\n"
    "        {%- set _within = ne(p('where')) and ne(p('predicate_kind')) and "
    "p('predicate_kind').get_value() == 'WITHIN' -%}\n"
    "        {%- set _has_partition = ne(p('partition_by')) and gie(p('partition_by'))|length > 0 "
    "-%}\n"
    "        {%- if _within or _has_partition -%}\n"
    "            PARTITION BY {% if _within %}{{ jterm(p('where')) }}{% if _has_partition %}, {% "
    "endif %}{% endif %}{% if _has_partition %}{% for expr in gie(p('partition_by')) %}" +
    std::string(kPartitionTerm) +
    "{% if not loop.last %}, {% endif %}{% endfor %}{% endif %}\n"
    "        {%- endif -%}\n";

const std::string kOver = kOverPartition + kOverOrder + kOverFrame;

// BigQuery takes no frame on the numbering functions, on NTILE, LAG and LEAD, which DuckDB computes
// over the whole partition whatever frame the request writes: there the frame is left out.
const std::string kOverNoFrame = kOverPartition + kOverOrder + "    )";

// A median's values as aggregate::median_decimal_type reads them, and the test of a DECIMAL read.
const std::string kMedianReadAs =
    " AS " + aggregate::median_value_type_template("gto(gie(p('expressions'))[0])") + ")";
const std::string kMedianOfDecimals =
    "{% if " + aggregate::median_reads_decimal_template("gto(gie(p('expressions'))[0])") + " %}";

const std::string& argument_list(std::string_view function) {
  static const std::string none;
  if (in(function, {"WF_LEAD", "WF_LAG"}))
    return kArgsOneToThree;
  if (in(function,
         {"WF_RANK", "WF_RANK_DENSE", "WF_ROW_NUMBER", "WF_PERCENT_RANK", "WF_CUME_DIST"}))
    return none;
  if (in(function, {"WF_MIN", "WF_MAX"}))
    return kArgsOneOrTwo;
  if (in(function, {"WF_MIN_BY", "WF_MAX_BY"}))
    return kArgsTwoOrThree;
  if (in(function, {"WF_CORR", "WF_COVAR_POP", "WF_COVAR_SAMP", "WF_REGR_SLOPE",
                    "WF_REGR_INTERCEPT", "WF_REGR_R2"}))
    return kArgsTwo;
  if (function == "WF_QUANTILE_CONT")
    return kArgsContinuousFraction;
  if (function == "WF_QUANTILE_DISC")
    return kArgsFraction;
  if (function == "WF_STRING_AGG")
    return kArgsTwo;
  if (function == "WF_NTH_VALUE")
    return kArgsNthValue;
  if (function == "WF_NTILE")
    return kArgsNtile;
  return kArgsOne;
}

std::string sql_name(std::string_view function) {
  if (function == "WF_RANK_DENSE")
    return "DENSE_RANK";
  if (function == "WF_BIT_AND")
    return "bit_and";
  if (function == "WF_BIT_OR")
    return "bit_or";
  if (function == "WF_BIT_XOR")
    return "bit_xor";
  return strip_leading_agg_or_wf_prefix(function);
}

const std::string kFilterTest = "{% if ne(p('where')) and (not ne(p('predicate_kind')) or "
                                "p('predicate_kind').get_value() == 'FILTER') %}";

} // namespace

std::string _datafusion_filtered_inner(std::string_view inner) {
  return kFilterTest + "IF({{ jterm(p('where')) }}, " + std::string(inner) + ", NULL){% else %}" +
         std::string(inner) + "{% endif %}";
}

std::string _within_case_wrapper(std::string_view inner) {
  return "{% if ne(p('where')) and ne(p('predicate_kind')) and p('predicate_kind').get_value() == "
         "'WITHIN' %}CASE WHEN {{ jterm(p('where')) }} THEN " +
         std::string(inner) + " END{% else %}" + std::string(inner) + "{% endif %}";
}

std::string _duckdb_cast_wrapper(std::string_view inner) {
  return "CAST(" + std::string(inner) + _CAST_AS_GT_IDENTIFIER + ")";
}

namespace {

// The mean of a wide DECIMAL of the type `type` (a template expression) over `value`, each
// aggregate followed by `window` (its FILTER and OVER).
std::string wide_decimal_window_mean(const std::string& type, const std::string& value,
                                     const std::string& window) {
  const aggregate::WideDecimalLiterals literals = aggregate::wide_decimal_template_literals(type);
  const auto sum = [&](const std::string& part) { return "SUM(" + part + ")" + window; };
  return aggregate::wide_decimal_mean_text(sum(aggregate::wide_decimal_steps(value, literals)),
                                           sum(aggregate::wide_decimal_rest(value, literals)),
                                           "COUNT(" + value + ")" + window, literals);
}

// BigQuery's names of the aggregates it spells its own way.
std::string bigquery_name(std::string_view function) {
  if (function == "WF_BOOL_AND")
    return "LOGICAL_AND";
  if (function == "WF_BOOL_OR")
    return "LOGICAL_OR";
  if (function == "WF_COUNT_IF")
    return "COUNTIF";
  return sql_name(function);
}

std::string bigquery_refusal(std::string_view entry, std::string_view what) {
  std::string code(entry);
  for (char& c : code)
    if (c == '_')
      c = '-';
  return "{{ raise_user_exception('" + code + "-NOT-SUPPORTED-DIALECT', '" + std::string(entry) +
         "() " + std::string(what) + " is not available for SQL dialect BIGQUERY.') }}";
}

// DuckDB refuses a correlation or regression of floats that is not finite (a NaN or an infinity
// in a pair of the frame) where it is NaN. The pair times zero is 0 for two finite values, NaN for
// any other pair and NULL where either is NULL: the aggregates take the pairs where it is finite,
// and where its sum over the frame is NaN the result is NaN, or NULL where the pairs give none
// (fewer than two, or x without variance).
const std::string kPairProbe = "(" + kArg0 + ") * 0 + (" + kArg1 + ") * 0";
const std::string kFinitePairs =
    kFilterTest + " FILTER (WHERE ({{ jterm(p('where')) }}) AND isfinite(" + kPairProbe +
    ")){% else %} FILTER (WHERE isfinite(" + kPairProbe + ")){% endif %}";
const std::string kNoPairsWithoutVariance =
    "REGR_COUNT(" + kArgsTwo + ")" + _FILTER_SQL + kOver + " < 2 OR COVAR_POP(" + kArg1 + ", " +
    kArg1 + ")" + kFilterTest + " FILTER (WHERE ({{ jterm(p('where')) }}) AND (" + kArg0 +
    ") IS NOT NULL){% else %} FILTER (WHERE (" + kArg0 + ") IS NOT NULL){% endif %}" + kOver +
    " = 0";
std::string nan_of_pairs(const std::string& value, bool none_without_variance) {
  const std::string nan = "CAST('NaN' AS DOUBLE)";
  return "CASE WHEN isnan(SUM(" + kPairProbe + ")" + _FILTER_SQL + kOver + ") THEN " +
         (none_without_variance
              ? "CASE WHEN " + kNoPairsWithoutVariance + " THEN NULL ELSE " + nan + " END"
              : nan) +
         " ELSE " + value + " END";
}

// The DuckDB template of the finite pairs where a value is a float, the plain one otherwise.
std::string duckdb_float_pairs(const std::string& finite, const std::string& plain) {
  return "{% if gto(gie(p('expressions'))[0]).is_xxxfloat() or "
         "gto(gie(p('expressions'))[1]).is_xxxfloat() %}" +
         finite + "{% else %}" + plain + "{% endif %}";
}

// BigQuery's MIN of floats is NaN where a NaN is in the frame, where DuckDB sorts a NaN above
// every number: the least number of the frame, NaN only where it holds no other value.
std::string bigquery_float_min() {
  return _within_case_wrapper(_duckdb_cast_wrapper(
      "IFNULL(MIN(" + _datafusion_filtered_inner("IF(IS_NAN(" + kArg0 + "), NULL, " + kArg0 + ")") +
      ")" + kOver + ", MIN(" + _datafusion_filtered_inner(kArg0) + ")" + kOver + ")"));
}

// BigQuery's average of floats turns an infinity followed by other values into NaN: where the
// frame holds an infinity or a NaN, the mean is the sum of those alone.
std::string bigquery_float_avg() {
  return _within_case_wrapper(_duckdb_cast_wrapper(
      "IFNULL(SUM(" +
      _datafusion_filtered_inner("IF(IS_INF(" + kArg0 + ") OR IS_NAN(" + kArg0 + "), " + kArg0 +
                                 ", NULL)") +
      ")" + kOver + ", AVG(" + _datafusion_filtered_inner(kArg0) + ")" + kOver + ")"));
}

// BigQuery's average of a NUMERIC is a NUMERIC rounded to nine decimals: the values are averaged as
// BIGNUMERIC (as the grouped AVG does), whose mean rounds below what the DOUBLE keeps.
std::string bigquery_decimal_avg() {
  return _within_case_wrapper(_duckdb_cast_wrapper(
      "AVG(" + _datafusion_filtered_inner("CAST(" + kArg0 + " AS BIGNUMERIC)") + ")" + kOver));
}

// BigQuery averages no dates or timestamps: their day numbers or microseconds are averaged over the
// window and the mean taken back as the grouped AVG does.
std::string bigquery_instant_avg(std::string_view number, std::string_view mean) {
  return _within_case_wrapper(_duckdb_cast_wrapper(aggregate::bigquery_form(
      mean,
      "AVG(" + _datafusion_filtered_inner(aggregate::bigquery_form(number, kArg0)) + ")" + kOver)));
}

// ANY_VALUE over a window on BigQuery: the first value of the frame that is there. FIRST_VALUE
// wants an ORDER BY, which an unordered window gets as a key of NULL: every row
// is then a peer of every other, so the frame stays the partition (a RANGE frame of offsets, which
// wants a real key, keeps none and is refused as before).
std::string bigquery_first_value_there() {
  const std::string null_key =
      "        {%- if not (ne(p('order_by')) and gie(p('order_by'))|length > 0) and not "
      "(ne(p('frame_type')) and p('frame_type').get_value()|upper == 'RANGE' and "
      "(ne(p('frame_begin_expr')) or ne(p('frame_end_expr')))) -%}\n"
      "            {{ ' ORDER BY NULL' }}\n"
      "        {%- endif -%}\n";
  return _within_case_wrapper(
      _duckdb_cast_wrapper("FIRST_VALUE(" + _datafusion_filtered_inner(kArg0) + " IGNORE NULLS)" +
                           kOverPartition + kOverOrder + null_key + kOverFrame));
}

// BigQuery stops a sum of floats that leaves the doubles, where DuckDB answers the infinity: the
// values of at least 1e288 are summed apart, scaled by 2^-128, the others with a 0 in their place,
// and the total scaled back by IEEE_DIVIDE (the grouped SUM tells why, and why only doubles).
std::string bigquery_float_sum() {
  const std::string big =
      "IF(ABS(" + kArg0 + ") >= 1e288, " + kArg0 + " * 2.938735877055719e-39, NULL)";
  const std::string others = "IF(ABS(" + kArg0 + ") >= 1e288, 0, " + kArg0 + ")";
  const std::string others_sum = "SUM(" + _datafusion_filtered_inner(others) + ")" + kOver;
  return _within_case_wrapper(_duckdb_cast_wrapper(
      "COALESCE(IEEE_DIVIDE(SUM(" + _datafusion_filtered_inner(big) + ")" + kOver + " + " +
      others_sum + " * 2.938735877055719e-39, 2.938735877055719e-39), " + others_sum + ")"));
}

// BigQuery measures a frame only in ROWS or RANGE, by offsets written in the request that are not
// negative (whole numbers for ROWS), and a RANGE of offsets only over a number: any other frame
// (GROUPS, an offset of a column or a sum, a frame of days over a date) is refused when the
// request compiles rather than by the engine.
std::string bigquery_frame_guard(std::string_view entry, const std::string& inner) {
  auto written_offset = [](const std::string& param) {
    const std::string e = "p('" + param + "')";
    return "(not ne(" + e + ") or (" + e + ".is_literal() and (_kind == 'RANGE' or gto(" + e +
           ").is_xxxint()) and not ((gto(" + e + ").is_xxxint() or gto(" + e +
           ").is_xxxfloat()) and " + e + ".get_value() < 0)))";
  };
  auto offset_of_key_type = [](const std::string& param) {
    const std::string e = "gto(p('" + param + "'))";
    const std::string key = "gto(gie(p('order_by'))[0])";
    return "(ne(p('" + param + "')) and ((" + key + ".is_xxxint() and not " + e +
           ".is_xxxint()) or (" + key + ".is_decimal() and " + e + ".is_xxxfloat())))";
  };
  return "{% set _kind = p('frame_type').get_value()|upper if ne(p('frame_type')) else '' %}"
         "{% if _kind == 'GROUPS' %}" +
         bigquery_refusal(entry, "with a GROUPS frame") + "{% elif _kind and not (" +
         written_offset("frame_begin_expr") + " and " + written_offset("frame_end_expr") + ") %}" +
         bigquery_refusal(entry, "with a frame offset that is not a number written in the request "
                                 "and at least 0") +
         "{% elif _kind == 'RANGE' and (ne(p('frame_begin_expr')) or ne(p('frame_end_expr'))) and "
         "ne(p('order_by')) and gie(p('order_by'))|length > 0 and not (gto(gie(p('order_by'))[0])"
         ".is_xxxint() or gto(gie(p('order_by'))[0]).is_xxxfloat() or "
         "gto(gie(p('order_by'))[0]).is_decimal()) %}" +
         bigquery_refusal(entry, "with a RANGE frame of offsets over a key that is not a number") +
         // An offset is taken in the key's type: a fraction is no offset of a whole number, nor a
         // float of a DECIMAL.
         "{% elif _kind == 'RANGE' and ne(p('order_by')) and gie(p('order_by'))|length > 0 and (" +
         offset_of_key_type("frame_begin_expr") + " or " + offset_of_key_type("frame_end_expr") +
         ") %}" +
         bigquery_refusal(entry, "with a RANGE frame whose offset is not of the type of its key") +
         "{% else %}" + inner + "{% endif %}";
}

// BigQuery orders no window of a DISTINCT aggregate.
std::string bigquery_no_ordered_distinct(std::string_view entry, const std::string& inner) {
  return "{% if ne(p('is_distinct')) and p('is_distinct').get_value() and ne(p('order_by')) and "
         "gie(p('order_by'))|length > 0 %}" +
         bigquery_refusal(entry, "with DISTINCT over an ordered window") + "{% else %}" + inner +
         "{% endif %}";
}

// BigQuery takes no IGNORE NULLS on LAG and LEAD: the n-th earlier (later) non-NULL value is the
// n-th non-NULL value of the rows after the current one in the reversed (the same) order, which
// NTH_VALUE takes with IGNORE NULLS, the default standing where there is none. The offset is a
// whole number of at least 1 written in the request (NTH_VALUE takes no other); any other offset
// is refused. An order without NULLS puts them last, reversed first.
std::string bigquery_lag_lead_ignoring_nulls(std::string_view function, const std::string& call,
                                             const std::string& offset) {
  const bool lag = function == "WF_LAG";
  const std::string name = lag ? "LAG" : "LEAD";
  const std::string order =
      lag ? "{% for ob, obac, obnull in zip(gie(p('order_by')), gie(p('order_by_asc_desc')), "
            "gie(p('order_by_nulls'))) %}" +
                kNanFirstKeyLag +
                "{{ jterm(ob) }}{{ ' ASC' if ne(obac) and "
                "obac.get_value_str()|upper == 'DESC' else ' DESC' }}{{ ' NULLS LAST' if "
                "ne(obnull) "
                "and obnull.get_value_str()|upper == 'FIRST' else ' NULLS FIRST' }}{{ ', ' if not "
                "loop.last }}{% endfor %}"
          : "{% for ob, obac, obnull in zip(gie(p('order_by')), gie(p('order_by_asc_desc')), "
            "gie(p('order_by_nulls'))) %}" +
                kNanFirstKeyLead +
                "{{ jterm(ob) }}{{ ' DESC' if ne(obac) and "
                "obac.get_value_str()|upper == 'DESC' else ' ASC' }}{{ ' NULLS FIRST' if "
                "ne(obnull) "
                "and obnull.get_value_str()|upper == 'FIRST' else ' NULLS LAST' }}{{ ', ' if not "
                "loop.last }}{% endfor %}";
  const std::string over =
      " OVER ({%- set _within = ne(p('where')) and ne(p('predicate_kind')) and "
      "p('predicate_kind').get_value() == 'WITHIN' -%}{%- set _has_partition = "
      "ne(p('partition_by')) and gie(p('partition_by'))|length > 0 -%}{%- if _within or "
      "_has_partition -%}PARTITION BY {% if _within %}{{ jterm(p('where')) }}{% if "
      "_has_partition %}, {% endif %}{% endif %}{% if _has_partition %}{% for expr in "
      "gie(p('partition_by')) %}" +
      std::string(kPartitionTerm) +
      "{% if not loop.last %}, {% endif %}{% endfor %}{% endif %}{%- endif -%}{%- if "
      "ne(p('order_by')) and gie(p('order_by'))|length > 0 "
      "%} ORDER BY " +
      order + "{% endif %} ROWS BETWEEN 1 FOLLOWING AND UNBOUNDED FOLLOWING)";
  // BigQuery orders the rows of LAG and LEAD by the window's ORDER BY only.
  return "{% if not (ne(p('order_by')) and gie(p('order_by'))|length > 0) %}" +
         bigquery_refusal(name, "without ORDER BY") +
         "{% elif ne(p('nulls_handling')) and p('nulls_handling').get_value_str()|upper == "
         "'IGNORE' %}{% set _args = gie(p('expressions')) %}{% set _n = _args[1] if _args|length "
         "> 1 else none %}{% if _n is not none and not (_n.is_literal() and gto(_n).is_xxxint() "
         "and _n.get_value() >= 1) %}{{ raise_user_exception('" +
         name + "-NOT-SUPPORTED-DIALECT', '" + name +
         "() IGNORE NULLS with an offset other than a whole number of at least 1 is not "
         "available for SQL dialect BIGQUERY.') }}{% else %}" +
         _within_case_wrapper("{% if _args|length > 2 %}COALESCE({% endif %}NTH_VALUE(" + kArg0 +
                              ", {% if _n is not none %}{{ jterm(_n) }}{% else %}1{% endif %} "
                              "IGNORE NULLS)" +
                              over + "{% if _args|length > 2 %}, " + kArg2 + "){% endif %}") +
         "{% endif %}"
         // BigQuery takes only a constant default: where the offset reaches no row (a presence
         // flag taken at the same offset is NULL) the default stands, else the value there.
         "{% elif gie(p('expressions'))|length > 2 and not gie(p('expressions'))[2].is_literal() "
         "%}" +
         _within_case_wrapper(_duckdb_cast_wrapper(
             "CASE WHEN " + name + "(TRUE, " + offset + ")" + kOverNoFrame + " IS NULL THEN " +
             kArg2 + " ELSE " + name + "(" + kArg0 + ", " + offset + ")" + kOverNoFrame + " END")) +
         "{% else %}" + call + "{% endif %}";
}

// Trino takes no FILTER clause on a window call: the condition is folded into each value the
// aggregate reads (a row it keeps out reads NULL, which the aggregate passes over), as the syntax
// tree folds it. A count of values, an offset or a default is a constant of the call and stays
// as written.
const std::string& trino_filtered_arguments(const std::string& arguments) {
  static const std::string first = _datafusion_filtered_inner(kArg0);
  static const std::string second = _datafusion_filtered_inner(kArg1);
  static const std::vector<std::pair<std::string, std::string>> table = {
      {std::string(), std::string()},
      {kArgsOne, first},
      {kArgsOneOrTwo, first + kOptArg1},
      {kArgsOneToThree, first + kOptArg1 + kOptArg2},
      {kArgsTwo, first + ", " + second},
      {kArgsTwoOrThree, first + ", " + second + kOptArg2},
      {kArgsNthValue, first + ", " + kNthValueRow},
      {kArgsNtile, kArgsNtile},
  };
  for (const auto& [written, folded] : table)
    if (written == arguments)
      return folded;
  throw shared::ApplicationException("WINDOW-TRINO-FILTER-ARGUMENTS",
                                     "No folded FILTER is known for the window arguments " +
                                         arguments + ".");
}

} // namespace

std::string generate_window_function_template(std::string_view function, LanguageEnum language) {
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  const bool trino = language == LanguageEnum::TRINO;
  // Neither DataFusion nor BigQuery has a FILTER clause: the values are guarded instead.
  const bool datafusion = language == LanguageEnum::DATAFUSION || bigquery;
  const std::string& over =
      bigquery && _window_frameless_on_bigquery(window_keyword(function)) ? kOverNoFrame : kOver;
  auto finish = [&](const std::string& head, const std::string& args, const std::string& tail) {
    // A function without values has none to guard.
    if (bigquery && args.empty())
      return kFilterTest + bigquery_refusal(sql_name(function), "with FILTER") + "{% else %}" +
             _within_case_wrapper(_duckdb_cast_wrapper(head + tail + ")" + over)) + "{% endif %}";
    // The serving runtime takes IGNORE NULLS after the call's parenthesis, where the syntax tree
    // writes it too; BigQuery only inside.
    if (language == LanguageEnum::DATAFUSION)
      return _within_case_wrapper(
          _duckdb_cast_wrapper(head + _datafusion_filtered_inner(args) + ")" + tail + over));
    if (datafusion)
      return _within_case_wrapper(
          _duckdb_cast_wrapper(head + _datafusion_filtered_inner(args) + tail + ")" + over));
    if (trino)
      return _within_case_wrapper(head + trino_filtered_arguments(args) + tail + ")" + over);
    return _within_case_wrapper(head + args + tail + ")" + _FILTER_SQL + over);
  };
  if (function == "WF_COUNT") {
    // A folded FILTER counts a 1 for each admitted row: IF(condition, *, NULL) is no argument.
    if (datafusion || trino) {
      const std::string count =
          "COUNT(" + _DISTINCT_KW +
          _datafusion_filtered_inner(
              "{% if ne(p('expressions')) and gie(p('expressions'))|length > 0 %}" + kArg0 +
              "{% else %}1{% endif %}") +
          ")" + kOver;
      return _within_case_wrapper(trino ? count : _duckdb_cast_wrapper(count));
    }
    return finish("COUNT(" + _DISTINCT_KW, _WF_COUNT_ARG, "");
  }
  // DuckDB's REGR_SLOPE divides by a zero variance of x (NaN for a frame of one pair): the slope
  // is NULL there, as BigQuery's derivation gives.
  if (language == LanguageEnum::DUCKDB && function == "WF_REGR_SLOPE") {
    auto slope = [](const std::string& filter) {
      return "CASE WHEN REGR_SXX(" + kArgsTwo + ")" + filter + kOver +
             " = 0 THEN NULL ELSE REGR_SLOPE(" + kArgsTwo + ")" + filter + kOver + " END";
    };
    return duckdb_float_pairs(_within_case_wrapper(nan_of_pairs(slope(kFinitePairs), true)),
                              _within_case_wrapper(slope(_FILTER_SQL)));
  }
  // Its CORR of one pair is NaN: the correlation is NULL below two pairs, as BigQuery gives.
  if (language == LanguageEnum::DUCKDB && function == "WF_CORR") {
    auto below_two_pairs = [](const std::string& corr) {
      return _within_case_wrapper("CASE WHEN REGR_COUNT(" + kArgsTwo + ")" + _FILTER_SQL + kOver +
                                  " < 2 THEN NULL ELSE " + corr + " END");
    };
    return duckdb_float_pairs(
        below_two_pairs(nan_of_pairs("CORR(" + kArgsTwo + ")" + kFinitePairs + kOver, false)),
        below_two_pairs("CORR(" + kArgsTwo + ")" + _FILTER_SQL + kOver));
  }
  // Trino's CORR is NULL where it is no finite number (x or y without variance in the frame): from
  // two pairs on, that is DuckDB's NaN.
  if (trino && function == "WF_CORR")
    return _within_case_wrapper(
        "CASE WHEN COUNT(" +
        _datafusion_filtered_inner("IF(" + kArg1 + " IS NULL, NULL, " + kArg0 + ")") + ")" + over +
        " < 2 THEN NULL ELSE COALESCE(CORR(" + trino_filtered_arguments(kArgsTwo) + ")" + over +
        ", CAST('NaN' AS DOUBLE)) END");
  // Each of the two values is guarded: IF takes one. The serving runtime's correlation is NULL
  // below two pairs, as BigQuery's is.
  if (datafusion && in(function, {"WF_CORR", "WF_COVAR_POP", "WF_COVAR_SAMP", "WF_REGR_SLOPE",
                                  "WF_REGR_INTERCEPT", "WF_REGR_R2"})) {
    const std::string pair =
        "(" + _datafusion_filtered_inner(kArg0) + ", " + _datafusion_filtered_inner(kArg1) + ")";
    const std::string call = sql_name(function) + pair + kOver;
    // Nor has it a slope where x has no variance in the frame (one pair), whatever its release
    // divides that into.
    if (function == "WF_REGR_SLOPE" && language == LanguageEnum::DATAFUSION)
      return _within_case_wrapper(_duckdb_cast_wrapper("CASE WHEN REGR_SXX" + pair + kOver +
                                                       " = 0 THEN NULL ELSE " + call + " END"));
    return _within_case_wrapper(_duckdb_cast_wrapper(
        function == "WF_CORR" && !bigquery
            ? "CASE WHEN REGR_COUNT" + pair + kOver + " < 2 THEN NULL ELSE " + call + " END"
            : call));
  }
  if (bigquery && in(function, {"WF_MIN_BY", "WF_MAX_BY"}))
    return bigquery_refusal(sql_name(function), "over a window");
  // The value of the row of the extreme key, also when it is NULL (DuckDB's MAX_BY would pass over
  // that row to the next key); the counted form leaves the NULL values out.
  if (language == LanguageEnum::DUCKDB && in(function, {"WF_MIN_BY", "WF_MAX_BY"}))
    return "{% if p('expressions')|length > 2 %}" +
           aggregate::counted_template(
               sql_name(function), "gie(p('expressions'))[2]", false,
               finish(sql_name(function) + "(", argument_list(function), _NULLS_HANDLING_SNIPPET)) +
           "{% else %}" +
           finish(function == "WF_MIN_BY" ? "ARG_MIN_NULL(" : "ARG_MAX_NULL(",
                  argument_list(function), _NULLS_HANDLING_SNIPPET) +
           "{% endif %}";
  // BigQuery's FILTER leaves a NULL in place of each value of a row it keeps out, which the array
  // passes over. A NULL value of a row it keeps would be passed over with them, where DuckDB's
  // array holds it and BigQuery's cannot: it stops the query, as the syntax tree's FILTER does.
  // Trino's FILTER is folded into the values as the syntax tree folds it, each kept value in an
  // array of one: the kept rows' arrays are joined, NULL values included, and a window the FILTER
  // empties gives NULL, as DuckDB's FILTER does.
  if (language == LanguageEnum::TRINO && function == "WF_ARRAY_AGG")
    return kFilterTest +
           _within_case_wrapper("NULLIF(flatten(filter(ARRAY_AGG(" + _DISTINCT_KW +
                                "IF({{ jterm(p('where')) }}, ARRAY[" + kArgsOne + "], NULL))" +
                                over +
                                ", _tv_lp_x -> _tv_lp_x IS NOT NULL)), CAST(ARRAY[] AS {{ "
                                "gt(identifier) }}))") +
           "{% else %}" + finish("ARRAY_AGG(" + _DISTINCT_KW, kArgsOne, "") + "{% endif %}";
  // A folded FILTER would leave a NULL in the serving runtime's array for each row it keeps out:
  // its ARRAY_AGG keeps the FILTER clause, as the grouped ARRAY_AGG and the syntax tree write it.
  if (language == LanguageEnum::DATAFUSION && function == "WF_ARRAY_AGG")
    return _within_case_wrapper(
        _duckdb_cast_wrapper("ARRAY_AGG(" + _DISTINCT_KW + kArgsOne + ")" + _FILTER_SQL + over));
  // The serving runtime has no COUNT_IF: the flags are summed, a NULL condition as 0, so a window
  // of NULL conditions counts 0 and only one the FILTER leaves no row stays NULL, as on DuckDB.
  if (language == LanguageEnum::DATAFUSION && function == "WF_COUNT_IF")
    return finish("SUM(", "CASE WHEN " + kArgsOne + " THEN 1 ELSE 0 END", "");
  if (function == "WF_ARRAY_AGG")
    return finish("ARRAY_AGG(" + _DISTINCT_KW,
                  bigquery ? kFilterTest + "COALESCE(" + kArgsOne + ", ERROR({{ stop_text('" +
                                 std::string(kArrayAggKeptNullMessage) +
                                 "', identifier, local_features) }})){% else %}" + kArgsOne +
                                 "{% endif %}"
                           : kArgsOne,
                  bigquery ? kFilterTest + " IGNORE NULLS{% endif %}" : std::string());
  // DuckDB's COUNT_IF skips a NULL condition as SUM skips a NULL value: a frame whose conditions
  // are all NULL counted NULL, not 0. A NULL condition counts as false; only a frame that no row
  // enters stays NULL.
  if (language == LanguageEnum::DUCKDB && function == "WF_COUNT_IF")
    return finish("COUNT_IF(", "COALESCE(" + kArgsOne + ", FALSE)", _NULLS_HANDLING_SNIPPET);
  if (function == "WF_APPROX_DISTINCT") {
    const std::string name = language == LanguageEnum::DUCKDB     ? "approx_count_distinct"
                             : language == LanguageEnum::BIGQUERY ? "APPROX_COUNT_DISTINCT"
                                                                  : "approx_distinct";
    // The accuracy is a constant of the call: a folded FILTER guards the counted value alone.
    return finish(name + "(", kArgsOne, kOptArg1);
  }
  // The values are read as the grouped median reads them (aggregate::median_decimal_type).
  if (language == LanguageEnum::DUCKDB && function == "WF_MEDIAN") {
    const std::string median = sql_name(function) + "(CAST(" + kArg0 + kMedianReadAs +
                               _NULLS_HANDLING_SNIPPET + ")" + _FILTER_SQL + over;
    return _within_case_wrapper(kMedianOfDecimals + aggregate::nearest_double_text(median) +
                                "{% else %}" + median + "{% endif %}");
  }
  const std::string plain_call =
      finish((bigquery ? bigquery_name(function) : sql_name(function)) + "(",
             argument_list(function), _NULLS_HANDLING_SNIPPET);
  // DuckDB's product multiplies DOUBLEs: integers are multiplied exactly from the list of the
  // frame's values, as the grouped PRODUCT does.
  if (language == LanguageEnum::DUCKDB && function == "WF_PRODUCT")
    return "{% if gie(p('expressions'))|length == 1 and gto(gie(p('expressions'))[0]).is_xxxint() "
           "%}" +
           _within_case_wrapper(aggregate::_duckdb_integer_product_template(
               "LIST(CAST(" + kArg0 + " AS HUGEINT))" + _FILTER_SQL + kOver)) +
           "{% else %}" + plain_call + "{% endif %}";
  // DuckDB checks a sum of DECIMALs against its 128-bit integer only; its DECIMAL addition checks
  // the width, so adding a zero of the result type stops a total past it.
  // A sum of integers is a BIGINT: DuckDB's HUGEINT sum is cast to it, which stops a total past
  // it, as the grouped SUM does.
  const std::string integer_sum =
      "{% if gie(p('expressions'))|length == 1 and gto(gie(p('expressions'))[0]).is_xxxint() %}";
  if (language == LanguageEnum::DUCKDB && function == "WF_SUM")
    return integer_sum +
           _within_case_wrapper(_duckdb_cast_wrapper("SUM(" + argument_list(function) +
                                                     _NULLS_HANDLING_SNIPPET + ")" + _FILTER_SQL +
                                                     over)) +
           "{% else %}" + plain_call +
           "{% if gie(p('expressions'))|length == 1 and "
           "gto(gie(p('expressions'))[0]).is_decimal() %} + CAST(0" +
           _CAST_AS_GT_IDENTIFIER + "){% endif %}{% endif %}";
  // Trino's sum of integers stops on its own overflow; it is cast to the BIGINT, its own type, so
  // that the text says the type it has wherever it is read.
  if (trino && function == "WF_SUM")
    return integer_sum +
           _within_case_wrapper(
               _duckdb_cast_wrapper("SUM(" + trino_filtered_arguments(argument_list(function)) +
                                    _NULLS_HANDLING_SNIPPET + ")" + over)) +
           "{% else %}" + plain_call + "{% endif %}";
  // The serving runtime's sum wraps past the BIGINT: the values are added as DECIMAL(38, 0), and
  // the check, which reads no lambda there, writes the window again.
  if (language == LanguageEnum::DATAFUSION && function == "WF_SUM")
    return integer_sum +
           _within_case_wrapper(_duckdb_cast_wrapper(aggregate::_checked_integer_template(
               language,
               "SUM(CAST(" + _datafusion_filtered_inner(kArg0) + " AS DECIMAL(38, 0)))" + over,
               aggregate::_SUM_OUT_OF_RANGE))) +
           "{% else %}" + plain_call + "{% endif %}";
  // The serving runtime has no counted MIN or MAX: the frame's values that are there are
  // gathered, sorted and the first of them taken, as its grouped form takes them.
  const std::string counted_call =
      language == LanguageEnum::DATAFUSION
          ? _within_case_wrapper(_duckdb_cast_wrapper(
                "array_slice(array_sort(ARRAY_AGG(" + kArg0 + ") FILTER (WHERE " + kFilterTest +
                "({{ jterm(p('where')) }}) AND {% endif %}(" + kArg0 + ") IS NOT NULL)" + over +
                (function == "WF_MAX" ? ", 'DESC'" : ", 'ASC'") + ", 'NULLS LAST'), 1, " + kArg1 +
                ")"))
          : plain_call;
  // No engine takes the counted MIN or MAX of fewer than one value.
  const std::string call =
      in(function, {"WF_MIN", "WF_MAX"})
          ? "{% if p('expressions')|length > 1 %}" +
                aggregate::counted_template(sql_name(function), "gie(p('expressions'))[1]", false,
                                            counted_call) +
                "{% else %}" + plain_call + "{% endif %}"
          : plain_call;
  if (bigquery && in(function, {"WF_LAG", "WF_LEAD"})) {
    // BigQuery takes the offset as a whole number written in the request, of at least 0: a
    // negative one reads the rows the other way, as DuckDB does.
    const std::string_view other = function == "WF_LAG" ? "WF_LEAD" : "WF_LAG";
    const std::string negated = "{{ -(gie(p('expressions'))[1].get_value()) }}";
    const std::string swapped =
        finish(sql_name(other) + "(", kArg0 + ", " + negated + kOptArg2, _NULLS_HANDLING_SNIPPET);
    return "{% set _offset = gie(p('expressions'))[1] if p('expressions')|length > 1 else none "
           "%}{% if _offset is not none and not (_offset.is_literal() and "
           "gto(_offset).is_xxxint() and _offset.get_value() is integer) %}" +
           bigquery_refusal(sql_name(function), "with an offset that is not a whole number "
                                                "written in the request") +
           "{% elif _offset is not none and _offset.get_value() < 0 and ne(p('order_by')) and "
           "gie(p('order_by'))|length > 0 and not (ne(p('nulls_handling')) and "
           "p('nulls_handling').get_value_str()|upper == 'IGNORE') %}" +
           bigquery_lag_lead_ignoring_nulls(other, swapped, negated) + "{% else %}" +
           bigquery_lag_lead_ignoring_nulls(function, call, kArg1) + "{% endif %}";
  }
  const std::string unordered =
      "{% if not (ne(p('order_by')) and gie(p('order_by'))|length > 0) %}";
  // BigQuery ranks no rows without an ORDER BY; there every row of the partition is a peer of
  // every other: the first rank, no rank below it, all rows up to its own.
  if (bigquery && in(function, {"WF_RANK", "WF_RANK_DENSE", "WF_PERCENT_RANK", "WF_CUME_DIST"}))
    return unordered +
           _within_case_wrapper(_duckdb_cast_wrapper(function == "WF_PERCENT_RANK" ? "0" : "1")) +
           "{% else %}" + call + "{% endif %}";
  // No engine takes fewer than one bucket; BigQuery takes their number only as a whole number
  // written in the request, and deals the rows out in the window's ORDER BY only.
  if (function == "WF_NTILE")
    return "{% set _buckets = gie(p('expressions'))[0] %}{% if _buckets.is_literal() and "
           "_buckets.get_value() is integer and _buckets.get_value() < 1 %}{{ "
           "raise_user_exception('" +
           std::string(kNtileBucketsCode) + "', '" + std::string(kNtileBucketsMessage) + ".') }}" +
           (bigquery ? "{% elif not (_buckets.is_literal() and gto(_buckets).is_xxxint() and "
                       "_buckets.get_value() is integer) %}" +
                           bigquery_refusal("NTILE", "with a number of buckets that is not a "
                                                     "whole number written in the request") +
                           "{% elif not (ne(p('order_by')) and gie(p('order_by'))|length > 0) %}" +
                           bigquery_refusal("NTILE", "without ORDER BY")
                     : std::string()) +
           "{% else %}" + call + "{% endif %}";
  // BigQuery takes the row of NTH_VALUE as a whole number written in the request, of at least 1:
  // a frame holds no row before the first.
  if (bigquery && function == "WF_NTH_VALUE")
    return "{% set _n = gie(p('expressions'))[1] %}{% if not (_n.is_literal() and "
           "gto(_n).is_xxxint() and _n.get_value() is integer) %}" +
           bigquery_refusal("NTH_VALUE", "with a row that is not a whole number written in the "
                                         "request") +
           "{% elif _n.get_value() < 1 %}CAST(NULL AS {{ gt(identifier) }}){% else %}" + call +
           "{% endif %}";
  if (language == LanguageEnum::DUCKDB && in(function, {"WF_REGR_INTERCEPT", "WF_REGR_R2"}))
    return duckdb_float_pairs(
        _within_case_wrapper(
            nan_of_pairs(sql_name(function) + "(" + kArgsTwo + ")" + kFinitePairs + kOver, true)),
        call);
  // DuckDB refuses a variance or standard deviation of floats that is not finite (a NaN or an
  // infinity in the frame) where it is NaN; the covariance of the values with themselves is the
  // same number and NaN there (negative, the variance infinite, where the sum of squares
  // overflows, while the standard deviation is taken over scaled values there).
  if (language == LanguageEnum::DUCKDB &&
      in(function, {"WF_VAR_POP", "WF_VAR_SAMP", "WF_STDDEV_POP", "WF_STDDEV_SAMP"})) {
    const auto covar = [&function](const std::string& value) {
      return std::string(function.ends_with("_POP") ? "COVAR_POP(" : "COVAR_SAMP(") + value + ", " +
             value + ")" + _FILTER_SQL + kOver;
    };
    return "{% if gto(gie(p('expressions'))[0]).is_xxxfloat() %}" +
           _within_case_wrapper(function.starts_with("WF_STDDEV")
                                    ? aggregate::scaled_deviation_text(covar, kArg0)
                                    : "ABS(" + covar(kArg0) + ")") +
           "{% else %}" + call + "{% endif %}";
  }
  // DuckDB averages a DECIMAL through the 128-bit sum of its unscaled values, which two values
  // near the top of DECIMAL(38, 2) overflow: a wide DECIMAL is averaged in two parts that cannot,
  // as the grouped AVG does.
  if (language == LanguageEnum::DUCKDB && function == "WF_AVG") {
    const std::string type = "gto(gie(p('expressions'))[0])";
    const std::string wide = type + ".is_decimal() and (" + type + ".width or 18) > 18";
    return "{% if " + wide + " %}" +
           _within_case_wrapper(wide_decimal_window_mean(type, kArg0, _FILTER_SQL + kOver)) +
           "{% else %}" + call + "{% endif %}";
  }
  // The counted MIN and MAX are the first values of an ordered array, which BigQuery cannot take
  // over a window (no ORDER BY or LIMIT inside an analytic call, no UNNEST of one).
  if (bigquery && in(function, {"WF_MIN", "WF_MAX"}))
    return "{% if p('expressions')|length > 1 %}" +
           bigquery_refusal(sql_name(function), "with a count over a window") +
           (function == "WF_MIN"
                ? "{% elif gto(gie(p('expressions'))[0]).is_xxxfloat() %}" + bigquery_float_min()
                : std::string()) +
           "{% else %}" + call + "{% endif %}";
  // Trino's average of a DECIMAL keeps the values' scale, the serving back end's four decimals
  // more: the mean rounded before the DOUBLE it is read as. The exact sum divided by the count is
  // the mean as a DOUBLE, NULL where the frame holds no value (whose sum is NULL).
  if ((language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION) &&
      function == "WF_AVG") {
    // A sum of wide DECIMALs can overflow though their mean exists: it is taken in the two parts
    // the grouped AVG takes.
    const std::string type = "gto(gie(p('expressions'))[0])";
    // Neither takes a FILTER clause on a window call: the condition is folded into the value.
    const std::string value = _datafusion_filtered_inner(kArg0);
    const auto written = [&](std::string mean) {
      return _within_case_wrapper(datafusion ? _duckdb_cast_wrapper(mean) : mean);
    };
    // Trino averages no dates or timestamps: their day numbers or milliseconds are averaged.
    const auto trino_instant_mean = [&](std::string_view number, std::string_view mean) {
      return aggregate::bigquery_form(mean, "AVG(" + aggregate::bigquery_form(number, value) + ")" +
                                                over);
    };
    const std::string wide = type + ".is_decimal() and (" + type + ".width or 18) > 18";
    return "{% if " + wide + " %}" + written(wide_decimal_window_mean(type, value, over)) +
           "{% elif " + type + ".is_decimal() %}" +
           written("CAST(SUM(" + value + ")" + over + " AS DOUBLE) / COUNT(" + value + ")" + over) +
           (datafusion ? std::string()
                       : "{% elif " + type + ".is_date() %}" +
                             written(trino_instant_mean(aggregate::kTrinoDayNumber,
                                                        aggregate::kTrinoDayMean)) +
                             "{% elif " + type + ".is_timestamp() %}" +
                             written(trino_instant_mean(aggregate::kTrinoMillisNumber,
                                                        aggregate::kTrinoMillisMean))) +
           "{% else %}" + call + "{% endif %}";
  }
  // Trino's median is approximate: the exact one is read from the frame's sorted values, the
  // FILTER's rows left out as NULLs.
  if (language == LanguageEnum::TRINO && function == "WF_MEDIAN") {
    const std::string values =
        "ARRAY_AGG(CAST(" + _datafusion_filtered_inner(kArg0) + kMedianReadAs + ")" + kOver;
    return _within_case_wrapper(kMedianOfDecimals +
                                aggregate::nearest_double_text(aggregate::bigquery_form(
                                    aggregate::trino_exact_decimal_median(), values)) +
                                "{% else %}" +
                                aggregate::bigquery_form(aggregate::kTrinoExactMedian, values) +
                                "{% endif %}");
  }
  if (bigquery && function == "WF_AVG")
    return "{% if gto(gie(p('expressions'))[0]).is_xxxfloat() %}" + bigquery_float_avg() +
           "{% elif gto(gie(p('expressions'))[0]).is_decimal() %}" + bigquery_decimal_avg() +
           "{% elif gto(gie(p('expressions'))[0]).is_date() %}" +
           bigquery_instant_avg(aggregate::kBigQueryDayNumber, aggregate::kBigQueryDayMean) +
           "{% elif gto(gie(p('expressions'))[0]).is_timestamp() %}" +
           bigquery_instant_avg(aggregate::kBigQueryMicrosNumber, aggregate::kBigQueryMicrosMean) +
           "{% else %}" + call + "{% endif %}";
  // BigQuery's ANY_VALUE may take a NULL of the frame where it holds values: the first value of the
  // frame that is there, as DuckDB takes it.
  if (bigquery && function == "WF_ANY_VALUE")
    return bigquery_first_value_there();
  // BigQuery's sum of integers stops on its own overflow.
  if (bigquery && function == "WF_SUM")
    return "{% if gto(gie(p('expressions'))[0]).is_double() %}" + bigquery_float_sum() +
           "{% else %}" + call + "{% endif %}";
  // A FILTER that admits no row of the window leaves COUNT_IF unknown, as DuckDB answers, and so
  // does a frame that no row enters; BigQuery counts 0 there: the rows' flags are summed.
  if (bigquery && function == "WF_COUNT_IF")
    return kFilterTest + "CASE WHEN COUNT(IF({{ jterm(p('where')) }}, 1, NULL))" + kOver +
           " = 0 THEN NULL ELSE " + call + " END{% else %}" +
           _within_case_wrapper("SUM(IF(" + kArgsOne + ", 1, 0))" + over) + "{% endif %}";
  // Trino's COUNT_IF counts 0 there: the admitted rows' flags are summed, as the syntax tree
  // writes it.
  if (language == LanguageEnum::TRINO && function == "WF_COUNT_IF")
    return kFilterTest +
           _within_case_wrapper("SUM(IF({{ jterm(p('where')) }}, IF(" + kArgsOne +
                                ", 1, 0), NULL))" + over) +
           "{% else %}" + _within_case_wrapper("SUM(IF(" + kArgsOne + ", 1, 0))" + over) +
           "{% endif %}";
  return call;
}

std::vector<datamodel::FunctionTemplate>
generate_window_function_templates(std::string_view function) {
  const std::string duckdb = generate_window_function_template(function, LanguageEnum::DUCKDB);
  std::string bigquery = generate_window_function_template(function, LanguageEnum::BIGQUERY);
  if (in(function, {"WF_COUNT", "WF_ARRAY_AGG"}))
    bigquery = bigquery_no_ordered_distinct(sql_name(function), bigquery);
  // A function BigQuery takes without its frame is not measured over one.
  if (!_window_frameless_on_bigquery(window_keyword(function)))
    bigquery = bigquery_frame_guard(sql_name(function), bigquery);
  return {
      {LanguageEnum::TRINO, generate_window_function_template(function, LanguageEnum::TRINO)},
      {LanguageEnum::DUCKDB, _duckdb_cast_wrapper(duckdb)},
      {LanguageEnum::BIGQUERY, bigquery},
      {LanguageEnum::DATAFUSION,
       generate_window_function_template(function, LanguageEnum::DATAFUSION)},
  };
}

std::vector<datamodel::FunctionTemplate>
generate_window_function_templates_duck_only(std::string_view function) {
  return {{LanguageEnum::DUCKDB, _duckdb_cast_wrapper(generate_window_function_template(
                                     function, LanguageEnum::DUCKDB))}};
}

std::string generate_regr_window_templates_bigquery(std::string_view function) {
  // A FILTER keeps the rows that fail it out of every aggregate of the formula (their values
  // become NULL); a WITHIN partitions by its condition and is NULL where it does not hold.
  // A value whose partner is NULL counts as NULL, so that every aggregate of the formula leaves
  // out the pairs the regression aggregates leave out.
  const std::string y =
      _datafusion_filtered_inner("IF(" + kArg1 + " IS NULL, NULL, " + kArg0 + ")");
  const std::string x =
      _datafusion_filtered_inner("IF(" + kArg0 + " IS NULL, NULL, " + kArg1 + ")");
  const std::string pair = y + ", " + x;
  std::string formula;
  if (function == "WF_REGR_SLOPE")
    formula = "COVAR_POP(" + pair + ")" + kOver + " / NULLIF(VAR_POP(" + x + ")" + kOver + ", 0)";
  else if (function == "WF_REGR_INTERCEPT")
    formula = "AVG(" + y + ")" + kOver + " - (COVAR_POP(" + pair + ")" + kOver +
              " / NULLIF(VAR_POP(" + x + ")" + kOver + ", 0)) * AVG(" + x + ")" + kOver;
  else if (function == "WF_REGR_R2")
    // R² as DuckDB gives it: NULL for a constant x, 1 for a constant y over a varying x.
    formula = "CASE WHEN VAR_POP(" + x + ")" + kOver + " = 0 THEN NULL WHEN VAR_POP(" + y + ")" +
              kOver + " = 0 THEN 1 ELSE POWER(CORR(" + pair + ")" + kOver + ", 2) END";
  else
    throw shared::ApplicationException("WINDOW-REGRESSION-FUNCTION-UNKNOWN",
                                       "Unknown regression window function: " +
                                           std::string(function));
  return bigquery_frame_guard(sql_name(function), _within_case_wrapper(formula));
}

} // namespace tarnvale::translator::functions::sql::window
