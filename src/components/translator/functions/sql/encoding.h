// The text encodings of the catalogue: BASE64, hexadecimal and URL percent-encoding, each way,
// VARCHAR to VARCHAR. All six exist on DuckDB alone: the allow-list refuses the other base
// dialects before either emitter runs, and every syntax-tree builder refuses any other language
// itself (for languages outside the base dialects, or with availability checks switched off).
#pragma once

#include <string_view>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace encoding {

inline constexpr const char* _STRING_SEE_ALSO =
    "[String functions](/docs/quelm/syntax_reference/all_functions/string)";

// Returns on DuckDB; elsewhere UserException "ENCODING-NOT-SUPPORTED-DIALECT" naming the function.
void _sqlg_duckdb_only(const sqlg::SqlgBuild& b, std::string_view function_name);
// The text as a BLOB of its UTF-8 bytes (DuckDB's encode). A cast to BLOB would read backslash
// escapes in the text and refuse any character beyond ASCII.
sqlg::SqlglotNode _sqlg_blob(const sqlg::SqlglotNode& expr);

sqlg::SqlglotNode _sqlg_base64_encode(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_base64_decode(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_hex_encode(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_hex_decode(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_url_encode(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_url_decode(const sqlg::SqlgBuild& b);

datamodel::FunctionConfig base64_encode_function();
datamodel::FunctionConfig base64_decode_function();
datamodel::FunctionConfig hex_encode_function();
datamodel::FunctionConfig hex_decode_function();
datamodel::FunctionConfig url_encode_function();
datamodel::FunctionConfig url_decode_function();

} // namespace encoding

// The module's registration table, in source order.
const functions::CatalogueModule& encoding_module();

} // namespace tarnvale::translator::functions::sql
