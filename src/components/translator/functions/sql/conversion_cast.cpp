// The syntax-tree builders of the casts: the shared core, the row and array-of-rows casts, the
// DataFusion row rebuild and the dialect text forms of intervals, timestamps and non-finite
// floats.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "components/registry/features.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/conversion.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/sql_identifier_canary.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql::conversion {

namespace dm = tarnvale::datamodel;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;

namespace {

// The type of the feature being defined: the cast's target.
dm::TypePtr target_type_of(const SqlgBuild& b) {
  return registry::get_feature_type(b.identifier, *b.ctx->local_features);
}

// A field name as the SQL of the language spells it.
std::string spelled_field(std::string_view name, LanguageEnum language) {
  if (language == LanguageEnum::DUCKDB)
    return shared::duckdb_row_type_field_name(name);
  return value::str_lower(name);
}

bool is_data_type(const SqlglotNode& n, std::string_view name) {
  return n && n->kind() == Kind::DataType && sqltree::data_type_name(*n) == name;
}

SqlglotNode case_when(const SqlglotNode& condition, const SqlglotNode& then,
                      const SqlglotNode& otherwise) {
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", condition}, {"true", then}})}},
       {"default", otherwise}});
}

// The pattern a text cast to `target` on DuckDB passes through, none where the cast takes any
// text as DuckDB reads it.
std::string_view duckdb_text_pattern(const dm::Type& target) {
  if (target.is_xxxint())
    return kIntegerTextPattern;
  if (target.is_decimal())
    return kDecimalTextPattern;
  if (target.is_xxxfloat())
    return kFloatTextPattern;
  if (target.is_date())
    return kDateTextPattern;
  if (const auto* scalar = dynamic_cast<const dm::ScalarType*>(&target);
      scalar && target.is_timestamp() && !scalar->with_time_zone.value_or(false))
    return kTimestampTextPattern;
  return {};
}

// The text `text` filtered by `pattern` for DuckDB's cast to `target`: for TRY_CAST its group 1,
// empty where it does not match; for CAST the same or a stop quoting the text. The text is
// written as it stands: a name (a list's element) or a column where a formula computes it (the
// cast declares it).
SqlglotNode duckdb_filtered_text(const SqlgBuild& b, const SqlglotNode& text,
                                 std::string_view pattern, const dm::Type& target, bool safe) {
  if (safe)
    return sqltree::anonymous("regexp_extract",
                              {text, sqltree::literal_string(pattern), sqltree::literal_number(1)});
  const std::string form = _duckdb_checked_text_sql("_TV_P1", pattern);
  const SqlglotNode tree =
      _sqlg_form_nodes(form, "duckdb", "DUCKDB-FORM-PARSE",
                       "A DuckDB form of the catalogue does not parse.", {text});
  return _sqlg_replace_column(tree, "_TV_STOP",
                              b.stop_text("' to " + target.serialize(LanguageEnum::DUCKDB)));
}

// The same on Trino, whose regexp_extract is NULL where the text does not match: TRY_CAST takes
// that NULL, CAST stops with a message quoting the text.
SqlglotNode trino_filtered_text(const SqlgBuild& b, const SqlglotNode& text,
                                std::string_view pattern, const dm::Type& target, bool safe) {
  if (safe)
    return sqltree::anonymous("regexp_extract",
                              {text, sqltree::literal_string(pattern), sqltree::literal_number(1)});
  const SqlglotNode tree =
      _sqlg_form_nodes(_trino_checked_text_sql(pattern), "trino", "TRINO-FORM-PARSE",
                       "A Trino form of the catalogue does not parse.", {text});
  return _sqlg_replace_column(tree, "_TV_STOP",
                              b.stop_text("' to " + target.serialize(LanguageEnum::DUCKDB)));
}

// The cast of `value` to the narrower integer type `target`, which stops past its range, as
// _duckdb_range_checked_sql and _trino_range_checked_sql write it in the language of `b`.
SqlglotNode range_checked(const SqlgBuild& b, const SqlglotNode& value, const dm::Type& target,
                          bool through_bigint) {
  const LanguageEnum language = b.ctx->base_language;
  const std::string type = target.serialize(language);
  return language == LanguageEnum::TRINO
             ? _sqlg_form_nodes(_trino_range_checked_sql(type, through_bigint), "trino",
                                "TRINO-FORM-PARSE", "A Trino form of the catalogue does not parse.",
                                {value})
             : _sqlg_form_nodes(_duckdb_range_checked_sql(type, through_bigint), "duckdb",
                                "DUCKDB-FORM-PARSE",
                                "A DuckDB form of the catalogue does not parse.", {value});
}

// The target of the DataFusion row casts: the call's AS type, else the defined feature's type.
dm::TypePtr df_target_type(const SqlgBuild& b) {
  const dm::ExprPtr as_type = b.p("as_type");
  if (b.ne(as_type))
    return as_type->get_value_type();
  return target_type_of(b);
}

SqlglotNode is_null_test(const SqlglotNode& value) {
  return sqltree::make(Kind::Is, {{"this", value}, {"expression", sqltree::null()}});
}

// The read `read` of a row's field of type `source` at `position`, widened where it is a DECIMAL
// of no integer digits cast to a text field of the row type `target` (_decimal_text_widened), the
// widest one's text given its zero.
SqlglotNode widened_field(const SqlglotNode& read, const dm::Type& source, const dm::Type& target,
                          std::size_t position) {
  if (!target.is_row() || position >= target.get_row_inner_type().size())
    return read;
  const dm::TypePtr& field_target = target.get_row_inner_type()[position].field_type;
  // The widest has no wider DECIMAL: its text gets the zero as the scalar cast's does.
  if (field_target && field_target->is_varchar() && _is_widest_fraction_decimal(source)) {
    SqlglotNode text = sqltree::cast(read, "VARCHAR", "duckdb");
    for (const auto& [pattern, zero] : kFractionTextZeros)
      text = sqlg::sqlg_func("regexp_replace", {text, sqltree::literal_string(pattern),
                                                sqltree::literal_string(zero)});
    return text;
  }
  const dm::TypePtr widened = field_target ? _decimal_text_widened(source, *field_target) : nullptr;
  return widened ? sqltree::cast(read, sqlg::type_to_sqlglot(*widened, LanguageEnum::DUCKDB), false)
                 : read;
}

// The DuckDB rebuild of a row reads its fields, which makes a row of NULL fields out of a NULL
// row; the cast of a NULL stays NULL.
SqlglotNode null_stays_null(const SqlglotNode& operand, const SqlglotNode& cast) {
  return case_when(is_null_test(operand), sqltree::null(), cast);
}

// DuckDB SQL of `body` over the value named once: a row written in place (a literal) was pasted
// once per field read and once more for its NULL test.
template <typename Body> SqlglotNode bound_once(const SqlglotNode& value, const Body& body) {
  const SqlglotNode name = sqltree::to_identifier("row");
  const SqlglotNode each =
      sqltree::make(Kind::Comprehension,
                    {{"this", body(name)},
                     {"expression", name},
                     {"iterator", sqltree::make(Kind::Array, {{"expressions", NodeList{value}}})}});
  return sqlg::sqlg_func("list_extract", {each, sqltree::literal_number(1)});
}

} // namespace

bool _is_widest_fraction_decimal(const dm::Type& source) {
  const auto* decimal = dynamic_cast<const dm::ScalarType*>(&source);
  return source.is_decimal() && decimal && decimal->width == dm::kMaxDecimalWidth &&
         decimal->scale == dm::kMaxDecimalWidth;
}

dm::TypePtr _decimal_text_widened(const dm::Type& source, const dm::Type& target) {
  if (source.is_array() && target.is_array()) {
    const dm::TypePtr element =
        _decimal_text_widened(*source.get_array_inner_type(), *target.get_array_inner_type());
    return element ? dm::array_type(element) : nullptr;
  }
  const auto* decimal = dynamic_cast<const dm::ScalarType*>(&source);
  if (!target.is_varchar() || !source.is_decimal() || !decimal || !decimal->width ||
      decimal->width != decimal->scale || *decimal->width >= dm::kMaxDecimalWidth)
    return nullptr;
  return dm::decimal_type(*decimal->width + 1, decimal->scale);
}

dm::TypePtr _row_decimal_text_widened(const dm::Type& source, const dm::Type& target) {
  if (source.is_row() && target.is_row()) {
    const auto& fields = source.get_row_inner_type();
    const auto& targets = target.get_row_inner_type();
    if (fields.size() != targets.size())
      return nullptr;
    std::vector<dm::RowField> widened;
    bool changed = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      dm::TypePtr field =
          fields[i].field_type && targets[i].field_type
              ? _row_decimal_text_widened(*fields[i].field_type, *targets[i].field_type)
              : nullptr;
      changed = changed || field;
      widened.emplace_back(fields[i].name, field ? field : fields[i].field_type.ptr());
    }
    return changed ? dm::row_type(dm::RowFields(std::move(widened))) : nullptr;
  }
  if (source.is_array() && target.is_array() && source.get_array_inner_type() &&
      target.get_array_inner_type()) {
    const dm::TypePtr element =
        _row_decimal_text_widened(*source.get_array_inner_type(), *target.get_array_inner_type());
    return element ? dm::array_type(element) : nullptr;
  }
  return _decimal_text_widened(source, target);
}

