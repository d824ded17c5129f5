// The syntax trees of the geospatial functions, for the two dialects that have geospatial support
// on the syntax-tree path: DuckDB (its spatial extension) and Trino.
//
// Two tables, built once per process and read without locks afterwards:
// - `spatial()`: function key ("st_distance") -> dialect name ("duckdb", "trino") -> the lowering
//   that builds the call's tree from the already lowered argument nodes. 69 keys; all have a
//   DuckDB lowering, all but st_perimeter, st_snap_to_grid and st_transform a Trino one.
// - `sqlg_builders()`: catalogue name ("ST_DISTANCE") -> the function's syntax-tree builder
//   (`_sqlg_st_distance`). 70 entries: ST_FROMTEXT shares the builder of ST_GEOMFROMTEXT, and the
//   three DuckDB-only functions hold their builder wrapped by `_guard_duckdb`.
//
// A builder lowers its parameters, takes the dialect name of the target, decides (for the
// measurements, the predicates that flip and the azimuth) whether its first geometry is a
// geography, and hands all of it to `emit`, which calls the lowering of that key and dialect.
// GEOGRAPHY values are longitude/latitude geometries on DuckDB: they are flipped with
// ST_FlipCoordinates before the spheroid measurements and the predicates; on Trino they are made
// spherical with to_spherical_geography before distance, area and length.
//
// Building the tables installs the WKT readers st_geomfromtext and st_geogfromtext of both
// dialects for the literal lowering of the syntax-tree emitter (`sqlg::install_spatial_builders`).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/translator/sqlg/expr.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator::functions::sql::geospatial_sqlg {

using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

// A dialect name, lower-case ("duckdb", "trino").
using Dialect = std::string;

// One lowering: the lowered argument nodes in parameter order and, for the keys whose builders
// pass one, the geography flag. A lowering checks the number of its nodes and whether it takes
// the flag (value::TypeError otherwise, as for a call with wrong arguments); it checks nothing
// about the nodes themselves.
class SpatialBuilder {
public:
  // How a lowering treats the flag: it refuses it, reads it, or takes and ignores it.
  enum class Flag { REFUSED, READ, IGNORED };
  using Fn = std::function<SqlglotNode(const sqltree::NodeList& args, bool is_geography)>;

  SpatialBuilder(std::string name, std::vector<std::string> params, Flag flag, Fn fn)
      : name_(std::move(name)), params_(std::move(params)), flag_(flag), fn_(std::move(fn)) {}

  SqlglotNode operator()(const sqltree::NodeList& args,
                         std::optional<bool> is_geography = std::nullopt) const;
  const std::string& name() const { return name_; }
  const std::vector<std::string>& params() const { return params_; }
  Flag flag() const { return flag_; }

private:
  std::string name_;
  std::vector<std::string> params_;
  Flag flag_;
  Fn fn_;
};

// The lowerings of one function key, "duckdb" first, then "trino" where it has one.
using DialectLowerings = std::vector<std::pair<Dialect, SpatialBuilder>>;

