// The kind table: parents, argument order and SQL function names of every node kind.
#include "sqltree/kinds.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sqltree {
namespace {

// One row per kind. `args`: names in order, "!" marks a required argument, a final "+" marks an
// argument list whose last entry collects the remaining positional arguments. `names`: SQL
// function names (comma-separated), nullptr derives one from the kind name for functions.
struct Row {
  const char* name;
  const char* parents;
  const char* args;
  const char* names;
};

constexpr Row kRows[] = {
    // abstract kinds
    {"Expression", "", "", ""},
    {"Condition", "Expression", "", ""},
    {"Predicate", "Condition", "", ""},
    {"Binary", "Condition", "this! expression!", ""},
    {"Unary", "Condition", "this!", ""},
    {"Connector", "Binary", "this! expression!", ""},
    {"Func", "Condition", "", ""},
    {"AggFunc", "Func", "", ""},
    {"Query", "Expression", "", ""},
    {"SetOperation", "Query", "", ""},
    {"DerivedTable", "Expression", "", ""},
    {"TimeUnit", "Expression", "", ""},
    // atoms
    {"Literal", "Condition", "this! is_string!", ""},
    {"Identifier", "Expression", "this! quoted global temporary", ""},
    {"Column", "Condition", "this! table db catalog", ""},
    {"Star", "Expression", "except replace rename", ""},
    {"Null", "Condition", "", ""},
    {"Boolean", "Condition", "this", ""},
    {"Var", "Expression", "this!", ""},
    {"Placeholder", "Condition", "this kind", ""},
    {"Parameter", "Condition", "this! expression", ""},
    {"HexString", "Condition", "this! is_integer", ""},
    {"ByteString", "Condition", "this!", ""}, // a bytes literal: `this` holds the bytes
    {"Dot", "Binary", "this! expression!", ""},
    {"Bracket", "Condition",
     "this! expressions! offset safe returns_list_for_maps row_element bare", ""},
    {"Paren", "Unary", "this!", ""},
    {"Tuple", "Expression", "expressions", ""},
    {"Alias", "Expression", "this! alias", ""},
    {"PropertyEQ", "Binary", "this! expression!", ""},
    {"Kwarg", "Binary", "this! expression!", ""},
    {"Distinct", "Expression", "expressions on", ""},
    {"Escape", "Binary", "this! expression!", ""},
    {"Slice", "Expression", "this expression step offset", ""},
    {"Lambda", "Expression", "this! expressions! colon", ""},
    {"Interval", "TimeUnit", "this unit", ""},
    {"IntervalSpan", "DataType", "this! expression!", ""},
    {"DataType", "Expression", "this! expressions nested values prefix kind nullable", ""},
    {"DataTypeParam", "Expression", "this! expression", ""},
    {"ColumnDef", "Expression", "this! kind constraints exists position", ""},
    {"Schema", "Expression", "this expressions", ""},
    {"Collate", "Binary", "this! expression!", ""},
    {"Array", "Func", "expressions +", "ARRAY"},
    {"Struct", "Func", "expressions +", "STRUCT"},
    {"Anonymous", "Func", "this! expressions builtin_of +", ""},
    // operators
    {"And", "Connector,Func", "this! expression!", ""},
    {"Or", "Connector,Func", "this! expression!", ""},
    {"Xor", "Connector,Func", "this expression expressions", ""},
    {"Not", "Unary", "this!", ""},
    {"Neg", "Unary", "this!", ""},
    {"BitwiseNot", "Unary", "this!", ""},
    // widens: a DECIMAL result keeps every digit up to 38, as the reading dialect computes it
    {"Add", "Binary", "this! expression! widens", ""},
    {"Sub", "Binary", "this! expression! widens", ""},
    {"Mul", "Binary", "this! expression! widens", ""},
    {"Div", "Binary", "this! expression! typed safe", ""},
    {"IntDiv", "Binary", "this! expression!", ""},
    // stops_at_zero: a zero divisor stops the query, as the reading dialect has it; call: read
    // from MOD(a, b), which the reading dialect writes again as such
    {"Mod", "Binary", "this! expression! stops_at_zero call", ""},
    {"DPipe", "Binary", "this! expression! safe", ""},
    {"BitwiseAnd", "Binary", "this! expression!", ""},
    {"BitwiseOr", "Binary", "this! expression!", ""},
    {"BitwiseXor", "Binary", "this! expression!", ""},
    {"BitwiseLeftShift", "Binary", "this! expression!", ""},
    {"BitwiseRightShift", "Binary", "this! expression!", ""},
    {"EQ", "Binary,Predicate", "this! expression!", ""},
    {"NEQ", "Binary,Predicate", "this! expression!", ""},
    {"GT", "Binary,Predicate", "this! expression!", ""},
    {"GTE", "Binary,Predicate", "this! expression!", ""},
    {"LT", "Binary,Predicate", "this! expression!", ""},
    {"LTE", "Binary,Predicate", "this! expression!", ""},
    {"NullSafeEQ", "Binary,Predicate", "this! expression!", ""},
    {"NullSafeNEQ", "Binary,Predicate", "this! expression!", ""},
    {"Is", "Binary,Predicate", "this! expression!", ""},
    {"Like", "Binary,Predicate", "this! expression!", ""},
    {"ILike", "Binary,Predicate", "this! expression!", ""},
    {"Glob", "Binary,Predicate", "this! expression!", ""},
    {"SimilarTo", "Binary,Predicate", "this! expression!", ""},
    {"RegexpLike", "Binary,Func", "this! expression! flag anchors_anywhere", "REGEXP_LIKE"},
    {"RegexpILike", "Binary,Func", "this! expression! flag", "REGEXP_ILIKE"},
    {"In", "Predicate", "this! expressions query unnest field is_global", ""},
    {"Between", "Predicate", "this! low! high! symmetric", ""},
    {"Exists", "Func", "this! expression", "EXISTS"},
    {"Any", "Predicate", "this!", ""},
    {"All", "Predicate", "this!", ""},
    {"Overlaps", "Binary", "this! expression!", ""},
    // conditionals and casts
    {"Case", "Func", "this ifs! default", ""},
    {"If", "Func", "this! true! false", "IF,IIF"},
    {"Coalesce", "Func", "this! expressions + is_nvl is_null", "COALESCE,IFNULL,NVL"},
    {"Nullif", "Func", "this! expression!", "NULLIF"},
    // ignore_nulls: NULL arguments are passed over (only all NULL gives NULL); false: any NULL
    // argument gives NULL; absent: what the dialect's own call does.
    {"Greatest", "Func", "this! expressions + ignore_nulls", "GREATEST"},
    {"Least", "Func", "this! expressions + ignore_nulls", "LEAST"},
    {"Cast", "Func",
     "this! to! format safe action default text_bytes by_position digits_only sql_datetime_text",
     "CAST"},
    {"TryCast", "Cast",
     "this! to! format safe action default requires_string digits_only sql_datetime_text",
     "TRY_CAST"},
    {"Try", "Func", "this!", "TRY"},
    {"AtTimeZone", "Expression", "this! zone!", ""},
    {"Decode", "Func", "this! charset! replace", "DECODE"},
    // math
    {"Abs", "Func", "this!", nullptr},
    {"Ceil", "Func", "this! decimals to", "CEIL,CEILING"},
    {"Floor", "Func", "this! decimals to", nullptr},
    {"Round", "Func", "this! decimals truncate overflow_stops", nullptr},
    {"Trunc", "Func", "this! decimals", "TRUNC,TRUNCATE"},
    {"Sqrt", "Func", "this! ieee", nullptr},
    {"Cbrt", "Func", "this!", nullptr},
    {"Exp", "Func", "this!", nullptr},
    {"Ln", "Func", "this! ieee", nullptr},
    {"Log", "Func", "this! expression ieee", nullptr},
    {"Pow", "Binary,Func", "this! expression!", "POWER,POW"},
    {"Sign", "Func", "this!", "SIGN,SIGNUM"},
    {"Sin", "Func", "this!", nullptr},
    {"Cos", "Func", "this!", nullptr},
    {"Tan", "Func", "this!", nullptr},
    {"Sinh", "Func", "this!", nullptr},
    {"Cosh", "Func", "this!", nullptr},
    {"Tanh", "Func", "this!", nullptr},
    {"Asin", "Func", "this! ieee", nullptr},
    {"Acos", "Func", "this! ieee", nullptr},
    {"Atan", "Func", "this! expression", nullptr},
    {"Atan2", "Func", "this! expression!", nullptr},
    {"Cot", "Func", "this!", nullptr},
    {"Degrees", "Func", "this!", nullptr},
    {"Radians", "Func", "this!", nullptr},
    {"Pi", "Func", "", nullptr},
    {"IsNan", "Func", "this!", "IS_NAN,ISNAN"},
    {"IsInf", "Func", "this!", "IS_INF,ISINF"},
    // WIDTH_BUCKET(x, low, high, n), or WIDTH_BUCKET(x, threshold) over an array of lower bounds.
    {"WidthBucket", "Func", "this! min_value max_value num_buckets threshold", nullptr},
    {"Factorial", "Func", "this!", nullptr},
    {"Rand", "Func", "this lower upper", "RAND,RANDOM"},
    {"SafeDivide", "Func", "this! expression!", nullptr},
    // strings
    {"Concat", "Func", "expressions! + safe coalesce", "CONCAT"},
    {"ConcatWs", "Concat", "expressions! + safe coalesce", "CONCAT_WS"},
    {"Length", "Func", "this! binary encoding", "LENGTH,LEN,CHAR_LENGTH,CHARACTER_LENGTH"},
    {"Lower", "Func", "this!", "LOWER,LCASE"},
    {"Upper", "Func", "this!", "UPPER,UCASE"},
    {"Initcap", "Func", "this! expression", nullptr},
    {"Trim", "Func", "this! expression position collation", nullptr},
    {"Pad", "Func", "this! expression! fill_pattern is_left! checked", "LPAD,RPAD"},
    {"Left", "Func", "this! expression!", nullptr},
    {"Right", "Func", "this! expression!", nullptr},
    // start_rule: the substring_start_rule of the dialect the call was read in
    {"Substring", "Func", "this! start length start_rule", "SUBSTRING,SUBSTR"},
    {"StrPosition", "Func", "this! substr! position occurrence", nullptr},
    {"Replace", "Func", "this! expression! replacement", nullptr},
    {"Repeat", "Func", "this! times!", nullptr},
    {"Reverse", "Func", "this! code_points", nullptr},
    {"Split", "Func", "this! expression! limit", nullptr},
    // null_beyond: a part past the last is NULL (else ''), as the reading dialect has it
    {"SplitPart", "Func", "this! delimiter! part_index! null_beyond", nullptr},
    {"StartsWith", "Func", "this! expression!", "STARTS_WITH,STARTSWITH"},
    {"EndsWith", "Func", "this! expression!", "ENDS_WITH,ENDSWITH"},
    {"Ascii", "Func", "this!", nullptr},
    {"Chr", "Func", "expressions! + charset", "CHR,CHAR"},
    {"Hex", "Func", "this!", nullptr},
    {"Unhex", "Func", "this! expression", nullptr},
    // binary: the digest as bytes (bigquery), else as lower-case hex text
    {"MD5", "Func", "this! binary", "MD5"},
    {"SHA", "Func", "this! binary", "SHA,SHA1"},
    {"SHA2", "Func", "this! length binary", "SHA2"},
    {"Soundex", "Func", "this!", nullptr},
    {"Levenshtein", "Func", "this! expression ins_cost del_cost sub_cost max_dist code_points",
     nullptr},
    // group: the capturing group given back (none: the whole match); first_group: the pattern's
    // only group if it has one (a pattern known only when the query runs); empty_if_none: ''
    // rather than NULL where nothing matches.
    {"RegexpExtract", "Func",
     "this! expression! position occurrence parameters group first_group empty_if_none", nullptr},
    // every_match: an empty match found after a skip is listed once, as trino lists it.
    {"RegexpExtractAll", "Func",
     "this! expression! position occurrence parameters group first_group every_match", nullptr},
    // Replaces every match unless single_replace (the first match only).
    // java_replacement: the replacement names a group by $ and escapes by a backslash (trino's).
    {"RegexpReplace", "Func",
     "this! expression! replacement position occurrence modifiers single_replace java_replacement",
     nullptr},
    {"RegexpSplit", "Func", "this! expression! limit null_pattern_null", nullptr},
    // style: the format_style of the dialect the call was read in
    {"Format", "Func", "this! expressions + style", nullptr},
    {"FromBase", "Func", "this! expression!", nullptr},
    {"ToBase", "Func", "this! expression!", nullptr},
    {"ToChar", "Func", "this! format nlsparam", nullptr},
    {"Typeof", "Func", "this!", nullptr},
    {"Uuid", "Func", "this name", "UUID,GEN_RANDOM_UUID"},
    {"Translate", "Func", "this! from! to!", nullptr},
    // normalized: bigquery's CONTAINS_SUBSTR, a search without regard to case
    {"Contains", "Func", "this! expression! normalized", nullptr},
    {"ToBase64", "Func", "this!", "TO_BASE64"},
    {"FromBase64", "Func", "this!", "FROM_BASE64"},
    {"Encode", "Func", "this! charset!", nullptr},
    // dates and times
    {"CurrentDate", "Func", "this", nullptr},
    {"CurrentTimestamp", "Func", "this sysdate", nullptr},
    {"CurrentTime", "Func", "this", nullptr},
    // wall_clock: bigquery's DATETIME_ADD / DATETIME_SUB, of DATETIME values
    {"DateAdd", "Func", "this! expression! unit wall_clock", nullptr},
    // A count of units added, the unit's name a value of the query (a text the query reads, so
    // known only when it runs): no SQL name of its own, it is read from dialects whose DATE_ADD
    // takes one.
    {"DateAddOfNamedUnit", "Func", "unit! expression! this!", ""},
    {"DateSub", "Func", "this! expression! unit wall_clock", nullptr},
    // wall_clock: bigquery's DATETIME_DIFF / DATETIME_TRUNC, of DATETIME values
    {"DateDiff", "Func", "this! expression! unit zone wall_clock", "DATEDIFF,DATE_DIFF"},
    {"DateTrunc", "Func", "unit! this! zone wall_clock keeps_type", nullptr},
    // time_of_day: bigquery's TIME_ADD / TIME_SUB / TIME_DIFF, of TIME values
    {"TimestampAdd", "Func", "this! expression! unit time_of_day", nullptr},
    {"TimestampSub", "Func", "this! expression! unit time_of_day", nullptr},
    {"TimestampDiff", "Func", "this! expression! unit time_of_day", nullptr},
    {"TimestampTrunc", "Func", "this! unit! zone", nullptr},
    // bigquery's TIME_TRUNC: a time of day cut to a unit of the day
    {"TimeTrunc", "Func", "this! unit!", nullptr},
    {"DateFromParts", "Func", "year! month! day!", "DATE_FROM_PARTS,DATEFROMPARTS"},
    {"TimeFromParts", "Func", "hour! min! sec!", "TIME_FROM_PARTS"},
    {"TimestampFromParts", "Func", "year! month! day! hour! min! sec!", "TIMESTAMP_FROM_PARTS"},
    {"Datetime", "Func", "this! expression", nullptr},
    {"Timestamp", "Func", "this zone with_tz", nullptr},
    {"Date", "Func", "this zone expressions +", nullptr},
    {"Extract", "Func", "this! expression!", nullptr},
    // A literal format is held in strftime notation (%Y-%m-%d); another one keeps the notation of
    // the dialect it was read in, named by `notation`. StrToTime with a target_type of
    // TIMESTAMPTZ reads an instant (in `zone`, UTC without one), else a wall-clock time.
    // epoch_year: a value without a year is of 1970 (bigquery, trino), not of 1900 (strptime);
    // target_type TIME: the time of day of the value (bigquery's PARSE_TIME).
    {"StrToTime", "Func", "this! format! zone safe target_type notation epoch_year", nullptr},
    {"StrToDate", "Func", "this! format safe notation epoch_year", nullptr},
    {"TimeToStr", "Func", "this! format! culture zone notation", nullptr},
    {"TimeToUnix", "Func", "this!", nullptr},
    {"UnixToTime", "Func", "this! scale zone hours minutes format", nullptr},
    {"UnixSeconds", "Func", "this!", nullptr},
    {"UnixMicros", "Func", "this!", nullptr},
    {"UnixMillis", "Func", "this!", nullptr},
    {"ParseDatetime", "Func", "this! format zone", nullptr},
    {"FromISO8601Timestamp", "Func", "this!", "FROM_ISO8601_TIMESTAMP"},
    {"MakeInterval", "Func", "year month day hour minute second", nullptr},
    {"LastDay", "Func", "this! unit", "LAST_DAY,LAST_DAY_OF_MONTH"},
    {"DayOfWeek", "Func", "this!", "DAY_OF_WEEK,DAYOFWEEK"},
    {"DayOfMonth", "Func", "this!", "DAY_OF_MONTH,DAYOFMONTH"},
    {"DayOfYear", "Func", "this!", "DAY_OF_YEAR,DAYOFYEAR"},
    {"WeekOfYear", "Func", "this!", "WEEK_OF_YEAR,WEEKOFYEAR"},
    {"Year", "Func", "this!", nullptr},
    {"Month", "Func", "this!", nullptr},
    {"Day", "Func", "this!", nullptr},
    {"Quarter", "Func", "this!", nullptr},
    {"GenerateDateArray", "Func", "start! end! step", nullptr},
    // arrays, maps and structs
    {"ArraySize", "Func", "this! expression", "ARRAY_SIZE,ARRAY_LENGTH"},
    {"ArrayContains", "Binary,Func", "this! expression! ensure_variant",
     "ARRAY_CONTAINS,ARRAY_HAS"},
    // zero_if_missing: a value not in the array is at 0 (else NULL), as the reading dialect has it
    // element_tested: a NULL element has been answered before the search
    {"ArrayPosition", "Binary,Func", "this! expression! zero_if_missing element_tested", nullptr},
    {"ArraySlice", "Func", "this! start end step last_kept", nullptr},
    {"ArrayConcat", "Func", "this! expressions +", "ARRAY_CONCAT,ARRAY_CAT"},
    {"ArrayToString", "Func", "this! expression! null text_if_empty", "ARRAY_TO_STRING,ARRAY_JOIN"},
    {"ArrayFilter", "Func", "this! expression!", "FILTER,ARRAY_FILTER"},
    {"Transform", "Func", "this! expression!", nullptr},
    {"Reduce", "Func", "this! initial! merge! finish", nullptr},
    {"ArrayAny", "Func", "this! expression!", nullptr},
    {"ArrayAll", "Func", "this! expression!", nullptr},
    {"ArraySum", "Func", "this! expression", nullptr},
    {"ArrayMin", "Func", "this!", nullptr},
    {"ArrayMax", "Func", "this!", nullptr},
    {"ArrayDistinct", "Func", "this!", nullptr},
    {"ArrayIntersect", "Func", "expressions +", "ARRAY_INTERSECT,ARRAY_INTERSECTION"},
    {"ArrayExcept", "Func", "this! expression!", nullptr},
    {"ArrayUnion", "Func", "this! expression!", nullptr},
    {"SortArray", "Func", "this! asc nulls_first", nullptr},
    {"Flatten", "Func", "this!", nullptr},
    // months_from_start: each element is the start plus a whole number of steps, not the last
    // element plus one step (a step of months from the 31st keeps the 31st where a month has it)
    {"GenerateSeries", "Func", "start! end! step is_end_exclusive months_from_start", nullptr},
    // offset: the position column (true, or its name); ordinality: positions count from 1 (WITH
    // ORDINALITY), else from 0 (WITH OFFSET). fields: its rows are the fields of its struct
    // elements, one column each (bigquery's UNNEST of evident structs without an alias).
    {"Unnest", "Func", "expressions! alias offset ordinality explode_array fields", nullptr},
    {"Explode", "Func", "this! expressions +", nullptr},
    {"Comprehension", "Expression", "this! expression! iterator! condition", ""},
    {"Map", "Func", "keys values", nullptr},
    {"VarMap", "Func", "keys! values!", "MAP"},
    {"MapKeys", "Func", "this!", nullptr},
    {"MapValues", "Func", "this!", nullptr},
    {"StructExtract", "Func", "this! expression!", nullptr},
    {"ArrayFirst", "Func", "this!", nullptr},
    {"ArrayLast", "Func", "this!", nullptr},
    {"ArrayReverse", "Func", "this!", nullptr},
    {"ArrayOverlaps", "Binary,Func", "this! expression!", nullptr},
    {"DotProduct", "Func", "this! expression!", nullptr},
    {"EuclideanDistance", "Func", "this! expression!", nullptr},
    {"CosineDistance", "Func", "this! expression!", nullptr},
    // JSON
    {"JSON", "Expression", "this with unique", ""},
    {"ParseJSON", "Func", "this! expression safe value_casts", "PARSE_JSON,JSON_PARSE"},
    {"JSONExtract", "Binary,Func", "this! expression! only_json_types expressions", "JSON_EXTRACT"},
    // scalar_only: NULL for an object or array (bigquery's JSON_VALUE), else their JSON text
    {"JSONExtractScalar", "Binary,Func",
     "this! expression! only_json_types expressions scalar_only", "JSON_EXTRACT_SCALAR"},
    {"JSONExtractArray", "Func", "this! expression", "JSON_EXTRACT_ARRAY"},
    {"JSONFormat", "Func", "this options is_json", "JSON_FORMAT"},
    {"JSONKeys", "Func", "this! expression", "JSON_KEYS"},
    {"JSONType", "Func", "this! expression", "JSON_TYPE"},
    {"JSONArray", "Func", "expressions +", "JSON_ARRAY"},
    {"JSONObject", "Func", "expressions +", "JSON_OBJECT"},
    {"JSONArrayLength", "Func", "this! expression arrays_only", "JSON_ARRAY_LENGTH"},
    // aggregates
    {"Count", "AggFunc", "this expressions + big_int", "COUNT"},
    {"CountIf", "AggFunc", "this! zero_if_none", "COUNT_IF,COUNTIF"},
    {"Sum", "AggFunc", "this!", nullptr},
    {"Avg", "AggFunc", "this!", nullptr},
    {"Min", "AggFunc", "this! expressions +", nullptr},
    {"Max", "AggFunc", "this! expressions +", nullptr},
    {"Median", "AggFunc", "this!", nullptr},
    {"Variance", "AggFunc", "this!", "VARIANCE,VARIANCE_SAMP,VAR_SAMP"},
    {"VariancePop", "AggFunc", "this!", "VARIANCE_POP,VAR_POP"},
    {"Stddev", "AggFunc", "this!", "STDDEV,STDEV"},
    {"StddevPop", "AggFunc", "this!", nullptr},
    {"StddevSamp", "AggFunc", "this!", nullptr},
    {"CovarPop", "AggFunc", "this! expression!", nullptr},
    {"CovarSamp", "AggFunc", "this! expression!", nullptr},
    {"Corr", "AggFunc", "this! expression! finite", nullptr},
    {"RegrSlope", "AggFunc", "this! expression! finite", nullptr},
    {"RegrIntercept", "AggFunc", "this! expression!", nullptr},
    {"RegrR2", "AggFunc", "this! expression!", "REGR_R2"},
    {"ApproxDistinct", "AggFunc", "this! accuracy", "APPROX_DISTINCT,APPROX_COUNT_DISTINCT"},
    {"ApproxQuantile", "Quantile", "this! quantile! accuracy weight", nullptr},
    {"ApproxQuantiles", "AggFunc", "this! expression", nullptr},
    {"Quantile", "AggFunc", "this! quantile!", nullptr},
    {"PercentileCont", "AggFunc", "this! expression", nullptr},
    {"PercentileDisc", "AggFunc", "this! expression", nullptr},
    // limit: at most this many values (LIMIT n inside the call)
    {"ArrayAgg", "AggFunc", "this! nulls_excluded limit", nullptr},
    {"ArrayConcatAgg", "AggFunc", "this! limit", nullptr},
    {"GroupConcat", "AggFunc", "this! separator on_overflow limit", nullptr},
    {"StringAgg", "AggFunc", "this! separator", nullptr},
    {"ArgMax", "AggFunc", "this! expression! count any_value keep_null_values",
     "ARG_MAX,ARGMAX,MAX_BY"},
    {"ArgMin", "AggFunc", "this! expression! count any_value keep_null_values",
     "ARG_MIN,ARGMIN,MIN_BY"},
    {"AnyValue", "AggFunc", "this!", nullptr},
    {"LogicalAnd", "AggFunc", "this!", "BOOL_AND,BOOLAND_AGG,LOGICAL_AND"},
    {"LogicalOr", "AggFunc", "this!", "BOOL_OR,BOOLOR_AGG,LOGICAL_OR"},
    {"BitwiseAndAgg", "AggFunc", "this!", "BIT_AND"},
    {"BitwiseOrAgg", "AggFunc", "this!", "BIT_OR"},
    {"BitwiseXorAgg", "AggFunc", "this!", "BIT_XOR"},
    {"Product", "AggFunc", "this!", nullptr},
    // window functions and modifiers
    {"FirstValue", "AggFunc", "this!", nullptr},
    {"LastValue", "AggFunc", "this!", nullptr},
    {"NthValue", "AggFunc", "this! offset!", nullptr},
    {"Lag", "AggFunc", "this! offset default", nullptr},
    {"Lead", "AggFunc", "this! offset default", nullptr},
    {"RowNumber", "Func", "this", nullptr},
    {"Rank", "AggFunc", "expressions +", nullptr},
    {"DenseRank", "AggFunc", "expressions +", nullptr},
    {"PercentRank", "AggFunc", "expressions +", nullptr},
    {"CumeDist", "AggFunc", "expressions +", nullptr},
    {"Ntile", "AggFunc", "this", nullptr},
    {"Window", "Condition", "this! partition_by order spec alias over first", ""},
    {"WindowSpec", "Expression", "kind start start_side end end_side exclude", ""},
    {"Filter", "Expression", "this! expression!", ""},
    {"IgnoreNulls", "Expression", "this!", ""},
    {"RespectNulls", "Expression", "this!", ""},
    {"WithinGroup", "Expression", "this! expression", ""},
    // query structure
    {"Select", "Query",
     "with_ kind expressions hint distinct into from_ joins laterals where group having qualify "
     "windows order limit offset",
     ""},
    {"Union", "SetOperation",
     "with_ this! expression! distinct by_name side kind on order limit "
     "offset corresponding strict",
     ""},
    {"Except", "SetOperation",
     "with_ this! expression! distinct by_name side kind on order limit "
     "offset corresponding strict",
     ""},
    {"Intersect", "SetOperation",
     "with_ this! expression! distinct by_name side kind on order limit offset corresponding "
     "strict",
     ""},
    {"Subquery", "DerivedTable,Query",
     "this! alias with_ joins laterals where group having qualify order limit offset", ""},
    {"Values", "DerivedTable", "expressions! alias", ""},
    {"From", "Expression", "this!", ""},
    {"Join", "Expression", "this! on side kind using method global hint", ""},
    {"Where", "Expression", "this!", ""},
    {"Group", "Expression", "expressions grouping_sets cube rollup totals all", ""},
    {"Having", "Expression", "this!", ""},
    {"Qualify", "Expression", "this!", ""},
    {"Order", "Expression", "this expressions! siblings", ""},
    {"Ordered", "Expression", "this! desc nulls_first with_fill", ""},
    {"Limit", "Expression", "this expression! offset expressions", ""},
    {"Offset", "Expression", "this expression! expressions", ""},
    {"With", "Expression", "expressions recursive search functions", ""},
    {"CTE", "DerivedTable", "this! alias! scalar materialized", ""},
    {"Table", "Expression", "this alias db catalog laterals joins pivots hints", ""},
    {"TableAlias", "Expression", "this columns", ""},
    {"Lateral", "Expression", "this! view outer alias cross_apply ordinality", ""},
    // PIVOT(aggregates FOR field IN (values)) of the source `this`; UNPIVOT(value FOR name IN
    // (columns)), keeping the rows of NULL values with include_nulls.
    // naming: whose rule names the new columns ("bigquery": alias_value, "duckdb": value_alias)
    {"Pivot", "Expression", "this! expressions! field! values! alias naming", ""},
    {"Unpivot", "Expression", "this! value! name! columns! include_nulls alias", ""},
    {"GroupingSets", "Expression", "expressions", ""},
    // statements
    {"Create", "Expression",
     "with_ this! kind! expression exists properties replace unique indexes", ""},
    {"Drop", "Expression", "this kind expressions exists temporary materialized cascade", ""},
    {"Insert", "Expression",
     "with_ this expression conflict returning overwrite exists where by_name", ""},
    {"Update", "Expression", "with_ this expressions from_ where returning order limit", ""},
    {"Delete", "Expression", "with_ this using where returning limit", ""},
    {"Command", "Expression", "this! expression", ""},
    // A construct of one dialect that others have no form for (JSON_QUERY's WITH ARRAY WRAPPER,
    // LISTAGG's ON OVERFLOW, a TABLE argument): its words and operands in order, printed only in
    // `dialect` and the dialects derived from it, and refused by the name `construct` elsewhere.
    // `comma` joins the items with commas instead of spaces, `joined` with nothing.
    {"DialectClause", "Expression", "expressions! dialect! construct! comma joined", ""},
    // An inline routine of a query (WITH FUNCTION name(params) RETURNS type ... body):
    // `expressions` the parameters (ColumnDefs), `characteristics` Vars, `body` the statement.
    {"Routine", "Expression", "this! expressions returns! characteristics body!", ""},
    // One statement of a routine body, `kind` its leading word (RETURN, SET, DECLARE, BEGIN, IF,
    // CASE, WHEN, ELSE, LOOP, WHILE, REPEAT, ITERATE, LEAVE); `statements` the statements it
    // holds, `branches` its WHEN / ELSEIF parts, `names` the variables a DECLARE declares.
    {"RoutineStatement", "Expression",
     "kind! label this expression names to statements branches default", ""},
};

constexpr std::string_view kAbstract[] = {"Expression", "Condition",    "Predicate",    "Binary",
                                          "Unary",      "Connector",    "Func",         "AggFunc",
                                          "Query",      "SetOperation", "DerivedTable", "TimeUnit"};

constexpr std::string_view kNames[] = {
#define SQLTREE_KIND_NAME(name) #name,
    SQLTREE_KIND_LIST(SQLTREE_KIND_NAME)
#undef SQLTREE_KIND_NAME
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ArrayAgg -> ARRAY_AGG, JSONExtract -> JSON_EXTRACT, RegrR2 -> REGR_R2.
std::string snake_upper(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool up = std::isupper(static_cast<unsigned char>(c));
    if (i > 0 && up) {
      char prev = name[i - 1];
      bool prev_lower = std::islower(static_cast<unsigned char>(prev)) ||
                        std::isdigit(static_cast<unsigned char>(prev));
      bool next_lower =
          i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (prev_lower || (std::isupper(static_cast<unsigned char>(prev)) && next_lower))
        out += '_';
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Calls `f` with each non-empty piece of `s` between separators, as views of `s` (the table's
// texts are literals, so the views live as long as the program).
template <typename F> void for_each_piece(std::string_view s, char sep, F&& f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != sep)
      continue;
    if (i > start)
      f(s.substr(start, i - start));
    start = i + 1;
  }
}

struct Table {
  std::vector<KindInfo> infos;
  // Keys view the kind names, which are literals.
  std::unordered_map<std::string_view, Kind> by_name;
  std::unordered_map<std::string, Kind> by_sql_name;
  std::vector<Kind> all;

  Table() {
    infos.resize(kKindCount);
    by_name.reserve(kKindCount + 1);
    all.reserve(kKindCount);
    for (std::size_t i = 0; i < kKindCount; ++i) {
      infos[i].kind = static_cast<Kind>(i);
      infos[i].name = kNames[i];
      infos[i].key = lower(kNames[i]);
      by_name.emplace(kNames[i], static_cast<Kind>(i));
      all.push_back(static_cast<Kind>(i));
    }
    by_name.emplace("Expr", Kind::Expression);
    std::vector<bool> seen(kKindCount, false);
    for (const Row& row : kRows) {
      auto it = by_name.find(row.name);
      if (it == by_name.end())
        throw std::logic_error(std::string("kind table: ") + row.name);
      KindInfo& info = infos[static_cast<std::size_t>(it->second)];
      seen[static_cast<std::size_t>(it->second)] = true;
      for_each_piece(row.parents, ',', [&](std::string_view p) {
        auto pit = by_name.find(p);
        if (pit == by_name.end())
          throw std::logic_error("kind table parent: " + std::string(p));
        info.parents.push_back(pit->second);
      });
      for_each_piece(row.args, ' ', [&](std::string_view a) {
        if (a == "+") {
          info.var_len_args = true;
          return;
        }
        bool req = a.back() == '!';
        // The argument names are literals of the table: the views live as long as the program.
        info.args.push_back({req ? a.substr(0, a.size() - 1) : a, req});
      });
      info.abstract =
          std::find(std::begin(kAbstract), std::end(kAbstract), info.name) != std::end(kAbstract);
      if (row.names == nullptr) {
        info.sql_names.push_back(snake_upper(info.name));
      } else {
        for_each_piece(row.names, ',', [&](std::string_view n) { info.sql_names.emplace_back(n); });
      }
    }
    for (std::size_t i = 0; i < kKindCount; ++i)
      if (!seen[i])
        throw std::logic_error("kind table misses " + std::string(kNames[i]));
    // Ancestors: parents are listed before children in the table, so one pass in order suffices
    // when every parent's set is complete; iterate until stable to be independent of order.
    for (auto& info : infos)
      info.ancestors.set(static_cast<std::size_t>(info.kind));
    for (bool changed = true; changed;) {
      changed = false;
      for (auto& info : infos) {
        auto before = info.ancestors;
        for (Kind p : info.parents)
          info.ancestors |= infos[static_cast<std::size_t>(p)].ancestors;
        if (before != info.ancestors)
          changed = true;
      }
    }
    // A kind has a few ancestors: their bits are set one by one.
    static_assert(sizeof(detail::KindAncestorBits::words) * 8 ==
                  decltype(KindInfo::ancestors){}.size());
    for (std::size_t i = 0; i < kKindCount; ++i) {
      const auto& ancestors = infos[i].ancestors;
      auto& words = detail::kind_ancestor_bits[i].words;
      for (std::size_t b = ancestors._Find_first(); b < ancestors.size();
           b = ancestors._Find_next(b))
        words[b / 64] |= std::uint64_t{1} << (b % 64);
    }
    detail::kind_ancestor_bits_ready.store(true, std::memory_order_release);
    by_sql_name.reserve(kKindCount);
    for (auto& info : infos) {
      if (!info.ancestors.test(static_cast<std::size_t>(Kind::Func)) || info.abstract)
        continue;
      for (const auto& n : info.sql_names)
        by_sql_name.emplace(n, info.kind);
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

} // namespace

const KindInfo& kind_info(Kind kind) {
  return table().infos[static_cast<std::size_t>(kind)];
}

std::string_view kind_name(Kind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<Kind> kind_from_name(std::string_view name) {
  const auto& t = table();
  auto it = t.by_name.find(name);
  if (it == t.by_name.end())
    return std::nullopt;
  return it->second;
}

std::optional<Kind> kind_from_sql_name(std::string_view name) {
  const auto& t = table();
  auto it = t.by_sql_name.find(upper(name));
  if (it == t.by_sql_name.end())
    return std::nullopt;
  return it->second;
}

namespace detail {
KindAncestorBits kind_ancestor_bits[kKindCount] = {};
std::atomic<bool> kind_ancestor_bits_ready{false};

bool kind_is_from_table(Kind kind, Kind family) {
  return table().infos[static_cast<std::size_t>(kind)].ancestors.test(
      static_cast<std::size_t>(family));
}
} // namespace detail

const std::vector<Kind>& all_kinds() {
  return table().all;
}

} // namespace sqltree