SqlglotNode _sqlg_bigquery_integer_cast(const SqlgBuild& b, const SqlglotNode& operand,
                                        bool from_float, const dm::Type& target, bool safe,
                                        bool from_text) {
  auto cast_to = [safe](SqlglotNode value, const char* type) {
    return safe ? sqltree::try_cast(value, type, "bigquery", false)
                : sqltree::cast(value, type, "bigquery", false);
  };
  SqlglotNode value = operand;
  if (from_float)
    value = sqlg::sqlg_func("ROUND", {cast_to(value, "BIGNUMERIC"), sqltree::literal_number(0),
                                      sqltree::literal_string("ROUND_HALF_EVEN")});
  if (from_text) {
    // BigQuery reads hexadecimal digits; only an integer's decimal digits pass, and any other
    // text becomes an empty one, which SAFE_CAST makes NULL; CAST stops on it with a message
    // quoting it, as on DuckDB.
    if (!safe)
      value = dateandtime::_sqlg_bigquery_expression(
          _bigquery_checked_text_in_place_sql(":text", kIntegerTextPattern, ":stop"),
          {{"text", value},
           {"stop", b.stop_text("' to " + target.serialize(LanguageEnum::DUCKDB))}});
    value = cast_to(
        sqlg::sqlg_func("REGEXP_REPLACE", {value, sqltree::literal_string(kIntegerTextOrAnyPattern),
                                           sqltree::literal_string("\\1")}),
        "INT64");
  } else {
    value = cast_to(value, "INT64");
  }
  static constexpr std::pair<std::string_view, std::pair<std::int64_t, std::int64_t>> kRanges[] = {
      {"TINYINT", {-128, 127}},
      {"SMALLINT", {-32768, 32767}},
      {"INT", {-2147483648LL, 2147483647}}};
  for (const auto& [name, range] : kRanges) {
    if (shared::member_name(target.get_family()) != name)
      continue;
    // The value is written twice, its operand read from a column (the cast declares it); NOT
    // BETWEEN is NULL for a NULL, which takes the NULL through, not the error.
    const SqlglotNode outside =
        safe ? sqltree::null()
             : sqlg::sqlg_func("ERROR", {b.stop_text(std::string(kIntegerRangeStop) +
                                                     target.serialize(LanguageEnum::DUCKDB))});
    return sqltree::if_(
        sqltree::not_(sqltree::between(value->copy(), sqltree::literal_number(range.first),
                                       sqltree::literal_number(range.second))),
        outside, value);
  }
  return value;
}

std::string _widest_fraction_texts_sql(LanguageEnum language) {
  std::string text = "CAST(_tv_lp_e AS VARCHAR)";
  for (const auto& [pattern, zero] : kFractionTextZeros)
    text =
        "regexp_replace(" + text + ", '" + std::string(pattern) + "', '" + std::string(zero) + "')";
  return std::string(language == LanguageEnum::TRINO ? "transform" : "list_transform") +
         "(_TV_P1, _tv_lp_e -> " + text + ")";
}

