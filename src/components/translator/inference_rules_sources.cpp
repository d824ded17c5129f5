// Rules of the functions that declare a data source or read values from outside the feature
// graph: external SQL queries and views, external column lists, JDBC and HTTP sources, extracted
// columns, inputs and constants evaluated at compile time.
#include <algorithm>

#include "components/registry/features.h"
#include "components/translator/inference_rules_detail.h"
#include "components/translator/utils.h"
#include "shared/utils.h"

namespace tarnvale::translator {

using namespace rules_detail;
using value::Value;

const NameSet _INPUT_TYPES_NOT_YET_BINDABLE = {"EMPTY", "UNSPECIFIED"};

namespace {

// The supported DSN schemes of SOURCE_JDBC, in the order the message lists them.
const std::vector<std::string> kJdbcSchemes = {"redis", "postgresql", "mysql"};

// A value always between single quotes, backslashes and single quotes escaped.
std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'')
      out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

bool is_row_of_varchar(const TypePtr& t) {
  if (!t->is_row())
    return false;
  for (const auto& f : t->get_row_inner_type())
    if (!f.field_type || !f.field_type->is_varchar())
      return false;
  return true;
}

} // namespace

Answer _infer_external_sql_view(const InferenceContext& ctx) {
  if (ctx.function != "EXTERNAL_SQL" && ctx.function != "EXTERNAL_VIEW")
    return std::nullopt;
  TypePtr t = param(ctx, "type")->get_value_type();
  if (!t || !t->is_row())
    fail(ctx, "EXTERNAL-TYPE-ROW",
         "The type argument of " + ctx.function + "() must be ROW when defining " + label(ctx) +
             "; got " + text(t) + ".");
  return ctx.r(t);
}

Answer _infer_external_columns(const InferenceContext& ctx) {
  if (ctx.function != "EXTERNAL_COLUMNS")
    return std::nullopt;
  Value columns = param(ctx, "source_columns")->get_inner_values(&ctx.local_features);
  Value aliases = param(ctx, "aliases")->get_inner_values(&ctx.local_features);
  Value types = param(ctx, "types")->get_inner_values(&ctx.local_features);
  const auto& c = columns.items();
  const auto& a = aliases.items();
  const auto& t = types.items();
  std::size_t n = std::min({c.size(), a.size(), t.size()});
  datamodel::RowFields fields;
  for (std::size_t i = 0; i < n; ++i) {
    // A field is named by its exact spelling: an alias is one already, a column name is kept as
    // the parse keeps a quoted name.
    bool aliased = a[i].is_str() && !a[i].as_str().empty();
    std::string name =
        aliased ? a[i].as_str() : quelm_name_as_named(c[i].is_str() ? c[i].as_str() : c[i].str());
    fields.emplace_back(std::move(name), datamodel::type_from_value(t[i]));
  }
  return ctx.r(datamodel::row_type(std::move(fields)));
}

Answer _infer_source_jdbc(const InferenceContext& ctx) {
  if (ctx.function != "SOURCE_JDBC")
    return std::nullopt;
  ExprPtr dsn = param(ctx, "dsn");
  const LazyLabel l = lazy_label(ctx);
  TypePtr t = own_type(ctx, dsn);
  if (!t->is_varchar())
    fail(ctx, "CONNEXION-JDBC-DSN-WRONG-TYPE",
         "SOURCE_JDBC() dsn must be VARCHAR when defining " + l + "; got " + text(t) + ".");
  std::string value = dsn->get_value_str();
  std::string scheme = value.substr(0, value.find(':'));
  if (std::find(kJdbcSchemes.begin(), kJdbcSchemes.end(), scheme) == kJdbcSchemes.end())
    fail(ctx, "CONNEXION-JDBC-DSN-WRONG-PROTOCOL",
         "SOURCE_JDBC() DSN scheme " + single_quoted(scheme) + " is not supported when defining " +
             l + ". Use one of: " + join(kJdbcSchemes) + ".");
  return ctx.r(named("JDBCSOURCE"));
}

