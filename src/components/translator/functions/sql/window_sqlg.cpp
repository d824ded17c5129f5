// The syntax-tree lowering of the window functions: the predicate, the OVER clause and its frame,
// the call inside OVER, the expanded regressions and the builder that puts them together.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/window.h"
#include "components/translator/utils.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql::window {

using datamodel::ExprPtr;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodeList;

namespace {

std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The parameter when the call wrote it, else null.
ExprPtr written(const SqlgBuild& b, std::string_view name) {
  ExprPtr expr = b.p(name);
  return expr && b.ne(expr) ? expr : nullptr;
}

std::string literal_text(const ExprPtr& expr) {
  const value::Value v = expr->get_value();
  return v.is_str() ? v.as_str() : v.str();
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

SqlglotNode if_null(const SqlglotNode& condition, const SqlglotNode& value) {
  return sqltree::make(Kind::If,
                       {{"this", condition}, {"true", value}, {"false", sqltree::null()}});
}

SqlglotNode where_node(const SqlgBuild& b, const ExprPtr& where) {
  return sqltree::make(Kind::Where, {{"this", b.recurse(where)}});
}

SqlglotNode number(std::int64_t n) {
  return sqltree::literal_number(n);
}

SqlglotNode cast_to_feature(const SqlgBuild& b, const SqlglotNode& node) {
  return sqltree::cast(node, b.type_for(), false);
}

} // namespace

// --- Predicate, frame and OVER ----------------------------------------------------------------

WindowPredicate _window_predicate(const SqlgBuild& b) {
  ExprPtr where = written(b, "where");
  if (!where)
    return {};
  const ExprPtr kind = written(b, "predicate_kind");
  return {where, kind ? upper(literal_text(kind)) : std::string("FILTER")};
}

std::pair<SqlglotNode, std::optional<std::string>> _window_frame_bound(const SqlgBuild& b,
                                                                       const ExprPtr& keyword_param,
                                                                       const ExprPtr& expr_param,
                                                                       std::string_view expr_name) {
  const std::string keyword = upper(literal_text(keyword_param));
  if (keyword == "UNBOUNDED PRECEDING")
    return {sqltree::var("UNBOUNDED"), "PRECEDING"};
  if (keyword == "UNBOUNDED FOLLOWING")
    return {sqltree::var("UNBOUNDED"), "FOLLOWING"};
  if (keyword == "CURRENT ROW")
    return {sqltree::var("CURRENT ROW"), std::nullopt};
  // NULL as written is a literal of no type.
  const auto type = b.gto(expr_param);
  if (expr_param->is_literal() && type && type->is_unspecified())
    b.raise_user_exception_at(expr_name, std::string(kFrameOffsetNullCode),
                              std::string(kFrameOffsetNullMessage) + " when defining " +
                                  b.defining_feature_label() + ".");
  // A decimal is written as its text.
  if (const value::Value v = expr_param->is_literal() ? expr_param->get_value() : value::Value();
      (v.is_int() && v.as_int() < 0) || (v.is_float() && v.as_float() < 0) ||
      (v.is_str() && type && type->is_decimal() && std::strtod(v.as_str().c_str(), nullptr) < 0))
    b.raise_user_exception_at(expr_name, std::string(kFrameOffsetNegativeCode),
                              std::string(kFrameOffsetNegativeMessage) + " when defining " +
                                  b.defining_feature_label() + ".");
  SqlglotNode offset = b.recurse(expr_param);
  if (b.ctx->base_language != LanguageEnum::DUCKDB || expr_param->is_literal())
    return {offset, keyword};
  // DuckDB reads a NULL offset of a row as 0 and a negative number of rows as an empty frame:
  // such a row stops the query instead.
  if (type && (type->is_xxxint() || type->is_xxxfloat() || type->is_decimal())) {
    SqlglotNode form =
        _sqlg_parse_expression(kDuckDbCheckedFrameOffset, "duckdb", "DUCKDB-FORM-PARSE",
                               "A DuckDB form of the catalogue does not parse.");
    form = _sqlg_replace_column(form, "_TV_STOP_NEGATIVE",
                                b.stop_text(kFrameOffsetNegativeRowMessage));
    form = _sqlg_replace_column(form, "_TV_STOP_NULL", b.stop_text(kFrameOffsetNullRowMessage));
    return {_sqlg_replace_column(form, "_TV_P1", offset), keyword};
  }
  offset = sqltree::make(
      Kind::Coalesce,
      {{"this", offset},
       {"expressions",
        sqltree::NodeList{sqlg::sqlg_func("error", {b.stop_text(kFrameOffsetNullRowMessage)})}}});
  return {offset, keyword};
}

SqlglotNode _window_frame_spec(const SqlgBuild& b) {
  const ExprPtr frame_type = written(b, "frame_type");
  if (!frame_type)
    return nullptr;
  auto [start, start_side] =
      _window_frame_bound(b, b.p("frame_begin"), b.p("frame_begin_expr"), "frame_begin_expr");
  std::vector<sqltree::Node::ArgEntry> args = {{"kind", literal_text(frame_type)},
                                               {"start", start}};
  if (start_side)
    args.push_back({"start_side", *start_side});
  if (written(b, "frame_end")) {
    auto [end, end_side] =
        _window_frame_bound(b, b.p("frame_end"), b.p("frame_end_expr"), "frame_end_expr");
    args.push_back({"end", end});
    if (end_side)
      args.push_back({"end_side", *end_side});
  }
  return sqltree::make(Kind::WindowSpec, std::move(args));
}

namespace {

// The ORDER BY terms of a window. BigQuery sorts a NaN below every number, DuckDB above: there a
// float key is sorted first by whether it is NaN, in the key's direction, as the query's ORDER BY
// is. A RANGE frame measured in the key's units takes a single key, so it keeps BigQuery's order.
NodeList _window_order_terms(const SqlgBuild& b) {
  NodeList terms = aggregate::_sqlg_order_by_terms(b);
  if (b.ctx->base_language != LanguageEnum::BIGQUERY)
    return terms;
  const auto exprs = b.inner_exprs(b.p("order_by"));
  const ExprPtr frame_type = written(b, "frame_type");
  if (frame_type && upper(literal_text(frame_type)) == "RANGE" &&
      (written(b, "frame_begin_expr") || written(b, "frame_end_expr"))) {
    // Where such a frame reaches an end of the partition, the NaN keys are the last ones there as
    // in DuckDB: ranked as the greatest number, peers of an infinity.
    const ExprPtr end = written(b, "frame_end");
    const bool unbounded = upper(literal_text(b.p("frame_begin"))) == "UNBOUNDED PRECEDING" ||
                           (end && upper(literal_text(end)) == "UNBOUNDED FOLLOWING");
    if (const auto type = exprs && !exprs->empty() ? b.gto(exprs->front()) : nullptr;
        unbounded && type && type->is_xxxfloat() && !terms.empty()) {
      const SqlglotNode key = terms.front()->node("this");
      terms.front() = sqltree::make(
          Kind::Ordered,
          {{"this",
            sqltree::make(Kind::If,
                          {{"this", sqlg::sqlg_func("IS_NAN", {key->copy()})},
                           {"true", sqltree::cast(sqltree::literal_string("inf"),
                                                  sqltree::DataType::build("DOUBLE"), false)},
                           {"false", key->copy()}})},
           {"desc", terms.front()->flag("desc")},
           {"nulls_first", terms.front()->flag("nulls_first")}});
    }
    return terms;
  }
  NodeList out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const auto type = exprs && i < exprs->size() ? b.gto((*exprs)[i]) : nullptr;
    if (type && type->is_xxxfloat())
      out.push_back(sqltree::make(
          Kind::Ordered, {{"this", sqlg::sqlg_func("IS_NAN", {terms[i]->node("this")->copy()})},
                          {"desc", terms[i]->flag("desc")},
                          {"nulls_first", terms[i]->flag("nulls_first")}}));
    out.push_back(terms[i]);
  }
  return out;
}

// The PARTITION BY terms of a window: the WITHIN WHERE guard first, then the written terms.
NodeList _window_partitions(const SqlgBuild& b, const ExprPtr& within_where) {
  NodeList partitions;
  if (within_where)
    partitions.push_back(b.recurse(within_where));
  if (const ExprPtr partition_by = written(b, "partition_by"))
    if (const auto items = b.inner_exprs(partition_by))
      for (const ExprPtr& item : *items) {
        SqlglotNode term = b.recurse(item);
        // BigQuery partitions by no STRUCT: a row partitions by its text (equal rows give equal
        // texts).
        if (const auto type = b.gto(item);
            b.ctx->base_language == shared::LanguageEnum::BIGQUERY && type && type->is_row())
          term = sqlg::sqlg_func("TO_JSON_STRING", {term});
        partitions.push_back(std::move(term));
      }
  return partitions;
}

// BigQuery takes no frame on the numbering functions, on NTILE, LAG and LEAD, which DuckDB computes
// over the whole partition whatever frame the request writes: there the frame is left out.
bool takes_no_frame(const SqlglotNode& call) {
  SqlglotNode inner = call;
  while (inner && (inner->kind() == Kind::IgnoreNulls || inner->kind() == Kind::RespectNulls))
    inner = inner->node("this");
  if (!inner)
    return false;
  switch (inner->kind()) {
  case Kind::Rank:
  case Kind::DenseRank:
  case Kind::RowNumber:
  case Kind::PercentRank:
  case Kind::CumeDist:
  case Kind::Ntile:
  case Kind::Lag:
  case Kind::Lead:
    return true;
  default:
    return false;
  }
}

// `call` over the window the request writes; `reversed` turns every ORDER BY term around (its
// direction and its NULLs), and `frame`, when given, stands for the written frame.
SqlglotNode window_over(const SqlgBuild& b, const SqlglotNode& call, const ExprPtr& within_where,
                        bool reversed, SqlglotNode frame) {
  NodeList partitions = _window_partitions(b, within_where);
  std::vector<sqltree::Node::ArgEntry> args = {{"this", call}, {"over", std::string("OVER")}};
  if (!partitions.empty())
    args.push_back({"partition_by", std::move(partitions)});
  if (written(b, "order_by")) {
    NodeList terms = _window_order_terms(b);
    if (reversed)
      for (SqlglotNode& term : terms)
        term = sqltree::make(Kind::Ordered, {{"this", term->node("this")->copy()},
                                             {"desc", !term->flag("desc")},
                                             {"nulls_first", !term->flag("nulls_first")}});
    if (!terms.empty())
      args.push_back({"order", sqltree::make(Kind::Order, {{"expressions", std::move(terms)}})});
  }
  if (!frame && !(b.ctx->base_language == LanguageEnum::BIGQUERY && takes_no_frame(call)))
    frame = _window_frame_spec(b);
  if (frame)
    args.push_back({"spec", std::move(frame)});
  return sqltree::make(Kind::Window, std::move(args));
}

} // namespace