SqlglotNode _sqlg_cast_impl(const SqlgBuild& b, std::string_view cast_name) {
  const dm::ExprPtr expr = b.p("expr");
  const dm::TypePtr source = b.gto(expr);
  const LanguageEnum language = b.ctx->base_language;
  if (language != LanguageEnum::BIGQUERY) {
    if (const dm::TypePtr widened = _decimal_text_widened(*source, *target_type_of(b)))
      return _sqlg_apply_cast(
          b, sqltree::cast(b.recurse(expr), sqlg::type_to_sqlglot(*widened, language), false),
          cast_name);
    // The widest DECIMAL has no wider one: its text gets the zero before the point where the
    // engine wrote none, whichever engine reads the SQL.
    if (_is_widest_fraction_decimal(*source) && target_type_of(b)->is_varchar()) {
      SqlglotNode text = _sqlg_apply_cast(b, b.recurse(expr), cast_name);
      for (const auto& [pattern, zero] : kFractionTextZeros)
        text = sqlg::sqlg_func("REGEXP_REPLACE", {text, sqltree::literal_string(pattern),
                                                  sqltree::literal_string(zero)});
      return text;
    }
    // A list's elements likewise, one by one (the serving runtime reads no lambda).
    if ((language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO) &&
        source->is_array() && target_type_of(b)->is_array() &&
        _is_widest_fraction_decimal(*source->get_array_inner_type()) &&
        target_type_of(b)->get_array_inner_type()->is_varchar())
      return _sqlg_apply_cast(
          b,
          language == LanguageEnum::TRINO
              ? _sqlg_form_nodes(_widest_fraction_texts_sql(language), "trino", "TRINO-FORM-PARSE",
                                 "A Trino form of the catalogue does not parse.", {b.recurse(expr)})
              : _sqlg_form_nodes(
                    _widest_fraction_texts_sql(language), "duckdb", "DUCKDB-FORM-PARSE",
                    "A DuckDB form of the catalogue does not parse.", {b.recurse(expr)}),
          cast_name);
  }
  if (language == LanguageEnum::DUCKDB) {
    const dm::TypePtr target = target_type_of(b);
    if (source->is_interval() && target->is_varchar())
      return _sqlg_interval_to_varchar_duckdb(b.recurse(expr));
    // The cast of a list of JSON values writes a NULL element as the word NULL, which is no JSON.
    if (target->is_json() && source->is_array() && source->get_array_inner_type()->is_json())
      return sqlg::sqlg_func("to_json", {b.recurse(expr)});
    if (source->is_row())
      return _sqlg_cast_row(b, b.recurse(expr), *source, cast_name);
    if (source->is_array_of_rows())
      return _sqlg_cast_array_of_rows(b, b.recurse(expr), *source, cast_name);
    // A value past a narrower integer type's range stops CAST naming the feature and the type,
    // as on BigQuery, instead of in DuckDB's words; a text passes the integer filter first.
    if (cast_name == "CAST" && _narrows_integer(*source, *target)) {
      SqlglotNode value = b.recurse(expr);
      if (source->is_varchar())
        value = duckdb_filtered_text(b, value, kIntegerTextPattern, *target, false);
      return range_checked(b, value, *target, source->is_xxxfloat());
    }
    // A list's elements likewise, one by one; DuckDB's cast of a list of floats to a narrower
    // integer type also checks the range before it rounds (127.5 became -128), which TRY_CAST
    // takes through BIGINT as the scalar cast does.
    if (source->is_array() && target->is_array() && source->get_array_inner_type() &&
        target->get_array_inner_type()) {
      const dm::TypePtr from = source->get_array_inner_type();
      const dm::TypePtr to = target->get_array_inner_type();
      if (_narrows_integer(*from, *to) && (cast_name == "CAST" || from->is_xxxfloat())) {
        const SqlglotNode element = sqltree::to_identifier("_tv_lp_e");
        SqlglotNode each;
        if (cast_name == "CAST")
          each = range_checked(
              b,
              from->is_varchar() ? duckdb_filtered_text(b, element, kIntegerTextPattern, *to, false)
                                 : element,
              *to, from->is_xxxfloat());
        else
          each = sqltree::make(
              Kind::TryCast,
              {{"this", sqltree::make(Kind::TryCast,
                                      {{"this", element->copy()},
                                       {"to", sqlg::type_to_sqlglot(*dm::scalar_type("BIGINT"),
                                                                    LanguageEnum::DUCKDB)}})},
               {"to", sqlg::type_to_sqlglot(*to, LanguageEnum::DUCKDB)}});
        return sqlg::sqlg_func(
            "list_transform",
            {b.recurse(expr),
             sqltree::make(Kind::Lambda, {{"this", each}, {"expressions", NodeList{element}}})});
      }
    }
    // DuckDB reads a text's fraction, exponent, hexadecimal digits or underscores as an integer
    // and rounds the number ('1.5' gave 2), underscores in a DECIMAL's or a float's, a second sign
    // in a float's ('+-1'), and '/' or a longer year's leading zeros in a date's or a timestamp's,
    // which the other engines refuse: only the forms they all read pass (and DuckDB's own text of
    // a date BigQuery cannot hold), the whole text kept so that DuckDB's cast still judges a
    // timestamp's time. TRY_CAST gets any other text empty, which it makes NULL; CAST stops on it
    // with a message quoting it (empty, the cast would quote ''). A list's elements one by one.
    if (const std::string_view pattern = duckdb_text_pattern(*target);
        !pattern.empty() && source->is_varchar())
      return _sqlg_apply_cast(
          b, duckdb_filtered_text(b, b.recurse(expr), pattern, *target, cast_name == "TRY_CAST"),
          cast_name);
    if (source->is_array() && source->get_array_inner_type()->is_varchar() && target->is_array()) {
      const dm::TypePtr element_target = target->get_array_inner_type();
      if (const std::string_view pattern = duckdb_text_pattern(*element_target); !pattern.empty()) {
        const SqlglotNode element = sqltree::to_identifier("_tv_lp_e");
        const SqlglotNode filtered =
            duckdb_filtered_text(b, element, pattern, *element_target, cast_name == "TRY_CAST");
        const SqlglotNode to = sqlg::type_to_sqlglot(*element_target, LanguageEnum::DUCKDB);
        const SqlglotNode cast =
            cast_name == "TRY_CAST" ? sqltree::make(Kind::TryCast, {{"this", filtered}, {"to", to}})
                                    : sqltree::cast(filtered, to, false);
        return sqlg::sqlg_func(
            "list_transform",
            {b.recurse(expr),
             sqltree::make(Kind::Lambda, {{"this", cast}, {"expressions", NodeList{element}}})});
      }
    }
    // DuckDB's cast of a float to a narrower integer checks the range before it rounds (127.5
    // becomes -128 as a TINYINT): the value goes through BIGINT first, which rounds half to even,
    // and the narrower cast then checks the rounded value.
    if (source->is_xxxfloat() &&
        (target->is_tinyint() || target->is_smallint() || target->is_int())) {
      const SqlglotNode bigint =
          sqlg::type_to_sqlglot(*dm::scalar_type("BIGINT"), LanguageEnum::DUCKDB);
      const SqlglotNode value = b.recurse(expr);
      const SqlglotNode whole =
          cast_name == "TRY_CAST" ? sqltree::make(Kind::TryCast, {{"this", value}, {"to", bigint}})
                                  : sqltree::cast(value, bigint, false);
      return _sqlg_apply_cast(b, whole, cast_name);
    }
  } else if (language == LanguageEnum::TRINO) {
    const dm::TypePtr target = target_type_of(b);
    // A row's DECIMAL field of no integer digits bound for a text is widened as the scalar's is
    // (Trino's text of it read elsewhere is .5): the row goes through the type of its fields
    // widened, its names kept, then to the target. Written as two casts, not through
    // _sqlg_apply_cast, which would take the inner one for a redundant cast of a row.
    if ((source->is_row() && target->is_row()) ||
        (source->is_array_of_rows() && target->is_array_of_rows()))
      if (const dm::TypePtr widened = _row_decimal_text_widened(*source, *target)) {
        const SqlglotNode through =
            sqltree::cast(b.recurse(expr), sqlg::type_to_sqlglot(*widened, language), false);
        const dm::ExprPtr as_type = b.p("as_type");
        const SqlglotNode to = b.ne(as_type)
                                   ? sqlg::type_to_sqlglot(*as_type->get_value_type(), language)
                                   : b.type_for();
        return cast_name == "TRY_CAST"
                   ? sqltree::make(Kind::TryCast, {{"this", through}, {"to", to}})
                   : sqltree::cast(through, to, false);
      }
    if (source->is_timestamp() && target->is_varchar())
      return _sqlg_timestamp_to_varchar_trino(b.recurse(expr));
    // Trino's cast reads a day and a time apart by a blank alone, and a date's text without a
    // time: the text is read as a timestamp of that form, a date as its day, as DuckDB reads them.
    // Only the forms DuckDB's cast passes pass (the same filter), so that Trino's SQL read by
    // another engine refuses what DuckDB refuses.
    if (source->is_varchar() && (target->is_timestamp() || target->is_date())) {
      SqlglotNode value = b.recurse(expr);
      if (const std::string_view pattern = duckdb_text_pattern(*target); !pattern.empty())
        value = trino_filtered_text(b, value, _trino_text_pattern(_held_date_text_pattern(pattern)),
                                    *target, cast_name == "TRY_CAST");
      const SqlglotNode text =
          _sqlg_form_nodes(_trino_timestamp_text_sql(), "trino", "TRINO-FORM-PARSE",
                           "A Trino form of the catalogue does not parse.", {value});
      const auto cast = [&](const SqlglotNode& value, const SqlglotNode& to) {
        return cast_name == "TRY_CAST" ? sqltree::make(Kind::TryCast, {{"this", value}, {"to", to}})
                                       : sqltree::cast(value, to, false);
      };
      const SqlglotNode to = sqlg::type_to_sqlglot(*target, LanguageEnum::TRINO);
      if (target->is_timestamp())
        return cast(text, to);
      // The end of the day (24:00, which the filter alone lets through) is the day's own date, as
      // DuckDB's cast to a DATE reads it, not the next day's midnight.
      const SqlglotNode day_text = sqlg::sqlg_func(
          "replace", {text, sqltree::literal_string(" 24:"), sqltree::literal_string(" 00:")});
      return cast(
          cast(day_text, sqlg::type_to_sqlglot(*dm::scalar_type("TIMESTAMP"), LanguageEnum::TRINO)),
          to);
    }
    if (source->is_interval() && target->is_varchar())
      return _sqlg_form_nodes(_trino_interval_words_sql(), "trino", "TRINO-FORM-PARSE",
                              "A Trino form of the catalogue does not parse.", {b.recurse(expr)});
    // Trino's INTERVAL is one of days and times: it refuses the cast of a year-month literal to it.
    if (target->is_interval() && sqlg::is_trino_year_month_interval_literal(*expr))
      b.raise_user_exception("INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT",
                             std::string(sqlg::kTrinoYearMonthIntervalCastRefusal) +
                                 " when defining " + b.defining_feature_label() + ".");
    // A value past a narrower integer type's range stops CAST naming the feature and the type,
    // as on BigQuery, instead of in Trino's words; a float is made whole half to even first and
    // a text passes the integer filter (both below).
    if (cast_name == "CAST" && _narrows_integer(*source, *target)) {
      SqlglotNode value = b.recurse(expr);
      if (source->is_xxxfloat())
        value = _sqlg_form_nodes(kTrinoHalfEvenWhole, "trino", "TRINO-FORM-PARSE",
                                 "A Trino form of the catalogue does not parse.", {value});
      else if (source->is_varchar())
        value = trino_filtered_text(b, value, kTrinoIntegerTextPattern, *target, false);
      return range_checked(b, value, *target, source->is_xxxfloat());
    }
    // Trino's cast of a float to an integer rounds half away from zero: it is made whole half
    // to even first, as DuckDB's cast makes it, and a narrower type takes the whole BIGINT.
    if (source->is_xxxfloat() && target->is_xxxint()) {
      SqlglotNode whole =
          _sqlg_form_nodes(kTrinoHalfEvenWhole, "trino", "TRINO-FORM-PARSE",
                           "A Trino form of the catalogue does not parse.", {b.recurse(expr)});
      if (target->is_tinyint() || target->is_smallint() || target->is_int()) {
        const SqlglotNode bigint =
            sqlg::type_to_sqlglot(*dm::scalar_type("BIGINT"), LanguageEnum::TRINO);
        whole = cast_name == "TRY_CAST"
                    ? sqltree::make(Kind::TryCast, {{"this", whole}, {"to", bigint}})
                    : sqltree::cast(whole, bigint, false);
      }
      return _sqlg_apply_cast(b, whole, cast_name);
    }
    // Trino's own cast takes an integer's digits alone; its SQL says so, as DuckDB's filter does
    // for a DECIMAL's, a float's text, so that a reading of the text by another engine gives the
    // same rows (a literal non-finite float is spelled as Trino reads it).
    if (source->is_varchar() && target->is_xxxint())
      return _sqlg_apply_cast(b,
                              trino_filtered_text(b, b.recurse(expr), kTrinoIntegerTextPattern,
                                                  *target, cast_name == "TRY_CAST"),
                              cast_name);
    if (source->is_varchar() && target->is_xxxfloat() && expr->is_literal()) {
      const value::Value v = expr->get_value();
      if (auto spelling = _trino_nonfinite_float_spelling(v.is_str() ? v.as_str() : v.str()))
        return _sqlg_apply_cast(b, sqltree::literal_string(*spelling), cast_name);
    }
    if (source->is_varchar() && (target->is_decimal() || target->is_xxxfloat()))
      return _sqlg_apply_cast(b,
                              trino_filtered_text(b, b.recurse(expr),
                                                  _trino_text_pattern(duckdb_text_pattern(*target)),
                                                  *target, cast_name == "TRY_CAST"),
                              cast_name);
  } else if (language == LanguageEnum::BIGQUERY) {
    const dm::TypePtr target =
        b.ne(b.p("as_type")) ? b.p("as_type")->get_value_type() : target_type_of(b);
    // BigQuery casts only JSON (and NULL) to JSON: a text is parsed, as DuckDB's cast parses it,
    // and any other value is encoded by TO_JSON, whose JSON null for a SQL NULL the one-row
    // subquery keeps NULL.
    if (target->is_json() && source->is_varchar()) {
      return sqlg::bigquery_parse_json(b.recurse(expr), cast_name == "TRY_CAST");
    }
    if (target->is_json() && !source->is_json() && !source->is_unspecified() &&
        !source->is_unknown()) {
      std::optional<bool> timestamps_with_time_zone;
      const bool float_elements =
          source->is_array() && source->get_array_inner_type()->is_xxxfloat();
      if (source->is_array()) {
        const dm::TypePtr element = source->get_array_inner_type();
        // DuckDB writes an interval in JSON in its own words, which BigQuery has no form for.
        if (element->is_interval())
          b.raise_user_exception(std::string(kCastIntervalsToJsonCode),
                                 std::string(kCastIntervalsToJsonMessage) + " when defining " +
                                     b.defining_feature_label() + ".");
        if (element->is_decimal())
          b.raise_user_exception(std::string(kCastDecimalsToJsonCode),
                                 std::string(kCastDecimalsToJsonMessage) + " when defining " +
                                     b.defining_feature_label() + ".");
        if (element->is_timestamp()) {
          const auto* scalar = dynamic_cast<const dm::ScalarType*>(element.get());
          timestamps_with_time_zone = scalar && scalar->with_time_zone.value_or(false);
        }
      }
      return dateandtime::_sqlg_bigquery_expression(
          _bigquery_to_json_sql(":json_value", timestamps_with_time_zone, float_elements),
          {{"json_value", b.recurse(expr)}});
    }
    // BigQuery writes an interval in its own canonical form; the text is the one in words.
    if (source->is_interval() && target->is_varchar())
      return dateandtime::_sqlg_bigquery_expression(
          dateandtime::_bigquery_interval_words_sql(":interval_value"),
          {{"interval_value", b.recurse(expr)}});
    // A refused text stops CAST with a message quoting it, as on DuckDB (BigQuery's own cast
    // would quote what the filter made of it, or its own text).
    const auto stop_of = [&b](const dm::Type& type) {
      return b.stop_text("' to " + type.serialize(LanguageEnum::DUCKDB));
    };
    if (source->is_varchar() && target->is_date())
      return dateandtime::_sqlg_bigquery_expression(
          _bigquery_date_of_text_sql(":date_text", cast_name == "TRY_CAST" ? "SAFE_CAST" : "CAST",
                                     ":stop"),
          {{"date_text", b.recurse(expr)}, {"stop", stop_of(*target)}});
    if (const auto* scalar = dynamic_cast<const dm::ScalarType*>(target.get());
        source->is_varchar() && target->is_timestamp() && scalar &&
        !scalar->with_time_zone.value_or(false))
      return dateandtime::_sqlg_bigquery_expression(
          _bigquery_text_cast_sql(":timestamp_text", 'T', "", cast_name == "TRY_CAST", ":stop"),
          {{"timestamp_text", b.recurse(expr)}, {"stop", stop_of(*target)}});
    if (source->is_timestamp() && target->is_varchar()) {
      const auto* scalar = dynamic_cast<const dm::ScalarType*>(source.get());
      return dateandtime::_sqlg_bigquery_expression(
          _bigquery_timestamp_text_sql(":timestamp_value",
                                       scalar && scalar->with_time_zone.value_or(false)),
          {{"timestamp_value", b.recurse(expr)}});
    }
    // BigQuery's cast of a row writes a float's or a DECIMAL's text field in its own text: each is
    // the one its scalar cast writes, the row rebuilt once around them.
    if ((source->is_row() && target->is_row()) ||
        (source->is_array_of_rows() && target->is_array_of_rows()))
      if (const std::string texts = _bigquery_number_texts_sql(
              ":row_value", *source, *target, cast_name == "TRY_CAST" ? "SAFE_CAST" : "CAST");
          !texts.empty())
        return _sqlg_apply_cast(
            b, dateandtime::_sqlg_bigquery_expression(texts, {{"row_value", b.recurse(expr)}}),
            cast_name);
    // SAFE_CAST of an array is NULL as a whole where one element fails, and the cast of an array
    // of numbers to one of integers knows neither rule: the elements are cast one by one, in their
    // order, by the scalar cast's form, as DuckDB casts a list.
    const bool safe = cast_name == "TRY_CAST";
    auto integer_cast = [safe, &b](const SqlglotNode& value, const dm::Type& from,
                                   const dm::Type& to) {
      return _sqlg_bigquery_integer_cast(b, value, from.is_xxxfloat(), to, safe, from.is_varchar());
    };
    auto is_integer_cast = [](const dm::Type& from, const dm::Type& to) {
      return to.is_xxxint() && (from.is_numeric() || from.is_varchar());
    };
    if (source->is_array() && target->is_array() && !target->is_array_of_rows() &&
        !target->is_array_of_arrays()) {
      const dm::TypePtr element_source = source->get_array_inner_type();
      const dm::TypePtr element_target = target->get_array_inner_type();
      const bool by_integer_cast = is_integer_cast(*element_source, *element_target);
      // Each timestamp's text is the one its scalar cast writes (BigQuery's own adds the zone).
      if (element_target->is_varchar() && element_source->is_timestamp()) {
        const auto* scalar = dynamic_cast<const dm::ScalarType*>(element_source.get());
        return dateandtime::_sqlg_bigquery_expression(
            "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT " +
                _bigquery_timestamp_text_sql("_tv_x",
                                             scalar && scalar->with_time_zone.value_or(false)) +
                " FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT "
                ":array_value AS _tv_a))",
            {{"array_value", b.recurse(expr)}});
      }
      // Each float's or DECIMAL's text is the one its scalar cast writes (BigQuery's own drops a
      // whole float's ".0" and a DECIMAL's trailing zeros).
      const auto* element_decimal = dynamic_cast<const dm::ScalarType*>(element_source.get());
      if (element_target->is_varchar() &&
          (element_source->is_xxxfloat() ||
           (element_source->is_decimal() && element_decimal && element_decimal->scale)))
        return dateandtime::_sqlg_bigquery_expression(
            "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT " +
                (element_source->is_xxxfloat()
                     ? _bigquery_float_text_sql("_tv_x", safe ? "SAFE_CAST" : "CAST")
                     : "FORMAT('%." + std::to_string(*element_decimal->scale) + "f', _tv_x)") +
                " FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT "
                ":array_value AS _tv_a))",
            {{"array_value", b.recurse(expr)}});
      // A text element is read as the scalar cast reads a text, by the same filter.
      if (const auto* scalar = dynamic_cast<const dm::ScalarType*>(element_target.get());
          element_source->is_varchar() && scalar) {
        // An element out of a DECIMAL's width is NULL for SAFE_CAST, as the scalar's is.
        if (safe && element_target->is_decimal() && scalar->width) {
          const std::int64_t scale = scalar->scale.value_or(0);
          return dateandtime::_sqlg_bigquery_expression(
              "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT " +
                  _bigquery_safe_decimal_of_text_sql(
                      "_tv_x", element_target->serialize(LanguageEnum::BIGQUERY),
                      std::to_string(scale), std::to_string(*scalar->width - scale)) +
                  " FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT "
                  ":array_value AS _tv_a))",
              {{"array_value", b.recurse(expr)}});
        }
        const char kind =
            element_target->is_date()                                                   ? 'D'
            : element_target->is_xxxfloat()                                             ? 'F'
            : element_target->is_decimal()                                              ? 'N'
            : element_target->is_timestamp() && !scalar->with_time_zone.value_or(false) ? 'T'
                                                                                        : ' ';
        if (kind != ' ')
          return dateandtime::_sqlg_bigquery_expression(
              "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT " +
                  _bigquery_text_cast_sql("_tv_x", kind,
                                          element_target->serialize(LanguageEnum::BIGQUERY), safe,
                                          ":stop") +
                  " FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT "
                  ":array_value AS _tv_a))",
              {{"array_value", b.recurse(expr)}, {"stop", stop_of(*element_target)}});
      }
      if (safe || by_integer_cast) {
        const SqlglotNode element = sqltree::column("_tv_x");
        return dateandtime::_sqlg_bigquery_expression(
            "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT :element FROM UNNEST(_tv_a) AS _tv_x "
            "WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT :array_value AS _tv_a))",
            {{"element",
              by_integer_cast
                  ? integer_cast(element, *element_source, *element_target)
                  : sqltree::try_cast(element, element_target->serialize(LanguageEnum::BIGQUERY),
                                      "bigquery", false)},
             {"array_value", b.recurse(expr)}});
      }
    }
    if (is_integer_cast(*source, *target))
      return integer_cast(b.recurse(expr), *source, *target);
    // A float's or a DECIMAL's text passes in the forms every engine reads (BigQuery reads
    // hexadecimal digits in a float's, '0x10' is 16).
    const auto* target_scalar = dynamic_cast<const dm::ScalarType*>(target.get());
    if (source->is_varchar() && (target->is_xxxfloat() || target->is_decimal()) &&
        !(safe && target->is_decimal() && target_scalar && target_scalar->width))
      return dateandtime::_sqlg_bigquery_expression(
          _bigquery_text_cast_sql(":value", target->is_decimal() ? 'N' : 'F',
                                  target->serialize(LanguageEnum::BIGQUERY), safe, ":stop"),
          {{"value", b.recurse(expr)}, {"stop", stop_of(*target)}});
    // A float made a DECIMAL of a given width rounds as DuckDB's cast does (see
    // _bigquery_float_decimal_sql); SAFE_CAST's value out of the width's range is NULL.
    if (const auto* decimal = dynamic_cast<const dm::ScalarType*>(target.get());
        source->is_xxxfloat() && target->is_decimal() && decimal && decimal->width) {
      const std::string scale = std::to_string(decimal->scale.value_or(0));
      const std::string type = target->serialize(LanguageEnum::BIGQUERY);
      const std::string exact = _bigquery_float_decimal_sql(":value", safe, scale);
      return dateandtime::_sqlg_bigquery_expression(
          safe ? _bigquery_safe_decimal_sql(
                     exact, type, scale,
                     std::to_string(*decimal->width - decimal->scale.value_or(0)))
               : "CAST(" + exact + " AS " + type + ")",
          {{"value", b.recurse(expr)}});
    }
    // SAFE_CAST to a DECIMAL of a given width stops on a value out of that width's range: the
    // value goes through BIGNUMERIC, and one whose rounding to the scale does not fit is NULL.
    if (const auto* decimal = dynamic_cast<const dm::ScalarType*>(target.get());
        safe && target->is_decimal() && decimal && decimal->width) {
      const std::int64_t scale = decimal->scale.value_or(0);
      const std::string type = target->serialize(LanguageEnum::BIGQUERY);
      const std::string digits = std::to_string(*decimal->width - scale);
      return dateandtime::_sqlg_bigquery_expression(
          source->is_varchar()
              ? _bigquery_safe_decimal_of_text_sql(":value", type, std::to_string(scale), digits)
              : _bigquery_safe_decimal_sql(":value", type, std::to_string(scale), digits),
          {{"value", b.recurse(expr)}});
    }
    // A float's text is DuckDB's (see _bigquery_float_text_sql): BigQuery's drops a whole
    // number's ".0", a negative zero's sign (only a division tells the two zeros apart), writes
    // 1e15 as 1e+15 and 2^63 with 17 digits.
    if (source->is_xxxfloat() && target->is_varchar())
      return dateandtime::_sqlg_bigquery_expression(
          _bigquery_float_text_sql(":float_value", cast_name == "TRY_CAST" ? "SAFE_CAST" : "CAST"),
          {{"float_value", b.recurse(expr)}});
    // A DECIMAL's text keeps its scale, as DuckDB's does (BigQuery's drops trailing zeros).
    const auto* decimal = dynamic_cast<const dm::ScalarType*>(source.get());
    if (source->is_decimal() && target->is_varchar() && decimal && decimal->scale)
      return sqltree::anonymous(
          "FORMAT",
          {sqltree::literal_string("%." + std::to_string(*decimal->scale) + "f"), b.recurse(expr)});
  } else if (language == LanguageEnum::DATAFUSION) {
    const dm::TypePtr target = target_type_of(b);
    // Only an integer's text passes, as on the other engines: any other text reaches the cast
    // empty, whatever the runtime's own reading of it.
    if (source->is_varchar() && target->is_xxxint())
      return _sqlg_apply_cast(
          b,
          sqlg::sqlg_func("REGEXP_REPLACE",
                          {b.recurse(expr), sqltree::literal_string(kIntegerTextOrAnyPattern),
                           sqltree::literal_string("\\1")}),
          cast_name);
    // A DECIMAL's, a float's or a date's text passes in the forms DuckDB's cast takes alone, so
    // that the runtime's SQL read by another engine refuses what DuckDB refuses.
    if (source->is_varchar() &&
        (target->is_decimal() || target->is_xxxfloat() || target->is_date()))
      return _sqlg_apply_cast(
          b,
          sqlg::sqlg_func("REGEXP_REPLACE", {b.recurse(expr),
                                             sqltree::literal_string(_serving_text_pattern(
                                                 duckdb_text_pattern(*target))),
                                             sqltree::literal_string("\\1")}),
          cast_name);
    // A timestamp's text as well, its offset (or UTC) after the time left aside as DuckDB's cast
    // leaves it, where the runtime's would apply it.
    if (const auto* scalar = dynamic_cast<const dm::ScalarType*>(target.get());
        source->is_varchar() && target->is_timestamp() && scalar &&
        !scalar->with_time_zone.value_or(false))
      return _sqlg_apply_cast(
          b,
          sqlg::sqlg_func(
              "REGEXP_REPLACE",
              {sqlg::sqlg_func("REGEXP_REPLACE", {b.recurse(expr),
                                                  sqltree::literal_string(
                                                      _serving_text_pattern(kTimestampTextPattern)),
                                                  sqltree::literal_string("\\1")}),
               sqltree::literal_string(kServingTimestampOffsetPattern),
               sqltree::literal_string("\\1")}),
          cast_name);
    if (source->is_varchar() && target->is_numeric())
      return _sqlg_apply_cast(b, sqltree::make(Kind::Trim, {{"this", b.recurse(expr)}}), cast_name);
    // The runtime's cast truncates a float: it is made whole half to even first, as on DuckDB.
    if (source->is_xxxfloat() && target->is_xxxint())
      return _sqlg_apply_cast(
          b,
          _sqlg_form_nodes(kServingHalfEvenWhole, "datafusion", "SERVING-FORM-PARSE",
                           "A serving form of the catalogue does not parse.", {b.recurse(expr)}),
          cast_name);
    if (source->is_row())
      return _sqlg_cast_row(b, b.recurse(expr), *source, cast_name);
    if (source->is_array_of_rows())
      return _sqlg_cast_array_of_rows(b, b.recurse(expr), *source, cast_name);
  }
  return _sqlg_apply_cast(b, b.recurse(expr), cast_name);
}

