// User-defined functions: a UDF declaration of a request (its parameters, SIGNATURE types and one
// scalar SQL body per dialect) becomes a function record with one SQL template per declared
// dialect and one syntax-tree builder for all of them.
//
// A UDF is expanded at compile time: a call becomes its body in the compilation's dialect, with
// the call's arguments in place of the parameters. There is no generic body and no translation
// of a body into another dialect; compiling a call for a dialect without a body is
// "UDF-NOT-SUPPORTED-DIALECT".
//
// The bodies are user SQL: each is parsed by the dialect's parser and must be one scalar
// expression over the declared parameters (no statements, subqueries or tables). Both roads start
// from that tree: the syntax-tree builder puts the arguments' trees in the parameters' places,
// the template is the tree written again with references to the arguments there. So the body's
// literals, quoted names and comments never carry an argument's text, and both roads give the
// same SQL.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "shared/udf_dialects.h"
#include "sqltree/node.h"
#include "sqltree/tokenizer.h"

namespace tarnvale::translator::functions::sql::udf_sqlg {

using shared::LanguageEnum;

// The bodies of a declaration, in declaration order: dialect -> SQL text.
using UdfImplementations = std::vector<std::pair<LanguageEnum, std::string>>;
// The bound trees by dialect.
using UdfImplementationAsts = std::vector<std::pair<LanguageEnum, sqltree::NodePtr>>;

// Trimmed and upper-cased.
std::string _normalize_param_name(std::string_view name);
// {"feature_name": name, "feature_label": "UDF " + name}.
value::Value _udf_definition_extensions(std::string_view udf_name);

// The member of an IMPLEMENTED AS dialect word (trimmed, any case); UserException
// "UDF-UNKNOWN-DIALECT" for a word that names none of the four dialects.
LanguageEnum parse_udf_sql_dialect(std::string_view dialect_name);
[[noreturn]] void _raise_udf_unknown_dialect(std::string_view dialect_name);
// The dialect names, their tokens and the length of a body are the request's reading's too
// (shared/udf_dialects.h): the message and code of an unknown word are one text on both.
using shared::kUdfUnknownDialect;
using shared::udf_unknown_dialect_message;

// The refusal of a call compiled for a dialect none of the UDF's bodies is written for, when
// defining `defining_feature_label`; `implemented` are the dialects it has bodies for. Both
// emitters give this one text.
inline constexpr std::string_view kUdfNotSupportedDialect = "UDF-NOT-SUPPORTED-DIALECT";
std::string udf_not_supported_dialect_message(std::string_view udf_name, LanguageEnum target,
                                              const std::vector<LanguageEnum>& implemented,
                                              std::string_view defining_feature_label);

// The body parsed in the dialect, with every parameter reference turned into a placeholder named
// after the normalised parameter (a qualified reference p.f on a parameter p into the field f of
// it). UserException "UDF-EMPTY-EXPRESSION", "UDF-EXPRESSION-PARSE-ERROR",
// "UDF-EXPRESSION-NOT-SCALAR", "UDF-UNKNOWN-COLUMN".
sqltree::NodePtr parse_and_bind_udf_expression(std::string_view sql, LanguageEnum dialect,
                                               const std::vector<std::string>& param_names,
                                               std::string_view udf_name);

// The template text of a body: the body parsed and bound as above, written again by the
// dialect's generator, with each parameter reference as the reference to the call's argument (in
// parentheses). Text in the body's literals, quoted names and field names stays as it is, and
// the template language's markup renders back to itself. The errors of the parsing.
std::string jinja_template_from_udf_sql(std::string_view sql, LanguageEnum dialect,
                                        const std::vector<std::string>& param_names,
                                        std::string_view udf_name);

// Per parameter (normalised name, in declaration order), the type it declares in each signature
// that keeps its types as written, by the upper-cased tail of the signature text of a matching
// call (".DECIMAL.VARCHAR"). Rows and arrays of rows are not listed: they take any row.
using UdfParamCasts =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, datamodel::TypePtr>>>>;

// The builder of the record: copies the compilation dialect's tree and puts each parameter's
// lowered argument in place of its placeholders, cast to the type the parameter declares in the
// call's matched signature.
value::Value make_udf_sqlglot_builder(const std::vector<std::string>& param_names,
                                      UdfImplementationAsts implementation_asts,
                                      std::string udf_name, UdfParamCasts param_casts = {});

// The record of one declaration: name (as given), category UDF, positions (normalised names),
// signatures (distinct, in declaration order), templates (declared dialects, in order, no generic
// entry), static inference, DYNAMIC_FULL per parameter and the builder. UserException
// "UDF-NO-PARAMETERS", "UDF-DUPLICATE-PARAMETER", "UDF-NO-SIGNATURES_2",
// "UDF-NO-IMPLEMENTATION_2", "UDF-SIGNATURE-ARITY", "UDF-SIGNATURE-UNKNOWN-TYPE", and the errors of
// the body parsing, in that order of checks.
//
// `declared_types`, where given, holds each signature's types as written (a DECIMAL's precision
// and scale, an array's element, a row's fields), parallel to `signatures`: a signature matches
// calls by the kinds of its types, and its option dict keeps the written types under
// "declared_types", by which a matched call is typed and its arguments and result are cast.
//
// `places`, where given, tells where the declaration is written: a refusal of one body stands at
// that body, of a signature's result at its RETURNS type, any other at the declaration.
struct UdfPlaces {
  shared::Locations declaration;
  std::vector<shared::Locations> bodies;  // parallel to `implementations`
  std::vector<shared::Locations> results; // parallel to `signatures`
};
datamodel::FunctionConfig build_udf_function_config_dict(
    std::string_view name, const std::vector<std::string>& param_names,
    const std::vector<std::vector<std::string>>& signatures,
    const UdfImplementations& implementations,
    const std::vector<std::vector<datamodel::TypePtr>>& declared_types = {},
    const UdfPlaces& places = {});

// Installs the request registry's UDF record builders (from a UDF feature of the catalogue and
// from a UDF parse record). Idempotent; cheap after the first call.
void install_udf_builders();

} // namespace tarnvale::translator::functions::sql::udf_sqlg