Answer _infer_external_http(const InferenceContext& ctx) {
  if (ctx.function != "EXTERNAL_HTTP")
    return std::nullopt;
  ExprPtr headers = param(ctx, "headers");
  ExprPtr query_params = param(ctx, "query_params");
  ExprPtr timeout = param(ctx, "timeout");
  const LazyLabel l = lazy_label(ctx);
  if (!headers->is_empty()) {
    TypePtr t = own_type(ctx, headers);
    if (!is_row_of_varchar(t))
      fail(ctx, "EXTERNAL-HTTP-WRONG-TYPE_1",
           "EXTERNAL_HTTP() headers must be a ROW whose fields are all VARCHAR when defining " + l +
               "; got " + text(t) + ".");
  }
  if (!query_params->is_empty()) {
    TypePtr t = own_type(ctx, query_params);
    if (!is_row_of_varchar(t))
      fail(ctx, "EXTERNAL-HTTP-WRONG-TYPE_2",
           "EXTERNAL_HTTP() query_params must be a ROW whose fields are all VARCHAR when "
           "defining " +
               l + "; got " + text(t) + ".");
  }
  if (!timeout->is_empty()) {
    TypePtr t = own_type(ctx, timeout);
    if (t->is_varchar()) {
      if (timeout->is_literal() && !shared::interval_parse(timeout->get_value_str()))
        fail(ctx, "EXTERNAL-HTTP-WRONG-TYPE_3",
             "EXTERNAL_HTTP() timeout, when passed as VARCHAR, must be a parseable duration (for "
             "example '30s' or '1m') when defining " +
                 l + "; got " + single_quoted(timeout->get_value_str()) + ".");
    } else if (!t->is_decimal()) {
      fail(ctx, "EXTERNAL-HTTP-WRONG-TYPE_4",
           "EXTERNAL_HTTP() timeout must be VARCHAR (duration string) or DECIMAL (seconds) when "
           "defining " +
               l + "; got " + text(t) + ".");
    }
  }
  return ctx.r(named("JSON"));
}

Answer _infer_external_extract_input(const InferenceContext& ctx) {
  static const NameSet kFunctions = {"EXTERNAL_VIEW_EXTRACT", "EXTERNAL_SQL_EXTRACT", "INPUT",
                                     "INPUT_TRANSFORM_L", "EXTRACT_FROM_TABLE"};
  if (!name_in(kFunctions, ctx.function))
    return std::nullopt;
  Value value = param(ctx, "type")->get_value();
  auto t = value.object_as<datamodel::Type>();
  if (!t) {
    std::string written = value.is_str() ? value.as_str() : value.str();
    fail(ctx, "EXTERNAL-TYPE-NOT-TYPE",
         "The type argument is not a valid type when defining " + label(ctx) +
             ". Try one of: " + quoted_list(registry::suggest_similar_types(written)) + ".");
  }
  // EMPTY is refused whether it is written as a scalar name or as the empty type itself.
  bool not_bindable =
      t->is_empty() ||
      (t->is_scalar() &&
       name_in(_INPUT_TYPES_NOT_YET_BINDABLE, static_cast<const datamodel::ScalarType&>(*t).name));
  if ((ctx.function == "INPUT" || ctx.function == "INPUT_TRANSFORM_L") && not_bindable)
    fail(ctx, "INPUT-TYPE-NOT-SUPPORTED",
         "INPUT() does not support type " + text(t) + " when defining " + label(ctx) +
             ". Use a concrete bindable value type (for example BIGINT, VARCHAR, or GEOM_POINT).");
  return ctx.r(TypePtr(t));
}

Answer _infer_eval_const(const InferenceContext& ctx) {
  if (ctx.function != "EVAL_CONST")
    return std::nullopt;
  return ctx.r(param(ctx, "type")->get_value_type());
}

} // namespace tarnvale::translator