SqlglotNode _sqlg_cast(const SqlgBuild& b) {
  return _sqlg_cast_impl(b, "CAST");
}
SqlglotNode _sqlg_try_cast(const SqlgBuild& b) {
  return _sqlg_cast_impl(b, "TRY_CAST");
}
// The same tree as CAST: what sets UNSAFE_CAST apart is decided by type inference.
SqlglotNode _sqlg_unsafe_cast(const SqlgBuild& b) {
  return _sqlg_cast_impl(b, "CAST");
}

bool _sqlg_is_struct_or_array_struct_type(const SqlglotNode& data_type) {
  if (!data_type || data_type->kind() != Kind::DataType)
    return false;
  if (is_data_type(data_type, "STRUCT"))
    return true;
  if (is_data_type(data_type, "ARRAY")) {
    const NodeList& args = data_type->expressions();
    return !args.empty() && is_data_type(args.front(), "STRUCT");
  }
  return false;
}

SqlglotNode _sqlg_unwrap_nested_struct_casts(SqlglotNode expr_node,
                                             const SqlglotNode& target_type) {
  if (!_sqlg_is_struct_or_array_struct_type(target_type))
    return expr_node;
  while (expr_node && (expr_node->kind() == Kind::Cast || expr_node->kind() == Kind::TryCast) &&
         _sqlg_is_struct_or_array_struct_type(expr_node->node("to")))
    expr_node = expr_node->this_();
  return expr_node;
}

