// The per-dialect lowerings of the geospatial functions that read or set the reference system,
// take geometries apart (dumps, points, rings, parts) and measure azimuths.
#include "components/translator/functions/sql/geospatial_sqlg.h"
#include "components/translator/functions/sql/geospatial_sqlg_detail.h"
#include "shared/exceptions.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql::geospatial_sqlg {

using namespace detail;
using sqltree::Kind;
using sqltree::NodeList;
using Flag = SpatialBuilder::Flag;

namespace {

// 'EPSG:' || CAST(srid AS VARCHAR): DuckDB names a reference system by its authority text. The
// SRID node is cast as it comes, a number literal included.
SqlglotNode _epsg_label(const SqlglotNode& srid) {
  return sqltree::make(Kind::DPipe, {{"this", sqltree::literal_string("EPSG:")},
                                     {"expression", sqltree::cast(srid, "VARCHAR")}});
}

// CASE WHEN ST_Equals(geo1, geo2) THEN NULL ELSE azimuth END: two equal points have no azimuth.
SqlglotNode _equals_null_azimuth(const SqlglotNode& geo1, const SqlglotNode& geo2,
                                 const SqlglotNode& azimuth) {
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", call("ST_Equals", {geo1, geo2})},
                                                 {"true", sqltree::null()}})}},
       {"default", azimuth}});
}

// MOD(ATAN2(ST_X(geo2) - ST_X(geo1), ST_Y(geo2) - ST_Y(geo1)) + 2π, 2π): radians clockwise from
// north (east difference first), in [0, 2π).
SqlglotNode _trino_planar_azimuth(const SqlglotNode& geo1, const SqlglotNode& geo2) {
  const SqlglotNode two_pi = sqltree::literal_number(std::string_view("6.283185307179586"));
  SqlglotNode dx = sqltree::make(
      Kind::Sub, {{"this", call("ST_X", {geo2})}, {"expression", call("ST_X", {geo1})}});
  SqlglotNode dy = sqltree::make(
      Kind::Sub, {{"this", call("ST_Y", {geo2})}, {"expression", call("ST_Y", {geo1})}});
  SqlglotNode raw = call("ATAN2", {dx, dy});
  SqlglotNode sum = sqltree::make(Kind::Add, {{"this", raw}, {"expression", two_pi}});
  return call("MOD", {sum, two_pi});
}

// The initial bearing of the great circle from geo1 to geo2, longitude and latitude in degrees:
// MOD(ATAN2(SIN(Δλ) * COS(φ2), COS(φ1) * SIN(φ2) - SIN(φ1) * COS(φ2) * COS(Δλ)) + 2π, 2π),
// radians clockwise from north in [0, 2π).
SqlglotNode _great_circle_azimuth(const SqlglotNode& geo1, const SqlglotNode& geo2) {
  const SqlglotNode two_pi = sqltree::literal_number(std::string_view("6.283185307179586"));
  auto radians = [](SqlglotNode degrees) { return call("RADIANS", {std::move(degrees)}); };
  auto mul = [](SqlglotNode a, SqlglotNode b) {
    return sqltree::make(Kind::Mul, {{"this", std::move(a)}, {"expression", std::move(b)}});
  };
  auto d_lon = [&]() {
    return radians(sqltree::make(Kind::Sub, {{"this", call("ST_X", {geo2->copy()})},
                                             {"expression", call("ST_X", {geo1->copy()})}}));
  };
  auto lat1 = [&]() { return radians(call("ST_Y", {geo1->copy()})); };
  auto lat2 = [&]() { return radians(call("ST_Y", {geo2->copy()})); };
  SqlglotNode east = mul(call("SIN", {d_lon()}), call("COS", {lat2()}));
  SqlglotNode north = sqltree::make(
      Kind::Sub, {{"this", mul(call("COS", {lat1()}), call("SIN", {lat2()}))},
                  {"expression", mul(mul(call("SIN", {lat1()}), call("COS", {lat2()})),
                                     call("COS", {d_lon()}))}});
  SqlglotNode raw = call("ATAN2", {east, north});
  SqlglotNode sum = sqltree::make(Kind::Add, {{"this", raw}, {"expression", two_pi}});
  return call("MOD", {sum, two_pi->copy()});
}

[[noreturn]] void _raise_geog_azimuth_trino() {
  throw shared::UserException("ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT",
                              "ST_AZIMUTH() on GEOGRAPHY is not available for SQL dialect TRINO.");
}

