// What the geospatial lowering families share: the call builder and the table-entry shapes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/functions/sql/geospatial_sqlg.h"
#include "components/translator/sqlg/nodes.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql::geospatial_sqlg::detail {

using LoweringFn = SpatialBuilder::Fn;

// The call of an SQL function by its name exactly as written, the arguments in order.
inline SqlglotNode call(std::string_view name, sqltree::NodeList args) {
  return sqlg::sqlg_func(name, std::move(args));
}

// A lowering that is one call of `fn` over all its nodes.
inline LoweringFn calling(std::string fn) {
  return [fn = std::move(fn)](const sqltree::NodeList& a, bool) { return call(fn, a); };
}

inline SpatialBuilder lowering(std::string_view key, std::string_view dialect,
                               std::vector<std::string> params, SpatialBuilder::Flag flag,
                               LoweringFn fn) {
  return SpatialBuilder(std::string(key) + "/" + std::string(dialect), std::move(params), flag,
                        std::move(fn));
}

using Entry = std::pair<std::string, DialectLowerings>;

// A DuckDB and a Trino lowering; the Trino one refuses the flag unless told otherwise.
inline Entry entry(std::string_view key, std::vector<std::string> params,
                   SpatialBuilder::Flag duckdb_flag, LoweringFn duckdb, LoweringFn trino,
                   SpatialBuilder::Flag trino_flag = SpatialBuilder::Flag::REFUSED) {
  DialectLowerings l;
  l.emplace_back("duckdb", lowering(key, "duckdb", params, duckdb_flag, std::move(duckdb)));
  l.emplace_back("trino", lowering(key, "trino", std::move(params), trino_flag, std::move(trino)));
  return {std::string(key), std::move(l)};
}

inline Entry duckdb_only(std::string_view key, std::vector<std::string> params,
                         SpatialBuilder::Flag flag, LoweringFn duckdb) {
  DialectLowerings l;
  l.emplace_back("duckdb", lowering(key, "duckdb", std::move(params), flag, std::move(duckdb)));
  return {std::string(key), std::move(l)};
}

// One call per dialect, no flag.
inline Entry per_dialect(std::string_view key, std::vector<std::string> params,
                         std::string duckdb_fn, std::string trino_fn) {
  return entry(key, std::move(params), SpatialBuilder::Flag::REFUSED, calling(std::move(duckdb_fn)),
               calling(std::move(trino_fn)));
}

// The same call on both dialects, no flag.
inline Entry same(std::string_view key, std::vector<std::string> params, const std::string& fn) {
  return per_dialect(key, std::move(params), fn, fn);
}

} // namespace tarnvale::translator::functions::sql::geospatial_sqlg::detail