SqlglotNode _sqlg_apply_cast(const SqlgBuild& b, const SqlglotNode& expr_node,
                             std::string_view cast_name) {
  const dm::ExprPtr as_type = b.p("as_type");
  const SqlglotNode target =
      b.ne(as_type) ? sqlg::type_to_sqlglot(*as_type->get_value_type(), b.ctx->base_language)
                    : b.type_for();
  const SqlglotNode operand = _sqlg_unwrap_nested_struct_casts(expr_node, target);
  if (cast_name == "TRY_CAST")
    return sqltree::make(Kind::TryCast, {{"this", operand}, {"to", target}});
  return sqltree::cast(operand, target, false);
}

SqlglotNode _sqlg_row_field_column(const SqlglotNode& expr_node, std::string_view field_name,
                                   LanguageEnum base_language) {
  const std::string spelled = spelled_field(field_name, base_language);
  const SqlglotNode field = sqltree::to_identifier(spelled, true);
  if (expr_node->kind() == Kind::Column)
    return sqltree::column(field, expr_node->this_());
  if (expr_node->kind() == Kind::Identifier)
    return sqltree::column(field, expr_node);
  return sqltree::make(
      Kind::Bracket,
      {{"this", expr_node}, {"expressions", NodeList{sqltree::literal_string(spelled)}}});
}

SqlglotNode _sqlg_duckdb_list_comprehension_field(const SqlglotNode& array,
                                                  std::string_view field_name) {
  const SqlglotNode item = sqltree::to_identifier("item");
  const SqlglotNode body = _sqlg_row_field_bracket(item, field_name, LanguageEnum::DUCKDB);
  // The library's comprehension node is the bracketed list itself, as it reads one back.
  return sqltree::make(Kind::Comprehension,
                       {{"this", body}, {"expression", item}, {"iterator", array}});
}

SqlglotNode _sqlg_cast_row(const SqlgBuild& b, const SqlglotNode& expr_node,
                           const dm::Type& expr_type, std::string_view cast_name) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return _sqlg_df_rebuild_value(b, expr_node, expr_type, *df_target_type(b));
  const dm::TypePtr target = df_target_type(b);
  return bound_once(expr_node, [&](const SqlglotNode& row) {
    NodeList reads;
    const auto& fields = expr_type.get_row_inner_type();
    for (std::size_t i = 0; i < fields.size(); ++i)
      reads.push_back(
          widened_field(_sqlg_row_field_column(row, fields[i].name, LanguageEnum::DUCKDB),
                        *fields[i].field_type, *target, i));
    return null_stays_null(row, _sqlg_apply_cast(b, _sqlg_positional_row(reads), cast_name));
  });
}

SqlglotNode _sqlg_cast_array_of_rows(const SqlgBuild& b, const SqlglotNode& expr_node,
                                     const dm::Type& expr_type, std::string_view cast_name) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return _sqlg_df_rebuild_value(b, expr_node, expr_type, *df_target_type(b));
  // Each element is rebuilt in one pass over the array, a NULL element staying NULL: zipped lists
  // of its fields made a row of NULL fields of it, and read the array once per field.
  const SqlglotNode item = sqltree::to_identifier("item");
  const dm::TypePtr target = df_target_type(b);
  const dm::TypePtr element_target = target->is_array() ? target->get_array_inner_type() : target;
  NodeList reads;
  const auto& fields = expr_type.get_array_inner_type()->get_row_inner_type();
  for (std::size_t i = 0; i < fields.size(); ++i)
    reads.push_back(
        widened_field(_sqlg_row_field_column(item, fields[i].name, LanguageEnum::DUCKDB),
                      *fields[i].field_type, *element_target, i));
  const SqlglotNode element = null_stays_null(item, _sqlg_positional_row(reads));
  return bound_once(expr_node, [&](const SqlglotNode& rows) {
    const SqlglotNode rebuilt = sqltree::make(
        Kind::Comprehension, {{"this", element}, {"expression", item}, {"iterator", rows}});
    return null_stays_null(rows, _sqlg_apply_cast(b, rebuilt, cast_name));
  });
}

// --- DataFusion row rebuild -------------------------------------------------------------------

SqlglotNode _sqlg_row_field_bracket(const SqlglotNode& expr_node, std::string_view field_name,
                                    LanguageEnum base_language) {
  return sqltree::make(Kind::Bracket,
                       {{"this", expr_node},
                        {"expressions", NodeList{sqltree::literal_string(
                                            spelled_field(field_name, base_language))}}});
}

SqlglotNode _sqlg_df_named_struct(const std::vector<std::pair<std::string, SqlglotNode>>& fields) {
  NodeList args;
  for (const auto& [name, value] : fields) {
    args.push_back(sqltree::literal_string(value::str_lower(name)));
    args.push_back(value);
  }
  return sqlg::sqlg_func("NAMED_STRUCT", std::move(args));
}

