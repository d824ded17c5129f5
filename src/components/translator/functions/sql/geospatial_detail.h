// The one shape in which the geospatial definitions are written, and the helpers they share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/functions/example.h"
#include "datamodel/functions/function.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator::functions::sql::geospatial::detail {

namespace dm = tarnvale::datamodel;
using DT = shared::DataTypeEnum;
using Signatures = std::vector<std::pair<dm::FunctionSignature, value::Value>>;

// What "T" of a documented signature stands for.
enum class Generic {
  NONE,      // plain documented types
  GEOM_GEOG, // every geometry type, then every geography type
  GEOM,      // the geometry types alone
  GEOG,      // the geography types alone
  POINTS,    // GEOM_POINT, GEOG_POINT
  LINES,     // GEOM_LINESTRING, GEOG_LINESTRING
};

struct Def {
  const char* name;
  bool on_trino; // offered on Trino as well as DuckDB
  shared::FunctionCategoryEnum category;
  // Templates; none where the definition has none.
  std::optional<std::string> bigquery;
  std::optional<std::string> duckdb;
  std::optional<std::string> trino;
  std::optional<std::string> datafusion;
  std::vector<std::string> positions;
  Signatures signatures;
  const char* description;
  std::int64_t display_order;
  const char* label;
  std::vector<dm::DocParam> parameters;
  dm::DocReturn return_type;
  Generic generic;
  std::vector<std::string_view> notes;
  value::Value examples;
  std::optional<std::vector<std::string>> aliases = std::nullopt;
  // Examples of the record itself rather than of its documented signature.
  value::Value record_examples = value::Value::list();
};

// The definition record: the builder is the geospatial builder table's entry under the name.
dm::FunctionConfig record(Def d);

// "{{ jterm(p('x')) }}"
std::string jt(std::string_view param);
// A template with a GEOGRAPHY and a GEOMETRY branch on the type of `param`, laid out as the
// catalogue lays every conditional template out (the rendered SQL keeps the layout).
std::string if_geography(std::string_view param, std::string_view geography,
                         std::string_view geometry);

// Signatures: every combination of the slots (the last one the result); the entries of each
// family member with one result; two tables merged, an equal key of the second replacing the
// first's.
Signatures generated(std::vector<dm::SignatureSlot> slots);
Signatures walked(std::string_view family, DT result);
Signatures merged(Signatures first, const Signatures& second);
std::vector<DT> family(std::string_view name);

// Examples: a DOUBLE result is documented to 5 places.
value::Value ex(std::string call, std::string quelm, std::string out, DT type, std::string note,
                std::optional<std::vector<std::string>> skipif = std::nullopt);
value::Value label(std::string name);
value::Value examples(std::initializer_list<value::Value> items);

// DuckDB's distance of geographies other than points: refused where the kinds are known,
// stopped at run time where they are not.
inline constexpr std::string_view kDistanceGeogRefused = "ST-DISTANCE-GEOG-NOT-SUPPORTED-DIALECT";
inline constexpr std::string_view kDistanceGeogRefusedMessage =
    "ST_DISTANCE() on GEOGRAPHY other than two points is not available for SQL dialect DUCKDB.";
inline constexpr std::string_view kDistanceGeogStop =
    "ST_DISTANCE() on GEOGRAPHY measures two points alone on DUCKDB";

// DuckDB's dump of a collection lists its leaves, each with the path of its position: part n
// is the leaf whose path starts at n (a shape that is no collection is its own part 1); a part
// that is itself a collection has no leaf of its own, and stops the query rather than give a
// piece of it. _TV_P1 is the shape, _TV_P2 the index, _TV_STOP the stop's text.
inline constexpr std::string_view kDuckDbGeometryN =
    "list_transform([list_filter(ST_Dump(_TV_P1), _tv_lp_x -> COALESCE(_tv_lp_x.path[1], 1) = "
    "GREATEST(CAST(_TV_P2 AS INTEGER), 0))], _tv_lp_d -> CASE WHEN len(_tv_lp_d) > 1 OR "
    "len(_tv_lp_d[1].path) > 1 THEN error(_TV_STOP) ELSE _tv_lp_d[1].geom END)[1]";
inline constexpr std::string_view kGeometryNNestedStop =
    "ST_GEOMETRYN() on DUCKDB cannot read a part that is itself a collection";

