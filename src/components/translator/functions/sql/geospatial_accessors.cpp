// The accessors: coordinates of a point, type label, vertex and part counts, dimension,
// emptiness and validity.
#include "components/translator/functions/sql/geospatial.h"
#include "components/translator/functions/sql/geospatial_detail.h"

namespace tarnvale::translator::functions::sql::geospatial {

using namespace detail;
using dm::DocParam;
using dm::DocReturn;
using shared::FunctionCategoryEnum;

namespace {

// Builds a template call with a placeholder as its argument: one("ST_X", "point") gives ST_X({{
// jterm(p('point')) }}). The default name is the parameter that accessor declares.
std::string one(std::string_view fn, std::string_view param = "geo") {
  return std::string(fn) + "(" + jt(param) + ")";
}

// One call of the engine's function of this name on DuckDB, Trino and DataFusion, the upper-case
// name on BigQuery (none when `bigquery` is false).
Def accessor(const char* name, const char* fn, bool geometry_only, bool bigquery, DT result,
             const char* description, std::int64_t order, const char* label, const char* param_text,
             const char* return_type, const char* returns, std::vector<std::string_view> notes,
             value::Value examples) {
  // The flag geometry_only steers both the signatures and the documented members of T, which have
  // to agree: either the geometry family alone, or geometry followed by geography. The name "geo"
  // appears in the positions, in the DocParam and as the default of one, so a rename must touch
  // all three. Trino is switched on here; a caller that does not want it clears the flag on the
  // returned Def.
  return Def{
      .name = name,
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = bigquery ? std::optional<std::string>(one(name)) : std::nullopt,
      .duckdb = one(fn),
      .trino = one(fn),
      .datafusion = one(fn),
      .positions = {"geo"},
      .signatures = geometry_only ? merged({}, walked("geom_any", result))
                                  : merged(walked("geom_any", result), walked("geog_any", result)),
      .description = description,
      .display_order = order,
      .label = label,
      .parameters = {DocParam("geo", "T", param_text)},
      .return_type = DocReturn(return_type, returns),
      .generic = geometry_only ? Generic::GEOM : Generic::GEOM_GEOG,
      .notes = std::move(notes),
      .examples = std::move(examples),
  };
}

// Kept apart from accessor because the parameter is named "point" and just the two point types are
// accepted, both giving DOUBLE.
Def coordinate(const char* name, const char* description, std::int64_t order, const char* label,
               const char* returns, std::vector<std::string_view> notes, value::Value examples) {
  // One text serves all four engines, since they share the function name apart from letter case.
  // Its parameter name must equal the entry in positions.
  const std::string text = one(name, "point");
  return Def{
      .name = name,
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = text,
      .duckdb = text,
      .trino = text,
      .datafusion = text,
      .positions = {"point"},
      .signatures = {{{DT::GEOM_POINT, DT::DOUBLE}, value::Value::dict()},
                     {{DT::GEOG_POINT, DT::DOUBLE}, value::Value::dict()}},
      .description = description,
      .display_order = order,
      .label = label,
      .parameters = {DocParam("point", "T", "A Point geometry or geography")},
      .return_type = DocReturn("DOUBLE", returns),
      .generic = Generic::POINTS,
      .notes = std::move(notes),
      .examples = std::move(examples),
  };
}

// The ring lists five vertices because the last repeats the first to close it; the ST_NUMPOINTS
// example relies on this for its result of 5.
constexpr const char* kUnitSquare = "ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))')";

// Writes an example call with the argument taken literally, whereas one inserts a template
// placeholder.
std::string of(const char* fn, const char* arg) {
  return std::string(fn) + "(" + arg + ")";
}

} // namespace

// The examples pin down the axis order: for ST_GEOGPOINT(-122.4194, 37.7749) X is the first
// argument, the longitude -122.4194.
dm::FunctionConfig st_x_function() {
  return record(coordinate(
      "ST_X", "Returns the X coordinate of a point (or longitude for geography).", 100,
      "X coordinate", "X coordinate (or longitude)",
      {"Input must be a Point; other sub kinds return NULL",
       "On GEOGRAPHY, returns the longitude in degrees (first argument to **ST_GEOGPOINT**)",
       "**GEOG_POINT** uses X = longitude, Y = latitude; mixing lat/long when calling "
       "constructors breaks **ST_X** / **ST_Y** results",
       "Returns NULL if the input is NULL"},
      examples(
          {ex("ST_X(ST_GEOMPOINT(3.0, 4.0))", "3.0E0", "3.0", DT::DOUBLE, "X of a geometry point"),
           ex("ST_X(ST_GEOGPOINT(-122.4194, 37.7749))", "-122.4194E0", "-122.4194", DT::DOUBLE,
              "Longitude of a geography point")})));
}

// Mirrors st_x_function with the second argument: 4.0 for the point (3.0, 4.0), and the latitude
// 37.7749 for the geography point.
dm::FunctionConfig st_y_function() {
  return record(coordinate(
      "ST_Y", "Returns the Y coordinate of a point (or latitude for geography).", 200,
      "Y coordinate", "Y coordinate (or latitude)",
      {"Input must be a Point; other sub kinds return NULL",
       "On GEOGRAPHY, returns the latitude in degrees (second argument to **ST_GEOGPOINT**)",
       "**GEOG_POINT** uses X = longitude, Y = latitude; swapping coordinates when building "
       "points is a frequent source of incorrect **ST_Y** (and **ST_X**) values",
       "Returns NULL if the input is NULL"},
      examples(
          {ex("ST_Y(ST_GEOMPOINT(3.0, 4.0))", "4.0E0", "4.0", DT::DOUBLE, "Y of a geometry point"),
           ex("ST_Y(ST_GEOGPOINT(-122.4194, 37.7749))", "37.7749E0", "37.7749", DT::DOUBLE,
              "Latitude of a geography point")})));
}

// The Trino text set by accessor is replaced below. Traced from the inside out, ST_Point loses its
// prefix and becomes POINT, while ST_GeomCollection becomes GeomCollection, then GEOMCOLLECTION,
// then GEOMETRYCOLLECTION. The last replacement searches for upper-case text, so it has to stay
// outside upper.
dm::FunctionConfig st_geometrytype_function() {
  Def d = accessor(
      "ST_GEOMETRYTYPE", "ST_GeometryType", false, true, DT::VARCHAR,
      "Returns the OGC type name of a geometry or geography as a string.", 300, "Geometry type",
      "Geometry or geography value", "VARCHAR",
      "OGC-style type label as a string (e.g. DuckDB: POINT, POLYGON; other engines may use "
      "ST_Point, ST_Polygon, \u2026)",
      {"Return value format varies by engine (DuckDB spatial uses plain POINT, POLYGON, \u2026; "
       "others may prefix with ST_)",
       "Returns NULL if the input is NULL"},
      examples({ex("ST_GEOMETRYTYPE(ST_GEOMPOINT(1.0, 2.0))", "'POINT'", "POINT", DT::VARCHAR,
                   "Type of a point (DuckDB label)"),
                ex(of("ST_GEOMETRYTYPE", kUnitSquare), "'POLYGON'", "POLYGON", DT::VARCHAR,
                   "Type of a polygon (DuckDB label)")}));
  // Trino's labels are "ST_"-prefixed and mixed case, and a collection of mixed kinds is its
  // ST_GeomCollection: the function answers DuckDB's form on both engines.
  d.trino = "replace(upper(replace(ST_GeometryType(" + jt("geo") +
            "), 'ST_', '')), 'GEOMCOLLECTION', 'GEOMETRYCOLLECTION')";
  // Must follow the change to d.trino, because record moves the template texts out of d.
  return record(std::move(d));
}

// The engine function differs from the catalogue name here: DuckDB and DataFusion call ST_NPoints,
// while the BigQuery text uses ST_NUMPOINTS.
dm::FunctionConfig st_numpoints_function() {
  Def d = accessor(
      "ST_NUMPOINTS", "ST_NPoints", false, true, DT::BIGINT,
      "Returns the total number of vertices in a geometry or geography.", 400, "Number of points",
      "Geometry or geography value", "BIGINT", "Total vertex count",
      {"Counts all vertices across all sub geometries", "Point returns 1, empty geometry returns 0",
       "On DuckDB and DataFusion: transpiled to ST_NPoints", "Returns NULL if the input is NULL"},
      examples(
          {ex("ST_NUMPOINTS(ST_GEOMPOINT(1.0, 2.0))", "1", "1", DT::BIGINT, "Point has 1 vertex"),
           ex(of("ST_NUMPOINTS", kUnitSquare), "5", "5", DT::BIGINT,
              "Closed polygon ring has 5 vertices (first == last)")}));
  // Clearing the flag leaves DUCKDB alone in the allow-list. The Trino template is still stored,
  // with ST_NumPoints in place of the ST_NPoints that accessor filled in, because record treats
  // flag and text separately.
  d.on_trino = false;
  d.trino = one("ST_NumPoints");
  return record(std::move(d));
}

// The two booleans are geometry_only and bigquery, in that order. Swapping them would still
// compile, but it would drop the geography signatures and the BigQuery template.
dm::FunctionConfig st_numgeometries_function() {
  return record(accessor(
      "ST_NUMGEOMETRIES", "ST_NumGeometries", false, true, DT::BIGINT,
      "Returns the number of sub geometries in a collection, or 1 for singular geometries.", 500,
      "Number of geometries", "Geometry or geography value", "BIGINT", "Number of sub geometries",
      {"Multi*/GeometryCollection: returns the number of children",
       "Singular geometry (Point, LineString, Polygon): returns 1", "Empty geometry: returns 0",
       "Returns NULL if the input is NULL"},
      examples({ex("ST_NUMGEOMETRIES(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'))", "3",
                   "3", DT::BIGINT, "MultiPoint with 3 children"),
                ex("ST_NUMGEOMETRIES(ST_GEOMPOINT(1.0, 2.0))", "1", "1", DT::BIGINT,
                   "Singular geometry returns 1")})));
}

// Uses the Def from accessor unchanged, so the function is offered on DuckDB and Trino. The
// examples cover both ends of the range: 0 for a point and 2 for the unit square.
dm::FunctionConfig st_dimension_function() {
  return record(accessor(
      "ST_DIMENSION", "ST_Dimension", false, true, DT::BIGINT,
      "Returns the topological dimension of a geometry or geography.", 600, "Dimension",
      "Geometry or geography value", "BIGINT",
      "Dimension: 0 for points, 1 for lines, 2 for polygons",
      {"Point/MultiPoint returns 0", "LineString/MultiLineString returns 1",
       "Polygon/MultiPolygon returns 2",
       "GeometryCollection returns the maximum dimension of its children",
       "Returns NULL if the input is NULL"},
      examples(
          {ex("ST_DIMENSION(ST_GEOMPOINT(1.0, 2.0))", "0", "0", DT::BIGINT, "Point is dimension 0"),
           ex(of("ST_DIMENSION", kUnitSquare), "2", "2", DT::BIGINT, "Polygon is dimension 2")})));
}

// The expected value is given twice in different spellings, FALSE as the literal and false as the
// output text. The empty case is built from text, as ST_GEOMPOINT takes coordinates.
dm::FunctionConfig st_isempty_function() {
  return record(accessor("ST_ISEMPTY", "ST_IsEmpty", false, true, DT::BOOLEAN,
                         "Returns TRUE if a geometry or geography is empty.", 700, "Is empty",
                         "Geometry or geography value", "BOOLEAN", "TRUE if empty",
                         {"An empty geometry has no vertices", "Returns NULL if the input is NULL"},
                         examples({ex("ST_ISEMPTY(ST_GEOMPOINT(1.0, 2.0))", "FALSE", "false",
                                      DT::BOOLEAN, "Non empty point"),
                                   ex("ST_ISEMPTY(ST_GEOMFROMTEXT('GEOMETRYCOLLECTION EMPTY'))",
                                      "TRUE", "true", DT::BOOLEAN, "Empty geometry collection")})));
}

// The one accessor here that is limited to geometry and has no BigQuery text: its signatures and T
// cover the "geom_any" family, and record stores three templates. In the bowtie example the edge
// from (0, 0) to (2, 2) crosses the edge from (2, 0) to (0, 2) at (1, 1), which makes the polygon
// invalid although its ring is closed.
dm::FunctionConfig st_isvalid_function() {
  return record(accessor(
      "ST_ISVALID", "ST_IsValid", true, false, DT::BOOLEAN,
      "Returns TRUE if a geometry is topologically valid (no self intersections, proper ring "
      "closure, etc.).",
      800, "Is valid", "Geometry value", "BOOLEAN", "TRUE if valid",
      {"Checks OGC validity rules (no self intersections, proper ring orientation, etc.)",
       "Self-intersecting polygons (e.g. a \u201cbowtie\u201d) are invalid\u2014**FALSE**, "
       "matching standard OGC expectations",
       "Points and LineStrings are always valid",
       "Not supported on BigQuery (BigQuery auto validates on ingestion)",
       "GEOMETRY only (GEOGRAPHY values are always valid by construction on most engines)",
       "Returns NULL if the input is NULL"},
      examples({ex(of("ST_ISVALID", kUnitSquare), "TRUE", "true", DT::BOOLEAN, "Valid polygon"),
                ex("ST_ISVALID(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))'))", "FALSE",
                   "false", DT::BOOLEAN, "Self intersecting bowtie polygon")})));
}

} // namespace tarnvale::translator::functions::sql::geospatial