namespace {

std::vector<std::pair<std::string, SqlglotNode>> rebuilt_fields(const SqlgBuild& b,
                                                                const SqlglotNode& source_value,
                                                                const dm::RowFields& source,
                                                                const dm::RowFields& target) {
  std::vector<std::pair<std::string, SqlglotNode>> pairs;
  for (std::size_t i = 0; i < source.size(); ++i)
    pairs.emplace_back(target[i].name,
                       _sqlg_df_rebuild_value(b,
                                              _sqlg_row_field_bracket(source_value, source[i].name,
                                                                      b.ctx->base_language),
                                              *source[i].field_type, *target[i].field_type));
  return pairs;
}

// Whether two types name their fields alike at every level, as the serving runtime's CAST of a
// struct reads them: by name, without renaming one.
bool same_field_names(const dm::Type& source, const dm::Type& target) {
  if (source.is_row() && target.is_row()) {
    const auto& s = source.get_row_inner_type();
    const auto& t = target.get_row_inner_type();
    if (s.size() != t.size())
      return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (value::str_lower(s[i].name) != value::str_lower(t[i].name) ||
          (s[i].field_type && t[i].field_type &&
           !same_field_names(*s[i].field_type, *t[i].field_type)))
        return false;
    return true;
  }
  if (source.is_array() && target.is_array() && source.get_array_inner_type() &&
      target.get_array_inner_type())
    return same_field_names(*source.get_array_inner_type(), *target.get_array_inner_type());
  return true;
}

// The arguments of a named_struct call that builds the fields of `fields` in their order (name,
// value, name, value ...), or null when `value` is no such call.
const NodeList* named_struct_values(const SqlglotNode& value, const dm::RowFields& fields) {
  if (!value || value->kind() != Kind::Anonymous ||
      value::str_upper(value->name()) != "NAMED_STRUCT")
    return nullptr;
  const NodeList& args = value->expressions();
  if (args.size() != 2 * fields.size())
    return nullptr;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!args[2 * i] || args[2 * i]->kind() != Kind::Literal ||
        args[2 * i]->name() != value::str_lower(fields[i].name) || !fields[i].field_type)
      return nullptr;
  return &args;
}

[[noreturn]] void raise_arity(const SqlgBuild& b, const char* code, const char* what,
                              std::size_t source, std::size_t target) {
  b.raise_user_exception(code, std::string("CAST to ") + what +
                                   " requires the same number of fields as the source; got " +
                                   std::to_string(source) + " source and " +
                                   std::to_string(target) + " target when defining " +
                                   b.defining_feature_label() + ".");
}

} // namespace

SqlglotNode _sqlg_df_rebuild_value(const SqlgBuild& b, const SqlglotNode& value,
                                   const dm::Type& source_type, const dm::Type& target_type) {
  if (source_type.is_row() && target_type.is_row()) {
    const auto& source = source_type.get_row_inner_type();
    const auto& target = target_type.get_row_inner_type();
    if (source.size() != target.size())
      raise_arity(b, "CAST-ROW-ARITY", "ROW", source.size(), target.size());
    // A row written in place (a literal) is never NULL and gives its fields as they are written:
    // read through it, its text was pasted once per field and once more for the NULL test.
    if (const NodeList* written = named_struct_values(value, source)) {
      std::vector<std::pair<std::string, SqlglotNode>> pairs;
      for (std::size_t i = 0; i < source.size(); ++i)
        pairs.emplace_back(target[i].name,
                           _sqlg_df_rebuild_value(b, (*written)[2 * i + 1], *source[i].field_type,
                                                  *target[i].field_type));
      return _sqlg_df_named_struct(pairs);
    }
    return case_when(sqltree::make(Kind::Is, {{"this", value}, {"expression", sqltree::null()}}),
                     sqltree::null(),
                     _sqlg_df_named_struct(rebuilt_fields(b, value, source, target)));
  }
  if (source_type.is_array_of_rows() && target_type.is_array_of_rows()) {
    const auto& source = source_type.get_array_inner_type()->get_row_inner_type();
    const auto& target = target_type.get_array_inner_type()->get_row_inner_type();
    if (source.size() != target.size())
      raise_arity(b, "CAST-ARRAY-ROW-ARITY", "ARRAY<ROW>", source.size(), target.size());
    // The runtime reads no lambda that would rebuild each element: its own CAST converts the
    // fields where it keeps their names, and renames none.
    if (!same_field_names(source_type, target_type))
      b.raise_user_exception("CAST-ARRAY-ROW-RENAME-NOT-SUPPORTED-DIALECT",
                             "A CAST of an ARRAY<ROW> that renames its fields is not available for "
                             "SQL dialect " +
                                 std::string(shared::member_name(b.ctx->base_language)) +
                                 " when defining " + b.defining_feature_label() + ".");
    return sqltree::cast(value, sqlg::type_to_sqlglot(target_type, b.ctx->base_language), false);
  }
  // The widest has no wider DECIMAL: its text gets the zero as the scalar cast's does.
  if (target_type.is_varchar() && _is_widest_fraction_decimal(source_type)) {
    SqlglotNode text =
        sqltree::cast(value, sqlg::type_to_sqlglot(target_type, b.ctx->base_language), false);
    for (const auto& [pattern, zero] : kFractionTextZeros)
      text = sqlg::sqlg_func("REGEXP_REPLACE", {text, sqltree::literal_string(pattern),
                                                sqltree::literal_string(zero)});
    return text;
  }
  if (const dm::TypePtr widened = _decimal_text_widened(source_type, target_type))
    return sqltree::cast(
        sqltree::cast(value, sqlg::type_to_sqlglot(*widened, b.ctx->base_language), false),
        sqlg::type_to_sqlglot(target_type, b.ctx->base_language), false);
  return sqltree::cast(value, sqlg::type_to_sqlglot(target_type, b.ctx->base_language), false);
}

// --- interval and timestamp texts, non-finite floats ------------------------------------------

SqlglotNode _sqlg_interval_unit_part(const SqlglotNode& interval_expr, std::string_view unit,
                                     std::string_view singular, std::string_view plural) {
  const SqlglotNode extracted = sqltree::make(
      Kind::Extract, {{"this", sqltree::literal_string(unit)}, {"expression", interval_expr}});
  const SqlglotNode whole = sqltree::cast(extracted, "BIGINT", "duckdb");
  const SqlglotNode digits = sqltree::cast(extracted, "VARCHAR", "duckdb");
  const SqlglotNode label =
      case_when(sqltree::make(Kind::EQ, {{"this", sqltree::make(Kind::Abs, {{"this", whole}})},
                                         {"expression", sqltree::literal_number(1)}}),
                sqltree::literal_string(" " + std::string(singular)),
                sqltree::literal_string(" " + std::string(plural)));
  const SqlglotNode phrase =
      sqltree::make(Kind::Concat, {{"expressions", NodeList{digits, label}}});
  return case_when(
      sqltree::make(Kind::NEQ, {{"this", whole}, {"expression", sqltree::literal_number(0)}}),
      phrase, sqltree::literal_string(""));
}

// DuckDB's EXTRACT of the seconds, milliseconds and microseconds of an interval each count the
// whole part below the minute (5.25 seconds: 5, 5250, 5250000), so each smaller unit takes away
// the one above it. Every run of blanks the absent units leave is collapsed ('g'). The interval is
// the parameter of a lambda: it is read many times and written once. (A one-row subquery over it
// would be decorrelated by DuckDB through a join on the intervals, where '1 month -30 days'
// equals '0 seconds' and takes its text.) An interval with no amount in any unit is '0 seconds',
// a text that reads back as the zero interval.
std::string _duckdb_interval_words_sql(const std::string& value) {
  static const std::pair<const char*, const char*> kUnits[] = {{"year", "years"},
                                                               {"month", "months"},
                                                               {"day", "days"},
                                                               {"hour", "hours"},
                                                               {"minute", "minutes"},
                                                               {"second", "seconds"},
                                                               {"millisecond", "milliseconds"},
                                                               {"microsecond", "microseconds"}};
  const auto extract = [](const std::string& unit) {
    return "extract(" + unit + " FROM _tv_lp_iv)::BIGINT";
  };
  std::string parts;
  const char* above = nullptr;
  for (const auto& [unit, plural] : kUnits) {
    std::string amount = extract(unit);
    if (above)
      amount = "(" + amount + " - " + extract(above) + " * 1000)";
    parts += std::string(", CASE WHEN ") + amount + " != 0 THEN " + amount +
             "::VARCHAR || CASE WHEN abs(" + amount + ") = 1 THEN ' " + unit + "' ELSE ' " +
             plural + "' END ELSE '' END";
    if (std::string_view(unit) == "second" || std::string_view(unit) == "millisecond")
      above = unit;
  }
  return "list_element(list_transform([" + value +
         "], _tv_lp_iv -> CASE WHEN _tv_lp_iv IS NULL THEN NULL ELSE "
         "coalesce(nullif(trim(regexp_replace("
         "concat_ws(' '" +
         parts + "), '\\s+', ' ', 'g')), ''), '0 seconds') END), 1)";
}

// Trino's own text of an interval is its clock form ('0 01:00:00.000'): the text is the one in
// words DuckDB's gives, from the days down to the milliseconds, which are all a Trino interval of
// days and times holds. The interval is written sixteen times (read from its column: the cast
// declares it).
std::string _trino_interval_words_sql() {
  std::string parts;
  for (const char* unit : {"day", "hour", "minute", "second", "millisecond"}) {
    const std::string amount = std::string(unit) + "(_TV_P1)";
    parts += ", CASE WHEN " + amount + " <> 0 THEN CAST(" + amount +
             " AS VARCHAR) || CASE WHEN abs(" + amount + ") = 1 THEN ' " + unit + "' ELSE ' " +
             unit + "s' END ELSE '' END";
  }
  return "CASE WHEN _TV_P1 IS NULL THEN NULL ELSE coalesce(nullif(trim(regexp_replace(concat_ws(' "
         "'" +
         parts + "), '\\s+', ' ')), ''), '0 seconds') END";
}

std::string _trino_timestamp_text_sql() {
  // The T that follows the day, which holds none; the pattern is anchored, so it is the only one
  // replaced.
  return "regexp_replace(_TV_P1, '^(\\s*[0-9]{4}-[0-9]{1,2}-[0-9]{1,2})T', '$1 ')";
}

SqlglotNode _sqlg_interval_to_varchar_duckdb(const SqlglotNode& interval_expr) {
  const auto select =
      sqltree::parse_one("SELECT " + _duckdb_interval_words_sql(":interval_value"), "duckdb");
  return sqltree::replace_placeholders(select->list("expressions").at(0),
                                       {{"interval_value", interval_expr}});
}