// CASE WHEN ST_GeometryType(shape) = label THEN fn(shape, ...) END: Trino's accessors of a line's
// points and of a polygon's rings refuse every other kind, which reads NULL instead.
LoweringFn _trino_of_kind(std::string label, std::string fn) {
  return [label = std::move(label), fn = std::move(fn)](const NodeList& a, bool) {
    SqlglotNode is_kind =
        sqltree::make(Kind::EQ, {{"this", call("ST_GeometryType", {a[0]->copy()})},
                                 {"expression", sqltree::literal_string(label)}});
    return sqltree::make(
        Kind::Case,
        {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", is_kind}, {"true", call(fn, a)}})}}});
  };
}

} // namespace

SqlglotNode _dump_geom_lambda() {
  return sqltree::lambda(NodeList{sqltree::to_identifier("x")},
                         sqltree::dot(sqltree::to_identifier("x"), sqltree::to_identifier("geom")));
}

SqlglotNode _dump_geoms(const SqlglotNode& geo) {
  return call("list_transform", {call("ST_Dump", {geo}), _dump_geom_lambda()});
}

SqlglotNode _duckdb_srid(const SqlglotNode& geo) {
  // The code after the authority of the reference-system text: 0 where the text is missing,
  // empty or names no number. A NULL shape has no SRID at all: NULL, not 0.
  SqlglotNode code = call("split_part", {call("ST_CRS", {geo}), sqltree::literal_string(":"),
                                         sqltree::literal_number(std::int64_t{2})});
  SqlglotNode number = sqltree::make(
      Kind::Coalesce, {{"this", sqltree::try_cast(code, sqltree::DataType::build("INTEGER"))},
                       {"expressions", NodeList{sqltree::literal_number(std::int64_t{0})}}});
  SqlglotNode present = sqltree::make(
      Kind::Not, {{"this", sqltree::make(Kind::Is, {{"this", geo->copy()},
                                                    {"expression", sqltree::null()}})}});
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", present}, {"true", number}})}}});
}

namespace {

// GREATEST(CAST(n AS INTEGER), 0): an index below 1 reads position 0, which DuckDB's list_extract
// answers with NULL, where a negative position would count from the end of the list.
SqlglotNode _duckdb_list_index(const SqlglotNode& n) {
  return sqltree::make(Kind::Greatest,
                       {{"this", sqltree::cast(n, "INTEGER")},
                        {"expressions", NodeList{sqltree::literal_number(std::int64_t{0})}}});
}

} // namespace

SqlglotNode _duckdb_interiorringn(const SqlglotNode& polygon, const SqlglotNode& n) {
  // The boundary's first ring is the exterior one: interior ring n is element n + 1. An index
  // below 1 names no hole, so it reads no element rather than the exterior ring. The boundary of
  // a MultiPolygon holds the rings of all its polygons, so only a polygon is read.
  SqlglotNode is_polygon =
      sqltree::make(Kind::EQ, {{"this", call("ST_GeometryType", {polygon->copy()})},
                               {"expression", sqltree::literal_string("POLYGON")}});
  SqlglotNode rings = _dump_geoms(call("ST_Boundary", {polygon}));
  SqlglotNode position = sqltree::make(
      Kind::Add,
      {{"this",
        sqltree::make(Kind::Nullif, {{"this", _duckdb_list_index(n)},
                                     {"expression", sqltree::literal_number(std::int64_t{0})}})},
       {"expression", sqltree::literal_number(std::int64_t{1})}});
  return sqltree::make(
      Kind::Case,
      {{"ifs",
        NodeList{sqltree::make(Kind::If, {{"this", is_polygon},
                                          {"true", call("list_extract", {rings, position})}})}}});
}

SqlglotNode _duckdb_geometryn(const SqlglotNode& geo, const SqlglotNode& n) {
  // The dump of a point, a line or a polygon is that shape alone, so n = 1 answers it with itself;
  // a collection of one part answers with that part, as Trino's ST_GeometryN does.
  return call("list_extract", {_dump_geoms(geo), _duckdb_list_index(n)});
}

std::vector<std::pair<std::string, DialectLowerings>> reference_lowerings() {
  return {
      duckdb_only("st_transform", {"geo", "target_srid"}, Flag::REFUSED,
                  [](const NodeList& a, bool) {
                    // Filled in a copy: the parsed template is shared by every compile.
                    return sqltree::replace_placeholders(st_transform_template(),
                                                         {{"geo", a[0]}, {"srid", a[1]}});
                  }),
      entry(
          "st_dump", {"geo"}, Flag::REFUSED,
          [](const NodeList& a, bool) { return _dump_geoms(a[0]); },
          [](const NodeList& a, bool) {
            SqlglotNode indices = call("SEQUENCE", {sqltree::literal_number(std::int64_t{1}),
                                                    call("ST_NumGeometries", {a[0]})});
            SqlglotNode part =
                sqltree::lambda(NodeList{sqltree::to_identifier("n")},
                                call("ST_GeometryN", {a[0], sqltree::to_identifier("n")}));
            return call("TRANSFORM", {indices, part});
          }),
      entry(
          "st_azimuth", {"g1", "g2"}, Flag::READ,
          // DuckDB's ST_Azimuth is planar: a geography's azimuth is the initial bearing of the
          // great circle, as documented.
          [](const NodeList& a, bool geog) {
            SqlglotNode azimuth = geog ? _great_circle_azimuth(a[0], a[1])
                                       : call("ST_Azimuth", {a[0]->copy(), a[1]->copy()});
            return _equals_null_azimuth(a[0], a[1], azimuth);
          },
          [](const NodeList& a, bool geog) {
            if (geog)
              _raise_geog_azimuth_trino();
            return _equals_null_azimuth(a[0], a[1], _trino_planar_azimuth(a[0], a[1]));
          },
          Flag::READ),
      {"st_srid",
       {{"duckdb", SpatialBuilder("_duckdb_srid", {"geo"}, Flag::REFUSED,
                                  [](const NodeList& a, bool) { return _duckdb_srid(a[0]); })},
        {"trino", lowering("st_srid", "trino", {"geo"}, Flag::REFUSED, calling("ST_SRID"))}}},
      entry(
          "st_setsrid", {"geo", "srid"}, Flag::REFUSED,
          [](const NodeList& a, bool) {
            return call("ST_SetCRS", {a[0], _epsg_label(a[1])});
          },
          calling("ST_SetSRID")),
  };
}

std::vector<std::pair<std::string, DialectLowerings>> accessor_lowerings() {
  return {
      entry("st_startpoint", {"line"}, Flag::REFUSED, calling("ST_StartPoint"),
            _trino_of_kind("ST_LineString", "ST_StartPoint")),
      entry("st_endpoint", {"line"}, Flag::REFUSED, calling("ST_EndPoint"),
            _trino_of_kind("ST_LineString", "ST_EndPoint")),
      entry(
          "st_geompointn", {"line", "n"}, Flag::REFUSED,
          // DuckDB's ST_PointN counts an index below 1 from the end of the line: it names no
          // vertex here, as Trino's does not.
          [](const NodeList& a, bool) {
            return call(
                "ST_PointN",
                {a[0], sqltree::make(Kind::Nullif,
                                     {{"this", _duckdb_list_index(a[1])},
                                      {"expression", sqltree::literal_number(std::int64_t{0})}})});
          },
          _trino_of_kind("ST_LineString", "ST_PointN")),
      entry("st_exteriorring", {"polygon"}, Flag::REFUSED, calling("ST_ExteriorRing"),
            _trino_of_kind("ST_Polygon", "ST_ExteriorRing")),
      // Trino's name is singular.
      entry("st_numinteriorrings", {"polygon"}, Flag::REFUSED, calling("ST_NumInteriorRings"),
            _trino_of_kind("ST_Polygon", "ST_NumInteriorRing")),
      {"st_interiorringn",
       {{"duckdb",
         SpatialBuilder("_duckdb_interiorringn", {"polygon", "n"}, Flag::REFUSED,
                        [](const NodeList& a, bool) { return _duckdb_interiorringn(a[0], a[1]); })},
        {"trino", lowering("st_interiorringn", "trino", {"polygon", "n"}, Flag::REFUSED,
                           calling("ST_InteriorRingN"))}}},
      {"st_geometryn",
       {{"duckdb",
         SpatialBuilder("_duckdb_geometryn", {"geo", "n"}, Flag::REFUSED,
                        [](const NodeList& a, bool) { return _duckdb_geometryn(a[0], a[1]); })},
        {"trino",
         lowering("st_geometryn", "trino", {"geo", "n"}, Flag::REFUSED, calling("ST_GeometryN"))}}},
  };
}

} // namespace tarnvale::translator::functions::sql::geospatial_sqlg