// The parts of a shape, as DuckDB's dump lists its leaves: a leaf whose path is one step long is
// a part of the collection itself (a shape that is no collection, with an empty path, is its own
// part); a longer path is a leaf of a part that is itself a collection, and stops the query rather
// than list its pieces as parts. _TV_P1 is the shape, _TV_STOP the stop's text.
inline constexpr std::string_view kDuckDbDump =
    "list_transform(ST_Dump(_TV_P1), _tv_lp_x -> CASE WHEN len(_tv_lp_x.path) > 1 THEN "
    "error(_TV_STOP) ELSE _tv_lp_x.geom END)";
inline constexpr std::string_view kDumpNestedStop =
    "ST_DUMP() on DUCKDB cannot list a part that is itself a collection";

// Trino's ST_Length measures lines alone and refuses every other kind, a collection included: a
// shape is measured as the sum over its pieces (the shape itself when it is no collection, the
// leaves of a collection at any depth), a piece that is no line measuring 0E0. The lengths are
// summed as numbers, the sum's state being of the elements' type. _TV_P1 is the shape.
inline constexpr std::string_view kTrinoLengthPlanar =
    "reduce(transform(flatten_geometry_collections(_TV_P1), _tv_lp_x -> CASE WHEN "
    "ST_GeometryType(_tv_lp_x) IN ('ST_LineString', 'ST_MultiLineString') THEN "
    "ST_Length(_tv_lp_x) ELSE 0E0 END), 0E0, (_tv_lp_s, _tv_lp_l) -> _tv_lp_s + _tv_lp_l, "
    "_tv_lp_s -> _tv_lp_s)";
inline constexpr std::string_view kTrinoLengthSpherical =
    "reduce(transform(flatten_geometry_collections(_TV_P1), _tv_lp_x -> CASE WHEN "
    "ST_GeometryType(_tv_lp_x) IN ('ST_LineString', 'ST_MultiLineString') THEN "
    "ST_Length(to_spherical_geography(_tv_lp_x)) ELSE 0E0 END), 0E0, (_tv_lp_s, _tv_lp_l) -> "
    "_tv_lp_s + _tv_lp_l, _tv_lp_s -> _tv_lp_s)";

// Trino's ST_IsClosed tests lines alone and refuses every other kind, a collection included: a
// shape is closed when each of its pieces is (the shape itself when it is no collection, the
// leaves of a collection at any depth), a point, a polygon and their Multi* kinds being closed.
// The tests are folded with AND, as the lengths are summed. _TV_P1 is the shape.
inline constexpr std::string_view kTrinoIsClosed =
    "reduce(transform(flatten_geometry_collections(_TV_P1), _tv_lp_x -> CASE WHEN "
    "ST_GeometryType(_tv_lp_x) IN ('ST_Point', 'ST_MultiPoint', 'ST_Polygon', 'ST_MultiPolygon') "
    "THEN TRUE ELSE ST_IsClosed(_tv_lp_x) END), TRUE, (_tv_lp_s, _tv_lp_c) -> _tv_lp_s AND "
    "_tv_lp_c, _tv_lp_s -> _tv_lp_s)";

// Trino's ST_Centroid refuses a GeometryCollection, an empty one included: a shape of a kind
// known only at run time is tested first. An empty collection has the empty point as its centre,
// as of every empty shape; any other collection stops the query with a message naming the
// feature rather than with Trino's own. _TV_P1 is the shape, _TV_STOP the stop's text.
inline constexpr std::string_view kTrinoCentroidOfAnyKind =
    "CASE WHEN ST_GeometryType(_TV_P1) IN ('ST_GeometryCollection', 'ST_GeomCollection') THEN "
    "CASE WHEN ST_IsEmpty(_TV_P1) THEN ST_GeometryFromText('POINT EMPTY') ELSE fail(_TV_STOP) "
    "END ELSE ST_Centroid(_TV_P1) END";
inline constexpr std::string_view kTrinoCentroidCollectionStop =
    "ST_CENTROID() on TRINO cannot find the centroid of a GeometryCollection";

// The marker of the geography examples whose Trino SQL of the two emitters differs.
inline const std::vector<std::string> kTrinoSqlgIncompatibility = {
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility"};

} // namespace tarnvale::translator::functions::sql::geospatial::detail