std::string _bigquery_timestamp_text_sql(const std::string& value, bool with_time_zone) {
  // BigQuery writes the fraction in groups of three digits and the zone's offset after it.
  if (!with_time_zone)
    return "REGEXP_REPLACE(CAST(DATETIME(" + value +
           ", 'UTC') AS STRING), r'(\\.\\d*[1-9])0+$|\\.0+$', r'\\1')";
  // A zoned value is a TIMESTAMP, whose text has its offset in UTC, or UTC_TO_LOCAL's DATETIME,
  // the wall time DuckDB writes without one: the value's own text serves both.
  return "REGEXP_REPLACE(CAST(" + value +
         " AS STRING), r'(?:(\\.\\d*[1-9])0+|\\.0+)(\\+00)?$', r'\\1\\2')";
}

std::string _bigquery_date_of_text_sql(const std::string& value, const std::string& cast,
                                       const std::string& stop) {
  // BigQuery's DATE reads a date alone, its TIMESTAMP what DuckDB's DATE reads but in UTC: it
  // tells a timestamp's text, whose date is the one written. It reads a zone's name after the time
  // as well, which DuckDB's filter refuses: a text of no form both read is refused as the filter
  // refuses it (NULL when tried), a NULL kept NULL. The timestamp is read only to tell whether
  // the text names one (its end of day as the day's start, which names the same date), as
  // _bigquery_timestamp_of_text_sql reads it; the text is written four times (read from its
  // column: the cast declares it), three when tried.
  const bool safe = cast == "SAFE_CAST";
  const std::string reader = safe ? "SAFE.TIMESTAMP" : "TIMESTAMP";
  const std::string refusal = safe ? std::string("NULL")
                                   : "ERROR(CONCAT(\"" + std::string(kTextCastRefusalHead) +
                                         "\", " + value + ", " + stop + "))";
  const std::string timestamp_text =
      "REGEXP_REPLACE(REGEXP_REPLACE(REGEXP_REPLACE(TRIM(" + value +
      "), r'^(\\d{4}-\\d{1,2}-\\d{1,2}[T ]\\d{1,2}:\\d{2})( ?(Z|[+-]\\d{2}(:?\\d{2})?))?$', "
      "r'\\1:00\\2'), r'(\\.\\d{6})\\d+', r'\\1'), r'[T ]24:00(:00([.]0*)?)?', 'T00:00:00')";
  return "IF(NOT REGEXP_CONTAINS(" + value + ", r'" + _held_date_text_pattern(kDateTextPattern) +
         "'), " + refusal + ", IF(" + reader + "(" + timestamp_text + ") IS NULL, NULL, " + cast +
         "(REGEXP_EXTRACT(TRIM(" + value + "), r'^[0-9]+-[0-9]+-[0-9]+') AS DATE)))";
}

namespace {

// The stop message's head inside a SQL string literal.
std::string quoted_head() {
  std::string head;
  for (const char c : kTextCastRefusalHead)
    head += c == '\'' ? std::string("''") : std::string(1, c);
  return head;
}

} // namespace

namespace {

// Whether `pattern` is `^(...)$`, its group 1 the whole text it matches: a text it matches is then
// its own group. Bracket expressions are skipped, whose parentheses open no group.
bool group_is_whole_text(std::string_view pattern) {
  if (pattern.size() < 4 || !pattern.starts_with("^(") || !pattern.ends_with(")$"))
    return false;
  int depth = 0;
  for (std::size_t i = 1; i + 1 < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\')
      return false; // an escape this scan does not read
    if (c == '[') {
      // A bracket expression: `]` first in it is a member; `[:class:]` holds one more `]`.
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^')
        ++j;
      if (j < pattern.size() && pattern[j] == ']')
        ++j;
      while (j < pattern.size() && pattern[j] != ']') {
        if (pattern[j] == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
          const std::size_t end = pattern.find(":]", j + 2);
          if (end == std::string_view::npos)
            return false;
          j = end + 2;
          continue;
        }
        ++j;
      }
      if (j >= pattern.size())
        return false;
      i = j;
      continue;
    }
    if (c == '(')
      ++depth;
    else if (c == ')' && --depth == 0)
      return i == pattern.size() - 2;
  }
  return false;
}

} // namespace

std::string _duckdb_checked_text_sql(std::string_view text, std::string_view pattern) {
  const std::string t(text);
  const std::string p = "'" + std::string(pattern) + "'";
  const std::string head = quoted_head();
  // A pattern whose group is the whole text passes the text itself: no second match per row.
  const std::string passed =
      group_is_whole_text(pattern) ? t : "regexp_extract(" + t + ", " + p + ", 1)";
  return "CASE WHEN " + t + " IS NULL OR regexp_matches(" + t + ", " + p + ") THEN " + passed +
         " ELSE error(concat('" + head + "', " + t + ", _TV_STOP)) END";
}

std::string _trino_text_pattern(std::string_view duckdb_pattern) {
  std::string out(duckdb_pattern);
  const auto swap = [&out](std::string_view from, std::string_view to) {
    if (const auto at = out.find(from); at != std::string::npos)
      out.replace(at, from.size(), to);
  };
  swap("^([[:space:]]*", "^\\s*(");
  swap("[[:space:]]*)$", ")\\s*$");
  return out;
}

std::string _serving_text_pattern(std::string_view duckdb_pattern) {
  std::string out(duckdb_pattern);
  const auto swap = [&out](std::string_view from, std::string_view to) {
    if (const auto at = out.find(from); at != std::string::npos)
      out.replace(at, from.size(), to);
  };
  swap("^([[:space:]]*", "^[[:space:]]*(");
  swap("[[:space:]]*)$", ")[[:space:]]*$");
  return "(?s)" + out + "|^.*$";
}

std::string _trino_checked_text_sql(std::string_view pattern) {
  const std::string p = "'" + std::string(pattern) + "'";
  return "IF(_TV_P1 IS NULL OR regexp_like(_TV_P1, " + p + "), regexp_extract(_TV_P1, " + p +
         ", 1), fail(concat('" + quoted_head() + "', _TV_P1, _TV_STOP)))";
}

// DuckDB's and Trino's casts to a narrower integer type stop past its range in their own words.
// DuckDB checks a float's range before it rounds it (127.5 becomes -128 as a TINYINT): a float
// is cast through BIGINT, whose cast rounds half to even first.
std::string _duckdb_range_checked_sql(std::string_view type, bool through_bigint) {
  return through_bigint ? "CAST(CAST(_TV_P1 AS BIGINT) AS " + std::string(type) + ")"
                        : "CAST(_TV_P1 AS " + std::string(type) + ")";
}

// Trino's float is made whole half to even before it (its own cast rounds half away from zero).
std::string _trino_range_checked_sql(std::string_view type, bool) {
  return "CAST(_TV_P1 AS " + std::string(type) + ")";
}

bool _narrows_integer(const dm::Type& source, const dm::Type& target) {
  if (!(target.is_tinyint() || target.is_smallint() || target.is_int()))
    return false;
  // A narrower integer always fits.
  if (source.is_tinyint() || (source.is_smallint() && !target.is_tinyint()) ||
      (source.is_int() && target.is_int()))
    return false;
  return source.is_numeric() || source.is_varchar();
}

std::string _bigquery_timestamp_cast_text_sql(const std::string& value, const std::string& stop,
                                              bool safe) {
  // A text the filter refuses is NULL when tried, else a stop quoting it; a NULL passes the IF as
  // a NULL test does. The offset after the time is left aside before the timestamp is read; the
  // end of a day is told from the text as it stands, the offset after it no digit.
  const std::string refusal = safe ? std::string("NULL")
                                   : "ERROR(CONCAT(\"" + std::string(kTextCastRefusalHead) +
                                         "\", " + value + ", " + stop + "))";
  return "IF(NOT REGEXP_CONTAINS(" + value + ", r'" +
         _held_date_text_pattern(kTimestampTextPattern) + "'), " + refusal + ", " +
         dateandtime::_bigquery_timestamp_of_text_sql(
             "REGEXP_REPLACE(TRIM(" + value +
                 "), r'(:[0-9]{2}(?:[.][0-9]+)?) ?(?:Z|[+-][0-9]{2}(?::?[0-9]{2})?)$| "
                 "[uU][tT][cC]$', r'\\1')",
             safe ? "SAFE.TIMESTAMP" : "TIMESTAMP", value) +
         ")";
}

std::string _bigquery_checked_text_in_place_sql(const std::string& value, std::string_view pattern,
                                                const std::string& stop) {
  return "IF(" + value + " IS NULL OR REGEXP_CONTAINS(" + value + ", r'" + std::string(pattern) +
         "'), " + value + ", ERROR(CONCAT(\"" + std::string(kTextCastRefusalHead) + "\", " + value +
         ", " + stop + ")))";
}