SqlglotNode _window_over(const SqlgBuild& b, const SqlglotNode& call, const ExprPtr& within_where) {
  return window_over(b, call, within_where, false, nullptr);
}

SqlglotNode _window_within_wrap(const SqlgBuild& b, const SqlglotNode& node, const ExprPtr& where,
                                const std::optional<std::string>& predicate_kind) {
  if (!where || predicate_kind != "WITHIN")
    return node;
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", b.recurse(where)}, {"true", node}})}}});
}

// --- The call inside OVER ---------------------------------------------------------------------

SqlglotNode _window_inner_call(const SqlgBuild& b, std::string_view base_function,
                               const std::vector<ExprPtr>& exprs, const ExprPtr& where,
                               const std::optional<std::string>& predicate_kind,
                               bool emulate_filter, LanguageEnum base_language) {
  const bool use_if_filter = emulate_filter && where && predicate_kind == "FILTER";
  const bool trino = base_language == LanguageEnum::TRINO;
  auto arg = [&](std::size_t i) -> const ExprPtr& {
    if (i >= exprs.size())
      throw shared::ApplicationException(
          "WINDOW-ARGUMENT-MISSING", std::string(base_function) + "() OVER ... reads argument " +
                                         std::to_string(i + 1) + " of a call with " +
                                         std::to_string(exprs.size()) + ".");
    return exprs[i];
  };
  auto lowered = [&](std::size_t i) { return b.recurse(arg(i)); };
  // Each fold lowers the condition anew: no node stands at two places of the tree.
  auto fold = [&](const SqlglotNode& x) { return if_null(b.recurse(where), x); };
  auto value = [&](std::size_t i) {
    SqlglotNode v = lowered(i);
    return use_if_filter ? fold(v) : v;
  };
  auto distinct = [&] {
    const ExprPtr flag = written(b, "is_distinct");
    return flag && flag->get_value().truthy();
  };
  auto maybe_distinct = [](bool d, const SqlglotNode& x) {
    return d ? sqltree::make(Kind::Distinct, {{"expressions", NodeList{x}}}) : x;
  };

  if (base_function == "LEAD" || base_function == "LAG") {
    std::vector<sqltree::Node::ArgEntry> args = {{"this", value(0)}};
    if (exprs.size() >= 2)
      args.push_back({"offset", lowered(1)});
    if (exprs.size() >= 3)
      args.push_back({"default", lowered(2)});
    return sqltree::make(base_function == "LEAD" ? Kind::Lead : Kind::Lag, std::move(args));
  }
  for (const auto& [name, kind] : _WINDOW_PURE_NULLARY())
    if (name == base_function)
      return sqltree::make(kind);
  // A count read from a column is checked in each row where the engine would stop in its own
  // words (NTILE on DuckDB and Trino, NTH_VALUE on Trino) or answer NULL (NTH_VALUE on DuckDB),
  // and on the serving runtime, which reads no lambda (the count written three times, twice on
  // Trino).
  const auto checked_count = [&](std::size_t i, std::string_view message) {
    SqlglotNode count = lowered(i);
    if (arg(i)->is_literal() || base_language == LanguageEnum::BIGQUERY)
      return count;
    if (base_language == LanguageEnum::DATAFUSION)
      return _sqlg_replace_column(
          _sqlg_form_nodes(aggregate::_serving_checked_integer("_TV_P1", kCountBounds, "_TV_STOP"),
                           "datafusion", "SERVING-FORM-PARSE",
                           "A serving form of the catalogue does not parse.", {count}),
          "_TV_STOP", b.stop_text(message));
    const bool trino = base_language == LanguageEnum::TRINO;
    SqlglotNode form =
        trino ? _sqlg_parse_expression(kTrinoCheckedCount, "trino", "TRINO-FORM-PARSE",
                                       "A Trino form of the catalogue does not parse.")
              : _sqlg_parse_expression(kDuckDbCheckedNthValueRow, "duckdb", "DUCKDB-FORM-PARSE",
                                       "A DuckDB form of the catalogue does not parse.");
    form = _sqlg_replace_column(form, "_TV_STOP", b.stop_text(message));
    return _sqlg_replace_column(form, "_TV_P1", count);
  };
  if (base_function == "NTILE")
    return sqltree::make(Kind::Ntile, {{"this", checked_count(0, kNtileBucketsStopMessage)}});
  if (base_function == "FIRST_VALUE")
    return sqltree::make(Kind::FirstValue, {{"this", value(0)}});
  if (base_function == "LAST_VALUE")
    return sqltree::make(Kind::LastValue, {{"this", value(0)}});
  if (base_function == "NTH_VALUE")
    return sqltree::make(Kind::NthValue, {{"this", value(0)},
                                          {"offset", checked_count(1, kNthValueRowStopMessage)}});
  if (base_function == "COUNT") {
    const bool d = distinct();
    SqlglotNode counted;
    if (!exprs.empty())
      counted = value(0);
    else if (use_if_filter)
      // A folded FILTER counts a 1 for each admitted row: IF(condition, *, NULL) is no argument.
      counted = fold(number(1));
    else
      counted = sqltree::star();
    return sqltree::make(Kind::Count, {{"this", maybe_distinct(d, counted)}});
  }
  // A frame that no row enters (nor one the FILTER admits) counts NULL, as DuckDB's COUNT_IF and
  // the serving runtime's sum of flags give it, where the counts of Trino and BigQuery give 0:
  // their flags are summed.
  if (base_function == "COUNT_IF" &&
      (use_if_filter || trino || base_language == LanguageEnum::BIGQUERY)) {
    SqlglotNode flag =
        sqltree::make(Kind::If, {{"this", lowered(0)}, {"true", number(1)}, {"false", number(0)}});
    return sqltree::make(Kind::Sum, {{"this", use_if_filter ? fold(flag) : flag}});
  }
  if (base_function == "ARRAY_AGG") {
    const bool d = distinct();
    // Trino's folded FILTER wraps each kept value in an array of one: a kept NULL stays apart from
    // the NULL of a row left out, which the windowed call below drops.
    SqlglotNode a = trino && use_if_filter ? fold(sqltree::array({lowered(0)})) : value(0);
    // BigQuery's array cannot hold a NULL value of a row the FILTER keeps: that row stops the
    // query, naming the feature.
    if (base_language == LanguageEnum::BIGQUERY && where && predicate_kind == "FILTER")
      a = sqltree::make(Kind::Coalesce,
                        {{"this", a},
                         {"expressions", NodeList{sqlg::sqlg_func(
                                             "ERROR", {b.stop_text(kArrayAggKeptNullMessage)})}}});
    if (trino && written(b, "order_by")) {
      NodeList terms = aggregate::_sqlg_order_by_terms(b);
      if (!terms.empty())
        a = sqltree::make(Kind::Order, {{"this", a}, {"expressions", std::move(terms)}});
    }
    return sqltree::make(Kind::ArrayAgg, {{"this", maybe_distinct(d, a)}});
  }
  if (base_function == "APPROX_DISTINCT") {
    SqlglotNode accuracy = exprs.size() >= 2 ? lowered(1) : nullptr;
    SqlglotNode v = value(0);
    if (accuracy)
      return sqltree::make(Kind::ApproxDistinct, {{"this", v}, {"accuracy", accuracy}});
    return sqltree::make(Kind::ApproxDistinct, {{"this", v}});
  }
  // The frame's values as the grouped median reads them (aggregate::median_decimal_type): on
  // Trino those of its exact median, read from them below.
  if (base_function == "MEDIAN") {
    const std::optional<std::string> median_read_as = aggregate::median_decimal_type(b.gto(arg(0)));
    SqlglotNode v =
        sqltree::cast(value(0), sqltree::DataType::build(median_read_as.value_or("DOUBLE")), false);
    return sqltree::make(trino ? Kind::ArrayAgg : Kind::Median, {{"this", v}});
  }
  if (base_function == "QUANTILE_CONT" || base_function == "QUANTILE_DISC") {
    SqlglotNode q = sqltree::cast(lowered(1), sqltree::DataType::build("DOUBLE"), false);
    SqlglotNode v = value(0);
    // DuckDB interpolates DECIMALs at their own scale: the continuous quantile, a DOUBLE,
    // interpolates their DOUBLEs.
    if (const auto type = b.gto(arg(0));
        base_function == "QUANTILE_CONT" && type && type->is_decimal())
      v = sqltree::cast(v, sqltree::DataType::build("DOUBLE"), false);
    if (trino)
      return sqltree::make(Kind::ApproxQuantile, {{"this", v}, {"quantile", q}});
    return sqltree::make(base_function == "QUANTILE_CONT" ? Kind::PercentileCont
                                                          : Kind::PercentileDisc,
                         {{"this", v}, {"expression", q}});
  }
  if (base_function == "STRING_AGG") {
    SqlglotNode a = value(0);
    if (trino)
      a = sqltree::make(
          Kind::Order,
          {{"this", a},
           {"expressions", NodeList{sqltree::make(Kind::Ordered, {{"this", a->copy()}})}}});
    return sqltree::make(Kind::GroupConcat, {{"this", a}, {"separator", lowered(1)}});
  }
  if (base_function == "PRODUCT" && trino) {
    auto lambda = [] {
      return sqltree::make(
          Kind::Lambda,
          {{"this", sqltree::make(Kind::Mul, {{"this", sqltree::to_identifier("a")},
                                              {"expression", sqltree::to_identifier("b")}})},
           {"expressions", NodeList{sqltree::to_identifier("a"), sqltree::to_identifier("b")}}});
    };
    return sqlg::sqlg_func("reduce_agg",
                           {value(0), cast_to_feature(b, number(1)), lambda(), lambda()});
  }
  auto folded_all = [&](NodeList args) {
    if (use_if_filter)
      for (auto& a : args)
        a = fold(a);
    return args;
  };
  if (base_function == "MIN" || base_function == "MAX" || base_function == "MIN_BY" ||
      base_function == "MAX_BY") {
    NodeList args = {lowered(0)};
    const bool by = base_function == "MIN_BY" || base_function == "MAX_BY";
    if (by) {
      args.push_back(lowered(1));
      if (exprs.size() >= 3)
        args.push_back(lowered(2));
    } else if (exprs.size() >= 2) {
      args.push_back(lowered(1));
    }
    // The count of MIN_BY and MAX_BY is a constant of the call: a folded one would be NULL on the
    // rows the FILTER leaves out, which no dialect takes.
    const std::size_t count_at = by ? 2 : 1;
    if (use_if_filter)
      for (std::size_t i = 0; i < args.size(); ++i)
        if (i < count_at)
          args[i] = fold(args[i]);
    return aggregate::_sqlg_agg_node(base_function, std::move(args));
  }
  if (contains(_WINDOW_REGR(), base_function) || contains(_WINDOW_TWO_ARG(), base_function))
    return aggregate::_sqlg_agg_node(base_function, folded_all({lowered(0), lowered(1)}));
  SqlglotNode a;
  if (use_if_filter) {
    SqlglotNode w = b.recurse(where);
    a = if_null(w, lowered(0));
  } else {
    a = lowered(0);
  }
  if (base_function == "COUNT_IF")
    a = aggregate::_sqlg_count_if_condition(b, a);
  return aggregate::_sqlg_agg_node(base_function, {a});
}

