// The digests of the catalogue: MD5, SHA1 and SHA256 of a text, as lowercase hexadecimal text.
// DuckDB and DataFusion hash the text itself; Trino hashes its UTF-8 bytes and BigQuery its
// value, both giving the raw digest that is then written as lowercase hex. DataFusion has no
// SHA-1: the deny-list refuses it before either emitter runs, and the builder refuses it too.
#pragma once

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace hash {

inline constexpr const char* _STRING_SEE_ALSO =
    "[String functions](/docs/quelm/syntax_reference/all_functions/string)";

// Lower(Hex(digest)); `b` is not read. The digest builders do not need it: the library writes the
// digest nodes as lowercase hex where a dialect gives raw bytes.
sqlg::SqlglotNode _sqlg_lower_hex(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& digest);
sqlg::SqlglotNode _sqlg_md5(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sha1(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sha256(const sqlg::SqlgBuild& b);

datamodel::FunctionConfig md5_function();
datamodel::FunctionConfig sha1_function();
datamodel::FunctionConfig sha256_function();

} // namespace hash

// The module's registration table.
const functions::CatalogueModule& hash_module();

} // namespace tarnvale::translator::functions::sql