std::string _bigquery_float_text_sql(const std::string& value, std::string_view cast_fn,
                                     std::string_view percent) {
  const std::string pc(percent), f = value;
  const auto digits = [&](const char* n) { return "FORMAT('" + pc + "." + n + "g', " + f + ")"; };
  const auto reads_back = [&](const char* n) {
    return "CAST(" + digits(n) + " AS FLOAT64) = " + f;
  };
  // A text without a point or an exponent is whole: DuckDB writes its ".0".
  const auto pointed = [&](const std::string& text) {
    return "REGEXP_REPLACE(" + text + ", r'^([^.e]*)$', r'\\1.0')";
  };
  // The shortest digits that read back as the value: %g of 15 digits where they do (its trailing
  // zeros dropped, any value of no more digits reads back so), else of 16, else 17. %g writes the
  // exponent form from the power of ten of its digit count: from 1e15 to below 1e16 a value of
  // 15 digits is whole and written plainly by %.1f, and past 1e16 one of 17 digits by %.16e. A
  // value below the smallest normal float holds fewer digits, which 15 of them do not show: the
  // fewest that read back are found one count after another.
  std::string fewest = "CASE";
  for (int n = 1; n < 17; ++n)
    fewest += " WHEN " + reads_back(std::to_string(n).c_str()) + " THEN " + std::to_string(n);
  fewest += " ELSE 17 END";
  return "CASE WHEN " + f + " IS NULL THEN NULL WHEN " + f + " = 0 THEN IF(IEEE_DIVIDE(1, " + f +
         ") < 0, '-0.0', '0.0') WHEN IS_NAN(" + f + ") OR IS_INF(" + f + ") THEN " +
         std::string(cast_fn) + "(" + f + " AS STRING) WHEN ABS(" + f +
         ") < 2.2250738585072014e-308 THEN FORMAT('" + pc + ".*g', " + fewest + ", " + f +
         ") WHEN " + reads_back("15") + " THEN IF(ABS(" + f + ") >= 1e15 AND ABS(" + f +
         ") < 1e16, FORMAT('" + pc + ".1f', " + f + "), " + pointed(digits("15")) + ") WHEN " +
         reads_back("16") + " THEN " + pointed(digits("16")) + " WHEN ABS(" + f +
         ") >= 1e16 THEN FORMAT('" + pc + ".16e', " + f + ") ELSE " + pointed(digits("17")) +
         " END";
}

namespace {

// BigQuery's read of the field `name` of the row named `row`, the name quoted as its struct
// type spells it.
std::string bigquery_field_read(std::string_view row, const std::string& name,
                                std::size_t position) {
  const std::string spelled =
      value::str_lower(name.empty() ? "field_" + std::to_string(position) : name);
  return sqltree::generate(
      *sqltree::column(sqltree::to_identifier(spelled, true), sqltree::to_identifier(row)),
      "bigquery");
}

} // namespace

std::string _bigquery_number_texts_sql(const std::string& value, const dm::Type& source,
                                       const dm::Type& target, std::string_view cast_fn,
                                       std::string_view percent) {
  if (target.is_varchar() && source.is_xxxfloat())
    return _bigquery_float_text_sql(value, cast_fn, percent);
  if (const auto* decimal = dynamic_cast<const dm::ScalarType*>(&source);
      target.is_varchar() && source.is_decimal() && decimal && decimal->scale)
    return "FORMAT('" + std::string(percent) + "." + std::to_string(*decimal->scale) + "f', " +
           value + ")";
  if (source.is_row() && target.is_row()) {
    const auto& fields = source.get_row_inner_type();
    const auto& targets = target.get_row_inner_type();
    if (fields.size() != targets.size())
      return {};
    // The fields are gathered by position: the cast around the rebuilt row names them.
    std::string rebuilt;
    bool changed = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string read = bigquery_field_read("_tv_r", fields[i].name, i + 1);
      std::string text;
      if (fields[i].field_type && targets[i].field_type)
        text = _bigquery_number_texts_sql(read, *fields[i].field_type, *targets[i].field_type,
                                          cast_fn, percent);
      changed = changed || !text.empty();
      rebuilt += (i ? ", " : "") + (text.empty() ? read : text);
    }
    if (!changed)
      return {};
    return "(SELECT IF(_tv_r IS NULL, NULL, STRUCT(" + rebuilt + ")) FROM (SELECT " + value +
           " AS _tv_r))";
  }
  if (source.is_array() && target.is_array() && source.get_array_inner_type() &&
      target.get_array_inner_type()) {
    const std::string element = _bigquery_number_texts_sql(
        "_tv_x", *source.get_array_inner_type(), *target.get_array_inner_type(), cast_fn, percent);
    if (element.empty())
      return {};
    return "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT " + element +
           " FROM UNNEST(_tv_a) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT " +
           value + " AS _tv_a))";
  }
  return {};
}

std::string _bigquery_safe_decimal_sql(const std::string& value, const std::string& type_sql,
                                       const std::string& scale, const std::string& digits) {
  const std::string wide = "SAFE_CAST(" + value + " AS BIGNUMERIC)";
  return "IF(ABS(ROUND(" + wide + ", " + scale + ")) >= POW(BIGNUMERIC '10', " + digits +
         "), NULL, CAST(" + wide + " AS " + type_sql + "))";
}

std::string _bigquery_float_decimal_sql(const std::string& value, bool safe,
                                        const std::string& scale) {
  const std::string product =
      safe ? "SAFE_MULTIPLY(" + value + ", 1e" + scale + ")" : value + " * 1e" + scale;
  return std::string(safe ? "SAFE_CAST" : "CAST") + "(ROUND(" + product +
         ") AS BIGNUMERIC) / POW(BIGNUMERIC '10', " + scale + ")";
}

std::string _held_date_text_pattern(std::string_view duckdb_pattern) {
  std::string out(duckdb_pattern);
  const auto drop = [&out](std::string_view piece) {
    if (const auto at = out.find(piece); at != std::string::npos)
      out.erase(at, piece.size());
  };
  drop("( [(]BC[)])?");
  drop("|-?[iI][nN][fF][iI][nN][iI][tT][yY]");
  if (const auto at = out.find("(-?([0-9]{4}|"); at != std::string::npos)
    out.erase(at + 1, 2);
  return out;
}

std::string _bigquery_text_cast_sql(const std::string& value, char kind,
                                    const std::string& type_sql, bool safe,
                                    const std::string& stop) {
  if (kind == 'D')
    return _bigquery_date_of_text_sql(value, safe ? "SAFE_CAST" : "CAST", stop);
  if (kind == 'T')
    return _bigquery_timestamp_cast_text_sql(value, stop, safe);
  // BigQuery reads hexadecimal digits in a float's text ('0x10' is 16): the filter passes the
  // forms every engine reads, blanks around them, which BigQuery's cast reads. SAFE_CAST takes any
  // other text made empty (a second branch matches it whole), CAST stops on it.
  const std::string_view pattern = kind == 'N' ? kDecimalTextPattern : kFloatTextPattern;
  if (safe)
    return "SAFE_CAST(REGEXP_REPLACE(" + value + ", r'(?s)" + std::string(pattern) +
           "|^.*$', r'\\1') AS " + type_sql + ")";
  return "CAST(" + _bigquery_checked_text_in_place_sql(value, pattern, stop) + " AS " + type_sql +
         ")";
}

std::string _bigquery_safe_decimal_of_text_sql(const std::string& value,
                                               const std::string& type_sql,
                                               const std::string& scale,
                                               const std::string& digits) {
  // A text the filter refuses is NULL, as its BIGNUMERIC is where it has too many digits; so is
  // one whose rounding to the scale does not fit the width (SAFE_CAST to a NUMERIC of a given
  // width stops the query there). IF reads its result only where its test holds.
  return "IF(REGEXP_CONTAINS(" + value + ", r'" + std::string(kDecimalTextPattern) +
         "') AND ABS(ROUND(SAFE_CAST(" + value + " AS BIGNUMERIC), " + scale +
         ")) < POW(BIGNUMERIC '10', " + digits + "), CAST(SAFE_CAST(" + value +
         " AS BIGNUMERIC) AS " + type_sql + "), NULL)";
}

std::string _bigquery_to_json_sql(const std::string& value,
                                  std::optional<bool> timestamps_with_time_zone,
                                  bool float_elements) {
  // TO_JSON gives the JSON null for a SQL NULL, and a timestamp in its own form.
  std::string encoded = "TO_JSON(_tv_j)";
  // TO_JSON writes a negative zero as 0.0: it is the JSON number -0.0, as DuckDB writes it.
  if (float_elements)
    encoded = "TO_JSON(ARRAY(SELECT IF(_tv_x = 0 AND IEEE_DIVIDE(1, _tv_x) < 0, "
              "PARSE_JSON('-0.0'), TO_JSON(_tv_x)) FROM UNNEST(_tv_j) AS _tv_x WITH OFFSET AS "
              "_tv_o ORDER BY _tv_o))";
  else if (timestamps_with_time_zone)
    encoded = "TO_JSON(ARRAY(SELECT " +
              _bigquery_timestamp_text_sql("_tv_x", *timestamps_with_time_zone) +
              " FROM UNNEST(_tv_j) AS _tv_x WITH OFFSET AS _tv_o ORDER BY _tv_o))";
  return "(SELECT IF(_tv_j IS NULL, NULL, " + encoded + ") FROM (SELECT " + value + " AS _tv_j))";
}

SqlglotNode _sqlg_timestamp_to_varchar_trino(const SqlglotNode& timestamp_expr) {
  const SqlglotNode raw = sqltree::cast(timestamp_expr, "VARCHAR", "trino");
  const SqlglotNode zeros =
      sqltree::make(Kind::Trim, {{"this", raw}, {"expression", sqltree::literal_string("0")}});
  const SqlglotNode trimmed =
      sqltree::make(Kind::Trim, {{"this", zeros}, {"expression", sqltree::literal_string(".")}});
  return sqltree::make(
      Kind::If, {{"this", sqltree::make(Kind::RegexpLike,
                                        {{"this", raw},
                                         {"expression", sqltree::literal_string("\\.\\d+$")}})},
                 {"true", trimmed},
                 {"false", raw}});
}

std::optional<std::string> _trino_nonfinite_float_spelling(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  const std::string key = value::str_lower(text.substr(start, end - start));
  static const std::pair<const char*, const char*> kSpellings[] = {{"nan", "NaN"},
                                                                   {"inf", "Infinity"},
                                                                   {"+inf", "Infinity"},
                                                                   {"infinity", "Infinity"},
                                                                   {"+infinity", "Infinity"},
                                                                   {"-inf", "-Infinity"},
                                                                   {"-infinity", "-Infinity"}};
  for (const auto& [accepted, spelling] : kSpellings)
    if (key == accepted)
      return std::string(spelling);
  return std::nullopt;
}

} // namespace tarnvale::translator::functions::sql::conversion