// --- Expanded regressions ---------------------------------------------------------------------

SqlglotNode _window_regr_expanded(const SqlgBuild& b, std::string_view base_function,
                                  const ExprPtr& where,
                                  const std::optional<std::string>& predicate_kind,
                                  bool emulate_filter) {
  std::vector<ExprPtr> exprs;
  if (const ExprPtr expressions = written(b, "expressions"))
    if (const auto items = b.inner_exprs(expressions))
      exprs = *items;
  if (exprs.size() < 2)
    throw shared::ApplicationException("WINDOW-ARGUMENT-MISSING",
                                       std::string(base_function) +
                                           "() OVER ... takes two arguments (y, x); got " +
                                           std::to_string(exprs.size()) + ".");
  const bool use_if_filter = emulate_filter && where && predicate_kind == "FILTER";
  // A WITHIN condition partitions every aggregate of the formula, as it does a plain call.
  const ExprPtr within = where && predicate_kind == "WITHIN" ? where : nullptr;
  // Each aggregate of a formula sees a pair only where both of its values are there, as the
  // regression aggregates do: a value whose partner is NULL counts as NULL, so that VAR_POP(x)
  // and the averages leave out the rows COVAR_POP leaves out.
  auto arg = [&](std::size_t index) {
    SqlglotNode partner_missing = sqltree::make(
        Kind::Is, {{"this", b.recurse(exprs[1 - index])}, {"expression", sqltree::null()}});
    SqlglotNode v = sqltree::make(
        Kind::If,
        {{"this", partner_missing}, {"true", sqltree::null()}, {"false", b.recurse(exprs[index])}});
    return use_if_filter ? if_null(b.recurse(where), v) : v;
  };
  const SqlglotNode y = arg(0);
  const SqlglotNode x = arg(1);
  auto over = [&](const SqlglotNode& call) { return _window_over(b, call, within); };
  auto slope = [&] {
    return sqltree::make(
        Kind::Div,
        {{"this",
          over(sqltree::make(Kind::CovarPop, {{"this", y->copy()}, {"expression", x->copy()}}))},
         {"expression",
          sqltree::make(Kind::Nullif,
                        {{"this", over(sqltree::make(Kind::VariancePop, {{"this", x->copy()}}))},
                         {"expression", number(0)}})}});
  };
  if (base_function == "REGR_SLOPE")
    return slope();
  if (base_function == "REGR_INTERCEPT")
    return sqltree::make(
        Kind::Sub,
        {{"this", over(sqltree::make(Kind::Avg, {{"this", y->copy()}}))},
         {"expression",
          sqltree::make(Kind::Mul,
                        {{"this", sqltree::paren(slope(), false)},
                         {"expression", over(sqltree::make(Kind::Avg, {{"this", x->copy()}}))}})}});
  // R² as DuckDB gives it: NULL for a constant x, 1 for a constant y over a varying x, where
  // the square of CORR is NaN for either.
  auto constant = [&](const SqlglotNode& v) {
    return sqltree::eq(over(sqltree::make(Kind::VariancePop, {{"this", v->copy()}})), number(0));
  };
  return sqltree::case_()
      ->when(constant(x), sqltree::null(), false)
      ->when(constant(y), number(1), false)
      ->else_(sqltree::make(Kind::Pow,
                            {{"this", over(sqltree::make(Kind::Corr, {{"this", y->copy()},
                                                                      {"expression", x->copy()}}))},
                             {"expression", number(2)}}),
              false);
}