class SpatialTable {
public:
  explicit SpatialTable(std::vector<std::pair<std::string, DialectLowerings>> entries);
  // The lowering of a key and dialect; null when either is missing. Keys match exactly.
  const SpatialBuilder* find(std::string_view key, std::string_view dialect) const;
  const DialectLowerings* find(std::string_view key) const;
  // The keys in insertion order.
  const std::vector<std::pair<std::string, DialectLowerings>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

private:
  std::vector<std::pair<std::string, DialectLowerings>> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

class BuilderTable {
public:
  explicit BuilderTable(std::vector<std::pair<std::string, value::Value>> entries);
  // The builder of an upper-case catalogue name; value::KeyError naming it when absent.
  const value::Value& at(std::string_view name) const;
  bool contains(std::string_view name) const { return index_.contains(name); }
  const std::vector<std::pair<std::string, value::Value>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

private:
  std::vector<std::pair<std::string, value::Value>> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The tables (built at the first call, with the literal lowering's WKT readers installed).
const SpatialTable& spatial();
const BuilderTable& sqlg_builders();

// The module's constants: the labels that each dialect's ST_GeometryType gives a single point,
// line string and polygon, and the four collection kinds (multi-point, multi-line-string,
// multi-polygon, geometry collection).
const std::vector<std::pair<std::string, std::string>>& duckdb_geom_type_labels();
const std::vector<std::pair<std::string, std::string>>& trino_geom_type_labels();
const std::vector<std::string>& duckdb_collection_types();
const std::vector<std::string>& trino_collection_types();
// The parsed DuckDB template of ST_TRANSFORM, with the placeholders :geo (twice) and :srid; a
// use fills a copy of it.
const SqlglotNode& st_transform_template();
inline constexpr std::string_view ST_TRANSFORM_TEMPLATE_TEXT =
    "ST_Transform(:geo, ST_CRS(:geo), 'EPSG:' || CAST(:srid AS VARCHAR), always_xy := true)";

// --- Dispatch ------------------------------------------------------------------------------------

// The lowering of `fn` for `dialect` called with the nodes and the flag. A key or a dialect
// without an entry: value::ValueError "<fn> not mapped for dialect <dialect>". Errors of the
// lowering pass through unchanged.
SqlglotNode emit(std::string_view fn, const sqltree::NodeList& nodes, std::string_view dialect,
                 std::optional<bool> is_geography = std::nullopt);
// The lower-case SQL library dialect name of the build's target language; the language's
// ApplicationException "LANGUAGE-NOT-AVAILABLE" for one without a dialect name.
std::string _sqlg_dialect(const SqlgBuild& b);
// Whether the argument bound to `param` has a geography type.
bool _sqlg_is_geography(const SqlgBuild& b, std::string_view param);
// One parameter lowered and emitted under `fn`; with `geog` the flag of that parameter is passed
// (true or false), without it none is.
SqlglotNode _sqlg_unary(std::string_view fn, const SqlgBuild& b, std::string_view param = "geo",
                        bool geog = false);
// "geo1" and "geo2" lowered and emitted under `fn`; with `geog` the flag of "geo1" is passed.
SqlglotNode _sqlg_binary(std::string_view fn, const SqlgBuild& b, bool geog = false);
// Raises the user error "<fn>-NOT-SUPPORTED-DIALECT", "<fn>() is not available for SQL dialect
// <LANGUAGE> when defining <feature label>.", located at the feature being built.
[[noreturn]] void _sqlg_not_implemented(const SqlgBuild& b, std::string_view fn,
                                        shared::LanguageEnum dialect);
// A builder that runs `builder` on DuckDB and refuses every other target with
// `_sqlg_not_implemented` before any argument is lowered.
sqlg::SqlgBuilderFn _guard_duckdb(std::string fn, sqlg::SqlgBuilderFn builder);

// The lowerings by family (their order in `spatial()` is the table's own).
std::vector<std::pair<std::string, DialectLowerings>> constructor_lowerings();
std::vector<std::pair<std::string, DialectLowerings>> measurement_lowerings();
std::vector<std::pair<std::string, DialectLowerings>> processing_lowerings();
std::vector<std::pair<std::string, DialectLowerings>> property_lowerings();
std::vector<std::pair<std::string, DialectLowerings>> reference_lowerings();
std::vector<std::pair<std::string, DialectLowerings>> accessor_lowerings();

// The helpers the lowerings share.
// list_transform(ST_Dump(geo), _tv_lp_x -> _tv_lp_x.geom): the parts of a geometry on DuckDB.
SqlglotNode _dump_geoms(const SqlglotNode& geo);
SqlglotNode _dump_geom_lambda();
// CASE WHEN COALESCE(ST_CRS(geo), '') = '' THEN 0 ELSE COALESCE(TRY_CAST(split_part(ST_CRS(geo),
// ':', 2) AS INTEGER), 0) END: the SRID number of DuckDB's reference-system text.
SqlglotNode _duckdb_srid(const SqlglotNode& geo);
SqlglotNode _duckdb_interiorringn(const SqlglotNode& polygon, const SqlglotNode& n);
SqlglotNode _duckdb_geometryn(const SqlglotNode& geo, const SqlglotNode& n);

} // namespace tarnvale::translator::functions::sql::geospatial_sqlg