// --- LAG and LEAD without their NULLs on BigQuery ---------------------------------------------

// BigQuery takes no IGNORE NULLS on LAG and LEAD: the n-th earlier (later) non-NULL value is the
// n-th non-NULL value of the rows after the current one in the reversed (the same) order, which
// NTH_VALUE takes with IGNORE NULLS, the default standing where there is none. The offset is a
// whole number of at least 1 written in the request (NTH_VALUE takes no other); any other offset
// is refused.
SqlglotNode _window_lag_lead_ignoring_nulls(const SqlgBuild& b, std::string_view base_function,
                                            const std::vector<ExprPtr>& exprs,
                                            const ExprPtr& within_where) {
  std::int64_t offset = 1;
  if (exprs.size() >= 2) {
    const ExprPtr& n = exprs[1];
    if (!n->is_literal() || !n->get_value().is_int() || n->get_value().as_int() < 1)
      b.raise_user_exception(std::string(base_function) + "-NOT-SUPPORTED-DIALECT",
                             std::string(base_function) +
                                 "() IGNORE NULLS with an offset other than a whole number of at "
                                 "least 1 is not available for SQL dialect BIGQUERY when "
                                 "defining " +
                                 b.defining_feature_label() + ".");
    offset = n->get_value().as_int();
  }
  SqlglotNode call = sqltree::make(
      Kind::IgnoreNulls, {{"this", sqltree::make(Kind::NthValue, {{"this", b.recurse(exprs.at(0))},
                                                                  {"offset", number(offset)}})}});
  const SqlglotNode rows_after =
      sqltree::make(Kind::WindowSpec, {{"kind", std::string("ROWS")},
                                       {"start", number(1)},
                                       {"start_side", std::string("FOLLOWING")},
                                       {"end", sqltree::var("UNBOUNDED")},
                                       {"end_side", std::string("FOLLOWING")}});
  SqlglotNode windowed = window_over(b, call, within_where, base_function == "LAG", rows_after);
  if (exprs.size() >= 3)
    windowed = sqltree::make(Kind::Coalesce,
                             {{"this", windowed}, {"expressions", NodeList{b.recurse(exprs[2])}}});
  return windowed;
}

// --- The builder ------------------------------------------------------------------------------

namespace {

// A whole number written in the request (not NULL): its value.
std::optional<std::int64_t> written_whole_number(const SqlgBuild& b, const ExprPtr& expr) {
  if (!expr || !expr->is_literal())
    return std::nullopt;
  const auto type = b.gto(expr);
  const value::Value v = expr->get_value();
  if (!type || !type->is_xxxint() || !v.is_int())
    return std::nullopt;
  return v.as_int();
}

} // namespace

sqlg::SqlgBuilderFn _make_window_sqlglot_builder(std::string_view function, bool duck_only) {
  const std::string written_function = window_keyword(function);
  return [written_function, duck_only](const SqlgBuild& b) -> SqlglotNode {
    std::string base_function = written_function;
    const LanguageEnum base_language = b.ctx->base_language;
    const std::string language_name(shared::member_name(base_language));
    if (duck_only && base_language != LanguageEnum::DUCKDB && base_language != LanguageEnum::TRINO)
      b.raise_user_exception(
          "WINDOW-NOT-SUPPORTED-DIALECT",
          base_function + "() OVER ... is only available on DuckDB and Trino; got " +
              language_name + " when defining " + b.defining_feature_label() + ".");
    std::vector<ExprPtr> exprs;
    if (const ExprPtr expressions = written(b, "expressions"))
      if (const auto items = b.inner_exprs(expressions))
        exprs = *items;
    const auto [where, predicate_kind] = _window_predicate(b);
    // No engine takes the counted MIN, MAX, MIN_BY or MAX_BY of fewer than one value.
    if ((base_function == "MIN" || base_function == "MAX") && exprs.size() >= 2)
      aggregate::check_counted(b, base_function, exprs[1], false);
    if ((base_function == "MIN_BY" || base_function == "MAX_BY") && exprs.size() >= 3)
      aggregate::check_counted(b, base_function, exprs[2], false);
    // No engine takes fewer than one bucket.
    if (base_function == "NTILE" && !exprs.empty() && exprs[0]->is_literal())
      if (const value::Value buckets = exprs[0]->get_value();
          buckets.is_int() && buckets.as_int() < 1)
        b.raise_user_exception(std::string(kNtileBucketsCode),
                               std::string(kNtileBucketsMessage) + " when defining " +
                                   b.defining_feature_label() + ".");
    const bool emulate_filter = base_language == LanguageEnum::TRINO ||
                                (base_language == LanguageEnum::DATAFUSION &&
                                 (base_function == "ANY_VALUE" || base_function == "FIRST_VALUE" ||
                                  base_function == "LAST_VALUE" || base_function == "NTH_VALUE" ||
                                  base_function == "LAG" || base_function == "LEAD"));
    // BigQuery measures a frame only in ROWS or RANGE, by offsets written in the request that are
    // not negative (whole numbers for ROWS), and a RANGE of offsets only over a number: any other
    // frame (GROUPS, an offset of a column or a sum, a frame of days over a date) is refused when
    // the request compiles rather than by the engine.
    if (base_language == LanguageEnum::BIGQUERY && !_window_frameless_on_bigquery(base_function))
      if (const ExprPtr frame_type = written(b, "frame_type")) {
        auto refuse_frame = [&](const std::string& what) {
          std::string code = base_function;
          std::replace(code.begin(), code.end(), '_', '-');
          b.raise_user_exception(code + "-NOT-SUPPORTED-DIALECT",
                                 base_function + "() " + what +
                                     " is not available for SQL dialect " + language_name +
                                     " when defining " + b.defining_feature_label() + ".");
        };
        const std::string kind = upper(literal_text(frame_type));
        if (kind == "GROUPS")
          refuse_frame("with a GROUPS frame");
        const ExprPtr begin = written(b, "frame_begin_expr");
        const ExprPtr end = written(b, "frame_end_expr");
        for (const ExprPtr& offset : {begin, end}) {
          if (!offset)
            continue;
          const std::string what =
              "with a frame offset that is not a number written in the request and at least 0";
          if (!offset->is_literal())
            refuse_frame(what);
          const auto type = b.gto(offset);
          const bool whole = type && type->is_xxxint();
          const value::Value v = offset->get_value();
          if ((kind != "RANGE" && !whole) ||
              ((whole || (type && type->is_xxxfloat())) && v.is_number() && v.as_float() < 0))
            refuse_frame(what);
        }
        const ExprPtr order = written(b, "order_by");
        const auto keys = order ? b.inner_exprs(order) : nullptr;
        if (kind == "RANGE" && (begin || end) && keys && !keys->empty())
          if (const auto key = b.gto(keys->front())) {
            if (!(key->is_xxxint() || key->is_xxxfloat() || key->is_decimal()))
              refuse_frame("with a RANGE frame of offsets over a key that is not a number");
            // An offset is taken in the key's type: a fraction is no offset of a whole number,
            // nor a float of a DECIMAL.
            for (const ExprPtr& offset : {begin, end})
              if (const auto type = offset ? b.gto(offset) : nullptr;
                  type && ((key->is_xxxint() && !type->is_xxxint()) ||
                           (key->is_decimal() && type->is_xxxfloat())))
                refuse_frame("with a RANGE frame whose offset is not of the type of its key");
          }
      }
    // The expanded regressions apply the predicate themselves: a FILTER folded into their values,
    // a WITHIN as the first partition of each aggregate and the CASE around the formula.
    if ((base_language == LanguageEnum::BIGQUERY && contains(_WINDOW_REGR(), base_function)) ||
        (base_language == LanguageEnum::TRINO && base_function == "REGR_R2"))
      return _window_within_wrap(
          b, _window_regr_expanded(b, base_function, where, predicate_kind, true), where,
          predicate_kind);
    if (base_language == LanguageEnum::DATAFUSION &&
        (base_function == "MAX_BY" || base_function == "MIN_BY"))
      b.raise_user_exception(
          "WINDOW-MAX-MIN-BY-NOT-SUPPORTED-DIALECT",
          base_function + "() OVER ... is not available on DataFusion 50.3; got " + language_name +
              " when defining " + b.defining_feature_label() + ".");
    if (base_language == LanguageEnum::BIGQUERY) {
      auto refuse = [&](const std::string& what) {
        std::string code = base_function;
        std::replace(code.begin(), code.end(), '_', '-');
        b.raise_user_exception(code + "-NOT-SUPPORTED-DIALECT",
                               base_function + "() " + what + " is not available for SQL dialect " +
                                   language_name + " when defining " + b.defining_feature_label() +
                                   ".");
      };
      if (base_function == "MAX_BY" || base_function == "MIN_BY")
        refuse("over a window");
      // The counted MIN and MAX are the first values of an ordered array, which BigQuery cannot
      // take over a window (no ORDER BY or LIMIT inside an analytic call, no UNNEST of one).
      if ((base_function == "MIN" || base_function == "MAX") && exprs.size() >= 2)
        refuse("with a count over a window");
      const ExprPtr written_order = written(b, "order_by");
      const auto order_keys = written_order ? b.inner_exprs(written_order) : nullptr;
      const bool unordered = !order_keys || order_keys->empty();
      // BigQuery ranks no rows without an ORDER BY; there every row of the partition is a peer
      // of every other: the first rank, no rank below it, all rows up to its own.
      if (unordered && (base_function == "RANK" || base_function == "DENSE_RANK" ||
                        base_function == "PERCENT_RANK" || base_function == "CUME_DIST"))
        return _window_within_wrap(
            b, cast_to_feature(b, number(base_function == "PERCENT_RANK" ? 0 : 1)), where,
            predicate_kind);
      // NTILE deals the rows of a partition out in their order, which BigQuery takes from the
      // window's ORDER BY only.
      if (unordered && base_function == "NTILE")
        refuse("without ORDER BY");
      // BigQuery orders the rows of LAG and LEAD by the window's ORDER BY only.
      if (base_function == "LAG" || base_function == "LEAD") {
        if (unordered)
          refuse("without ORDER BY");
        // BigQuery takes the offset as a whole number written in the request, of at least 0: a
        // negative one reads the rows the other way, as DuckDB does.
        if (exprs.size() >= 2) {
          const auto offset = written_whole_number(b, exprs[1]);
          if (!offset)
            refuse("with an offset that is not a whole number written in the request");
          const ExprPtr nulls = written(b, "nulls_handling");
          if (*offset < 0 && !(nulls && upper(literal_text(nulls)) == "IGNORE")) {
            base_function = base_function == "LAG" ? "LEAD" : "LAG";
            auto positive =
                std::static_pointer_cast<datamodel::LiteralExpr>(exprs[1]->shallow_copy());
            positive->value = value::Value(-*offset);
            exprs[1] = positive;
          }
        }
      }
      if (base_function == "NTILE" && !exprs.empty() && !written_whole_number(b, exprs[0]))
        refuse("with a number of buckets that is not a whole number written in the request");
      // BigQuery takes the row of NTH_VALUE as a whole number written in the request, of at least
      // 1: a frame holds no row before the first.
      if (base_function == "NTH_VALUE" && exprs.size() >= 2) {
        const auto row = written_whole_number(b, exprs[1]);
        if (!row)
          refuse("with a row that is not a whole number written in the request");
        if (*row < 1)
          return cast_to_feature(b, sqltree::null());
      }
      // BigQuery orders no window of a DISTINCT aggregate.
      const ExprPtr distinct = written(b, "is_distinct");
      const ExprPtr order = written(b, "order_by");
      if (distinct && distinct->get_value().truthy() && order)
        if (const auto keys = b.inner_exprs(order); keys && !keys->empty())
          refuse("with DISTINCT over an ordered window");
    }
    if (base_language == LanguageEnum::BIGQUERY &&
        (base_function == "LAG" || base_function == "LEAD"))
      if (const ExprPtr nulls = written(b, "nulls_handling");
          nulls && upper(literal_text(nulls)) == "IGNORE") {
        const ExprPtr within_where = predicate_kind == "WITHIN" ? where : nullptr;
        return _window_within_wrap(
            b, _window_lag_lead_ignoring_nulls(b, base_function, exprs, within_where), where,
            predicate_kind);
      }
    if (base_language == LanguageEnum::BIGQUERY &&
        (base_function == "LAG" || base_function == "LEAD") && exprs.size() >= 3 &&
        !exprs[2]->is_literal()) {
      // BigQuery takes only a constant default: where the offset reaches no row (a presence flag
      // taken at the same offset is NULL) the default stands, else the value there.
      const ExprPtr within_where = predicate_kind == "WITHIN" ? where : nullptr;
      const Kind kind = base_function == "LEAD" ? Kind::Lead : Kind::Lag;
      SqlglotNode present = _window_over(
          b, sqltree::make(kind, {{"this", sqltree::true_()}, {"offset", b.recurse(exprs[1])}}),
          within_where);
      SqlglotNode value = _window_over(
          b, sqltree::make(kind, {{"this", b.recurse(exprs[0])}, {"offset", b.recurse(exprs[1])}}),
          within_where);
      SqlglotNode chosen =
          sqltree::case_()
              ->when(sqltree::make(Kind::Is, {{"this", present}, {"expression", sqltree::null()}}),
                     b.recurse(exprs[2]), false)
              ->else_(value, false);
      return _window_within_wrap(b, chosen, where, predicate_kind);
    }
    // The serving runtime has no counted MIN or MAX: the frame's values that are there are
    // gathered, sorted and the first of them taken, as its grouped form takes them.
    SqlglotNode serving_counted_there;
    SqlglotNode call;
    if (base_language == LanguageEnum::DATAFUSION &&
        (base_function == "MIN" || base_function == "MAX") && exprs.size() >= 2) {
      SqlglotNode value = b.recurse(exprs[0]);
      serving_counted_there = sqltree::not_(sqltree::is_null(value->copy()), false);
      call = sqltree::make(Kind::ArrayAgg, {{"this", value}});
    } else {
      call = _window_inner_call(b, base_function, exprs, where, predicate_kind, emulate_filter,
                                base_language);
    }
    // DuckDB's product multiplies DOUBLEs: integers are multiplied exactly from the list of the
    // frame's values, as the grouped PRODUCT does.
    bool integer_product = false;
    if (base_language == LanguageEnum::DUCKDB && base_function == "PRODUCT" && exprs.size() == 1)
      if (const auto type = b.gto(exprs[0]); type && type->is_xxxint()) {
        call = sqlg::sqlg_func("list",
                               {sqltree::cast(b.recurse(exprs[0]), "HUGEINT", "duckdb", false)});
        integer_product = true;
      }
    // A sum of integers is a BIGINT. DuckDB, Trino and BigQuery stop a total past it on their
    // own (DuckDB's HUGEINT sum at its cast); the serving runtime's sum wraps, so there it is
    // added as a DECIMAL(38, 0) and brought back within the BIGINT naming the feature where it
    // does not fit.
    // Trino's own BIGINT sum is cast to the BIGINT, so that the text says the type it has
    // wherever it is read.
    bool integer_sum = false, trino_integer_sum = false;
    if ((base_language == LanguageEnum::DATAFUSION || base_language == LanguageEnum::TRINO) &&
        base_function == "SUM" && exprs.size() == 1 && call->is(Kind::Sum))
      if (const auto type = b.gto(exprs[0]); type && type->is_xxxint()) {
        if (base_language == LanguageEnum::TRINO) {
          trino_integer_sum = true;
        } else {
          call->set("this", aggregate::_sqlg_wide_integer(b, call->this_()));
          integer_sum = true;
        }
      }
    // BigQuery's average of a NUMERIC is a NUMERIC rounded to nine decimals: the values are
    // averaged as BIGNUMERIC (as the grouped AVG does), whose mean rounds below what the DOUBLE
    // keeps.
    // BigQuery's ANY_VALUE may take a NULL of the frame where it holds values: the first value of
    // the frame that is there, as DuckDB takes it. FIRST_VALUE wants an ORDER BY, which an
    // unordered window gets as a key of NULL (below).
    bool first_value_there = false;
    if (base_language == LanguageEnum::BIGQUERY && base_function == "ANY_VALUE" &&
        exprs.size() == 1 && call->is(Kind::AnyValue)) {
      call = sqltree::make(Kind::IgnoreNulls,
                           {{"this", sqltree::make(Kind::FirstValue, {{"this", call->this_()}})}});
      first_value_there = true;
    }
    // The serving runtime's first value, which stands for ANY_VALUE, takes a NULL of the frame
    // where it holds values: the first value of the frame that is there, as DuckDB takes it.
    if (base_language == LanguageEnum::DATAFUSION && base_function == "ANY_VALUE" &&
        exprs.size() == 1 && call->is(Kind::AnyValue))
      call = sqltree::make(Kind::IgnoreNulls,
                           {{"this", sqltree::make(Kind::FirstValue, {{"this", call->this_()}})}});
    if (base_language == LanguageEnum::BIGQUERY && base_function == "AVG" && exprs.size() == 1 &&
        call->is(Kind::Avg))
      if (const auto type = b.gto(exprs[0]); type && type->is_decimal())
        call->set("this", sqltree::cast(call->this_(),
                                        sqltree::DataType::build("BIGNUMERIC", "bigquery"), false));
    // BigQuery averages no dates or timestamps: their day numbers or microseconds are averaged and
    // the mean taken back as the grouped AVG does (below).
    std::string_view instant_mean;
    if (base_language == LanguageEnum::BIGQUERY && base_function == "AVG" && exprs.size() == 1 &&
        call->is(Kind::Avg))
      if (const auto type = b.gto(exprs[0]); type && (type->is_date() || type->is_timestamp())) {
        call->set("this", _sqlg_bigquery_nodes(type->is_date() ? aggregate::kBigQueryDayNumber
                                                               : aggregate::kBigQueryMicrosNumber,
                                               {call->this_()}));
        instant_mean =
            type->is_date() ? aggregate::kBigQueryDayMean : aggregate::kBigQueryMicrosMean;
      }
    // Trino averages no dates or timestamps: their day numbers or milliseconds are averaged and
    // the mean taken back (below).
    std::string_view trino_instant_mean;
    if (base_language == LanguageEnum::TRINO && base_function == "AVG" && exprs.size() == 1 &&
        call->is(Kind::Avg))
      if (const auto type = b.gto(exprs[0]); type && (type->is_date() || type->is_timestamp())) {
        const bool date = type->is_date();
        call->set("this", _sqlg_form_nodes(
                              date ? aggregate::kTrinoDayNumber : aggregate::kTrinoMillisNumber,
                              "trino", "TRINO-FORM-PARSE",
                              "A Trino form of the catalogue does not parse.", {call->this_()}));
        trino_instant_mean = date ? aggregate::kTrinoDayMean : aggregate::kTrinoMillisMean;
      }
    // The value a DECIMAL mean on Trino or serving sums and counts (below).
    SqlglotNode mean_value;
    std::optional<std::int64_t> mean_wide_scale;
    if ((base_language == LanguageEnum::TRINO || base_language == LanguageEnum::DATAFUSION) &&
        base_function == "AVG" && exprs.size() == 1 && call->is(Kind::Avg))
      if (const auto type = b.gto(exprs[0]); type && type->is_decimal()) {
        mean_value = call->this_();
        mean_wide_scale = aggregate::wide_decimal_scale(type);
      }
    // The value a wide DECIMAL mean on DuckDB averages in two parts (below), and its scale.
    SqlglotNode split_value;
    std::int64_t split_scale = 0;
    if (base_language == LanguageEnum::DUCKDB && base_function == "AVG" && exprs.size() == 1 &&
        call->is(Kind::Avg)) {
      const auto held = b.gto(exprs[0]);
      if (const auto scale = aggregate::wide_decimal_scale(held)) {
        split_value = call->this_();
        split_scale = *scale;
      }
    }
    // DuckDB refuses a variance or standard deviation of floats that is not finite (a NaN or an
    // infinity in the frame) where it is NaN; the covariance of the values with themselves is the
    // same number and NaN there (negative, the variance infinite, where the sum of squares
    // overflows).
    bool dispersion = false;
    if (base_language == LanguageEnum::DUCKDB && !exprs.empty() &&
        (base_function == "VAR_POP" || base_function == "VAR_SAMP" ||
         base_function == "STDDEV_POP" || base_function == "STDDEV_SAMP"))
      if (const auto type = b.gto(exprs[0]); type && type->is_xxxfloat()) {
        call = sqltree::make(base_function.ends_with("_POP") ? Kind::CovarPop : Kind::CovarSamp,
                             {{"this", b.recurse(exprs[0])}, {"expression", b.recurse(exprs[0])}});
        dispersion = true;
      }
    if (const ExprPtr nulls = written(b, "nulls_handling"))
      call = sqltree::make(upper(literal_text(nulls)) == "IGNORE" ? Kind::IgnoreNulls
                                                                  : Kind::RespectNulls,
                           {{"this", call}});
    const bool filter = where && predicate_kind == "FILTER";
    const ExprPtr within_where = predicate_kind == "WITHIN" ? where : nullptr;
    // DuckDB refuses a correlation or regression of floats that is not finite where it is NaN:
    // the aggregates take the finite pairs of the frame, and the result is NaN where one is not.
    std::optional<aggregate::FloatPairs> float_pairs;
    if (exprs.size() >= 2 &&
        (base_function == "CORR" || base_function == "REGR_SLOPE" ||
         base_function == "REGR_INTERCEPT" || base_function == "REGR_R2") &&
        aggregate::_sqlg_duckdb_float_pair(b, exprs[0], exprs[1]))
      float_pairs = aggregate::FloatPairs{
          .y = b.recurse(exprs[0]),
          .x = b.recurse(exprs[1]),
          .where = filter ? b.recurse(where) : nullptr,
          .finish = [&b, within_where](SqlglotNode n) { return _window_over(b, n, within_where); }};
    else if (serving_counted_there)
      call = sqltree::make(
          Kind::Filter,
          {{"this", call},
           {"expression",
            sqltree::make(
                Kind::Where,
                {{"this",
                  filter ? sqltree::make(Kind::And, {{"this", sqltree::paren(b.recurse(where))},
                                                     {"expression", serving_counted_there}})
                         : serving_counted_there}})}});
    else if (filter && !emulate_filter)
      call = sqltree::make(Kind::Filter, {{"this", call}, {"expression", where_node(b, where)}});
    SqlglotNode windowed =
        float_pairs ? float_pairs->finite(call) : _window_over(b, call, within_where);
    if (serving_counted_there)
      windowed = sqlg::sqlg_func(
          "array_slice",
          {sqltree::anonymous("array_sort",
                              {windowed,
                               sqltree::literal_string(base_function == "MAX" ? "DESC" : "ASC"),
                               sqltree::literal_string("NULLS LAST")}),
           number(1), b.recurse(exprs[1])});
    // Every row is a peer of every other under a key of NULL, so the frame stays the partition;
    // a RANGE frame of offsets wants a real key and keeps none (BigQuery refuses it as before).
    if (first_value_there && !windowed->has("order")) {
      const ExprPtr frame_type = written(b, "frame_type");
      if (!(frame_type && upper(literal_text(frame_type)) == "RANGE" &&
            (written(b, "frame_begin_expr") || written(b, "frame_end_expr"))))
        windowed->set(
            "order",
            sqltree::make(Kind::Order,
                          {{"expressions",
                            NodeList{sqltree::make(Kind::Ordered, {{"this", sqltree::null()}})}}}));
    }
    if (!instant_mean.empty())
      windowed = _sqlg_bigquery_nodes(instant_mean, {windowed});
    if (base_function == "MEDIAN" && !exprs.empty()) {
      const bool decimal = aggregate::median_decimal_type(b.gto(exprs.front())).has_value();
      if (base_language == LanguageEnum::TRINO)
        windowed = aggregate::_sqlg_trino_exact_median(windowed, decimal);
      else if (decimal)
        windowed = aggregate::_sqlg_nearest_double(windowed);
    }
    if (!trino_instant_mean.empty())
      windowed = _sqlg_form_nodes(trino_instant_mean, "trino", "TRINO-FORM-PARSE",
                                  "A Trino form of the catalogue does not parse.", {windowed});
    if (integer_product)
      windowed = aggregate::_sqlg_duckdb_integer_product(b, windowed);
    if (trino_integer_sum)
      windowed = cast_to_feature(b, windowed);
    if (integer_sum) {
      windowed = aggregate::_sqlg_checked_integer(b, windowed, aggregate::_SUM_OUT_OF_RANGE);
    }
    // DuckDB checks a sum of DECIMALs against its 128-bit integer only; its DECIMAL addition
    // checks the width, so adding a zero of the result type stops a total past it.
    if (base_language == LanguageEnum::DUCKDB && base_function == "SUM" && exprs.size() == 1)
      if (const auto type = b.gto(exprs[0]); type && type->is_decimal())
        windowed = sqltree::make(
            Kind::Add, {{"this", windowed}, {"expression", cast_to_feature(b, number(0))}});
    // Trino's average of a DECIMAL keeps the values' scale, the serving back end's four decimals
    // more: the mean rounded before the DOUBLE it is read as. The exact sum divided by the count
    // is the mean as a DOUBLE, NULL where the frame holds no value (whose sum is NULL).
    if (mean_value) {
      const auto over = [&, &where = where](SqlglotNode aggregate) {
        if (filter && !emulate_filter)
          aggregate = sqltree::make(Kind::Filter,
                                    {{"this", aggregate}, {"expression", where_node(b, where)}});
        return _window_over(b, aggregate, within_where);
      };
      const auto exact_mean = [&](SqlglotNode part) {
        SqlglotNode sum = over(sqltree::make(Kind::Sum, {{"this", part}}));
        SqlglotNode count = over(sqltree::make(Kind::Count, {{"this", mean_value->copy()}}));
        return sqltree::make(
            Kind::Div, {{"this", sqltree::cast(sum, sqltree::DataType::build("DOUBLE"), false)},
                        {"expression", count}});
      };
      // A sum of wide DECIMALs can overflow though their mean exists: it is taken in the two
      // parts the grouped AVG takes.
      windowed =
          mean_wide_scale
              ? aggregate::wide_decimal_mean(
                    mean_value, *mean_wide_scale,
                    [&](SqlglotNode part) {
                      return over(sqltree::make(Kind::Sum, {{"this", part}}));
                    },
                    [&] {
                      return over(sqltree::make(Kind::Count, {{"this", mean_value->copy()}}));
                    })
              : exact_mean(mean_value->copy());
    }
    // DuckDB averages a DECIMAL through the 128-bit sum of its unscaled values, which two values
    // near the top of DECIMAL(38, 2) overflow: a wide DECIMAL is averaged in two parts that
    // cannot, as the grouped AVG does.
    if (split_value) {
      const auto over = [&, &where = where](SqlglotNode aggregate) {
        if (filter && !emulate_filter)
          aggregate = sqltree::make(Kind::Filter,
                                    {{"this", aggregate}, {"expression", where_node(b, where)}});
        return _window_over(b, aggregate, within_where);
      };
      windowed = aggregate::wide_decimal_mean(
          split_value, split_scale,
          [&](SqlglotNode part) {
            return over(sqltree::make(Kind::Sum, {{"this", part}}));
          },
          [&] {
            return over(sqltree::make(Kind::Count, {{"this", split_value->copy()}}));
          });
    }
    if (dispersion)
      windowed = base_function.starts_with("STDDEV")
                     ? aggregate::scaled_deviation(windowed)
                     : sqltree::make(Kind::Abs, {{"this", windowed}});
    // BigQuery's MIN of floats is NaN where a NaN is in the frame, where DuckDB sorts a NaN above
    // every number: the least number of the frame, NaN only where it holds no other value.
    if (base_language == LanguageEnum::BIGQUERY && base_function == "MIN" && exprs.size() == 1)
      if (const auto type = b.gto(exprs[0]); type && type->is_xxxfloat()) {
        const SqlglotNode value = b.recurse(exprs[0]);
        SqlglotNode numbers = sqltree::make(
            Kind::Min,
            {{"this", sqltree::make(Kind::If, {{"this", sqlg::sqlg_func("IS_NAN", {value})},
                                               {"true", sqltree::null()},
                                               {"false", value->copy()}})}});
        if (filter)
          numbers = sqltree::make(Kind::Filter,
                                  {{"this", numbers}, {"expression", where_node(b, where)}});
        windowed = sqltree::make(Kind::Coalesce, {{"this", _window_over(b, numbers, within_where)},
                                                  {"expressions", NodeList{windowed}}});
      }
    // BigQuery's average of floats turns an infinity followed by other values into NaN: where the
    // frame holds an infinity or a NaN, the mean is the sum of those alone.
    if (base_language == LanguageEnum::BIGQUERY && base_function == "AVG" && exprs.size() == 1)
      if (const auto type = b.gto(exprs[0]); type && type->is_xxxfloat()) {
        const SqlglotNode value = b.recurse(exprs[0]);
        const SqlglotNode not_finite =
            sqltree::make(Kind::Or, {{"this", sqlg::sqlg_func("IS_INF", {value})},
                                     {"expression", sqlg::sqlg_func("IS_NAN", {value->copy()})}});
        SqlglotNode special = sqltree::make(
            Kind::Sum, {{"this", sqltree::make(Kind::If, {{"this", not_finite},
                                                          {"true", value->copy()},
                                                          {"false", sqltree::null()}})}});
        if (filter)
          special = sqltree::make(Kind::Filter,
                                  {{"this", special}, {"expression", where_node(b, where)}});
        windowed = sqltree::make(Kind::Coalesce, {{"this", _window_over(b, special, within_where)},
                                                  {"expressions", NodeList{windowed}}});
      }
    // BigQuery stops a sum of floats that leaves the doubles, where DuckDB answers the infinity:
    // the values of at least 1e288 are summed apart, scaled by 2^-128, the others with a 0 in
    // their place, and the total scaled back by IEEE_DIVIDE (the grouped SUM tells why, and why
    // only doubles).
    if (base_language == LanguageEnum::BIGQUERY && base_function == "SUM" && exprs.size() == 1)
      if (const auto type = b.gto(exprs[0]); type && type->is_double()) {
        const auto sum_of = [&, where = where](std::string_view form) {
          SqlglotNode sum = sqltree::make(
              Kind::Sum,
              {{"this", _sqlg_bigquery_nodes(form, {b.recurse(exprs[0]), b.recurse(exprs[0])})}});
          if (filter)
            sum =
                sqltree::make(Kind::Filter, {{"this", sum}, {"expression", where_node(b, where)}});
          return _window_over(b, sum, within_where);
        };
        const std::string_view big =
            "IF(ABS(_TV_P1) >= 1e288, _TV_P2 * 2.938735877055719e-39, NULL)";
        const std::string_view others = "IF(ABS(_TV_P1) >= 1e288, 0, _TV_P2)";
        windowed =
            _sqlg_bigquery_nodes("COALESCE(IEEE_DIVIDE(_TV_P1 + _TV_P2 * 2.938735877055719e-39, "
                                 "2.938735877055719e-39), _TV_P3)",
                                 {sum_of(big), sum_of(others), sum_of(others)});
      }
    if (base_language == LanguageEnum::TRINO && base_function == "ARRAY_AGG" && filter) {
      // The folded FILTER leaves NULL in place of the rows that fail it and an array of one value
      // for each row it keeps: the arrays of the kept rows are joined, NULL values included, and
      // a window the FILTER empties gives NULL, as DuckDB's FILTER does.
      SqlglotNode keep = sqltree::make(
          Kind::Lambda,
          {{"this",
            sqltree::make(Kind::Not,
                          {{"this", sqltree::make(Kind::Is, {{"this", sqltree::to_identifier("x")},
                                                             {"expression", sqltree::null()}})}})},
           {"expressions", NodeList{sqltree::to_identifier("x")}}});
      SqlglotNode joined =
          sqlg::sqlg_func("flatten", {sqlg::sqlg_func("filter", {windowed, keep})});
      windowed = sqltree::make(
          Kind::Nullif, {{"this", joined}, {"expression", cast_to_feature(b, sqltree::array({}))}});
    }
    // The correlation reads pairs: a frame of two values of y but one of x (a NULL x) has one. No
    // slope is there where x has no variance in the frame (one pair), whatever the runtime's
    // release divides that into.
    if (base_language == LanguageEnum::DATAFUSION &&
        (base_function == "CORR" || base_function == "REGR_SLOPE") && exprs.size() >= 2) {
      const bool slope = base_function == "REGR_SLOPE";
      SqlglotNode count = sqlg::sqlg_func(slope ? "REGR_SXX" : "REGR_COUNT",
                                          {b.recurse(exprs[0]), b.recurse(exprs[1])});
      if (filter)
        count =
            sqltree::make(Kind::Filter, {{"this", count}, {"expression", where_node(b, where)}});
      SqlglotNode guard =
          slope ? sqltree::eq(_window_over(b, count, within_where), number(0))
                : sqltree::make(Kind::LT, {{"this", _window_over(b, count, within_where)},
                                           {"expression", number(2)}});
      windowed = sqltree::make(
          Kind::Case,
          {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", guard}, {"true", sqltree::null()}})}},
           {"default", windowed}});
    }
    // Trino's CORR is NULL where it is no finite number (x or y without variance in the frame):
    // from two pairs on, that is DuckDB's NaN.
    if (base_language == LanguageEnum::TRINO && base_function == "CORR" && exprs.size() >= 2) {
      SqlglotNode paired_y = sqltree::make(
          Kind::If, {{"this", sqltree::make(Kind::Is, {{"this", b.recurse(exprs[1])},
                                                       {"expression", sqltree::null()}})},
                     {"true", sqltree::null()},
                     {"false", b.recurse(exprs[0])}});
      SqlglotNode count;
      if (filter && emulate_filter) {
        count = sqltree::make(Kind::Count, {{"this", if_null(b.recurse(where), paired_y)}});
      } else {
        count = sqltree::make(Kind::Count, {{"this", paired_y}});
        if (filter)
          count =
              sqltree::make(Kind::Filter, {{"this", count}, {"expression", where_node(b, where)}});
      }
      windowed =
          sqltree::case_()
              ->when(sqltree::make(Kind::LT, {{"this", _window_over(b, count, within_where)},
                                              {"expression", number(2)}}),
                     sqltree::null(), false)
              ->else_(sqltree::make(
                          Kind::Coalesce,
                          {{"this", windowed},
                           {"expressions",
                            NodeList{sqltree::cast(sqltree::literal_string("NaN"),
                                                   sqltree::DataType::build("DOUBLE"), false)}}}),
                      false);
    }
    if (base_language == LanguageEnum::DUCKDB &&
        (base_function == "REGR_SLOPE" || base_function == "CORR") && exprs.size() >= 2) {
      // DuckDB's REGR_SLOPE divides by a zero variance of x and its CORR of one pair is NaN (a
      // frame of one pair): the slope is NULL there, and the correlation below two pairs, as
      // BigQuery gives.
      const bool slope = base_function == "REGR_SLOPE";
      SqlglotNode guard = sqlg::sqlg_func(slope ? "REGR_SXX" : "REGR_COUNT",
                                          {b.recurse(exprs[0]), b.recurse(exprs[1])});
      if (float_pairs && slope) {
        guard = float_pairs->finite(guard);
      } else {
        if (filter)
          guard =
              sqltree::make(Kind::Filter, {{"this", guard}, {"expression", where_node(b, where)}});
        guard = _window_over(b, guard, within_where);
      }
      if (float_pairs && !slope)
        windowed = float_pairs->guard(windowed, false);
      windowed =
          sqltree::case_()
              ->when(slope ? sqltree::eq(guard, number(0))
                           : sqltree::make(Kind::LT, {{"this", guard}, {"expression", number(2)}}),
                     sqltree::null(), false)
              ->else_(windowed, false);
    }
    if (float_pairs && base_function != "CORR")
      windowed = float_pairs->guard(windowed, true);
    if (base_language == LanguageEnum::DUCKDB)
      return cast_to_feature(b, _window_within_wrap(b, windowed, where, predicate_kind));
    // BigQuery's SUM and AVG of a NUMERIC are NUMERIC whatever the feature's type: the cast gives
    // the feature's type, as the template does.
    if (base_language == LanguageEnum::DATAFUSION || base_language == LanguageEnum::BIGQUERY)
      return _window_within_wrap(b, cast_to_feature(b, windowed), where, predicate_kind);
    return _window_within_wrap(b, windowed, where, predicate_kind);
  };
}

} // namespace tarnvale::translator::functions::sql::window
