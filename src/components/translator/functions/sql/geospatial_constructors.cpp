// The point and WKT constructors, and the WKT and GeoJSON writers.
#include "components/translator/functions/sql/geospatial.h"
#include "components/translator/functions/sql/geospatial_detail.h"

namespace tarnvale::translator::functions::sql::geospatial {

using namespace detail;
using dm::DocParam;
using dm::DocReturn;
using shared::FunctionCategoryEnum;

namespace {

const std::string kLonLat = "(" + jt("lon") + ", " + jt("lat") + ")";
const std::string kWkt = "(" + jt("wkt") + ")";
const std::string kGeo = "(" + jt("geo") + ")";

Signatures point_signatures(DT result) {
  return generated({family("numeric"), family("numeric"), {result}});
}

} // namespace

dm::FunctionConfig st_geompoint_function() {
  const std::string bigquery = "ST_GEOGPOINT" + kLonLat;
  const std::string point = "ST_Point" + kLonLat;
  return record({
      .name = "ST_GEOMPOINT",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__CONSTRUCTOR,
      .bigquery = bigquery,
      .duckdb = point,
      .trino = point,
      .datafusion = point,
      .positions = {"lon", "lat"},
      .signatures = point_signatures(DT::GEOM_POINT),
      .description = "Creates a GEOMETRY point from x and y coordinates.",
      .display_order = 100,
      .label = "Geometry point",
      .parameters = {DocParam("lon", "DOUBLE", "X coordinate (or longitude in projected systems)"),
                     DocParam("lat", "DOUBLE", "Y coordinate (or latitude in projected systems)")},
      .return_type = DocReturn("GEOM_POINT", "A geometry point"),
      .generic = Generic::NONE,
      .notes = {"Coordinates are in the units of the spatial reference system",
                "For WGS84 lon/lat use ST_GEOGPOINT instead, which returns a GEOGRAPHY with "
                "spherical semantics",
                "Returns NULL if either coordinate is NULL"},
      .examples =
          examples({ex("ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0))", "ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0))",
                       "POINT (1 2)", DT::VARCHAR, "Simple point (WKT via ST_ASTEXT)"),
                    ex("ST_ASTEXT(ST_GEOMPOINT(-122.4194, 37.7749))",
                       "ST_ASTEXT(ST_GEOMPOINT(-122.4194, 37.7749))", "POINT (-122.4194 37.7749)",
                       DT::VARCHAR, "Coordinates for San Francisco")}),
  });
}

dm::FunctionConfig st_geogpoint_function() {
  const std::string bigquery = "ST_GEOGPOINT" + kLonLat;
  const std::string point = "ST_Point" + kLonLat;
  return record({
      .name = "ST_GEOGPOINT",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__CONSTRUCTOR,
      .bigquery = bigquery,
      .duckdb = point,
      // A Trino geography is a geometry of longitude and latitude, made spherical where it is
      // measured: Trino's other functions refuse a spherical geography.
      .trino = point,
      .datafusion = point,
      .positions = {"lon", "lat"},
      .signatures = point_signatures(DT::GEOG_POINT),
      .description = "Creates a GEOGRAPHY point from longitude and latitude coordinates in WGS84.",
      .display_order = 200,
      .label = "Geography point",
      .parameters = {DocParam("lon", "DOUBLE", "Longitude in degrees, range [-180, 180]"),
                     DocParam("lat", "DOUBLE", "Latitude in degrees, range [-90, 90]")},
      .return_type = DocReturn("GEOG_POINT", "A geography point"),
      .generic = Generic::NONE,
      .notes = {"Argument order is longitude first, latitude second, as in GeoJSON and ISO 6709; "
                "popular web maps show latitude first, the opposite order",
                "**ST_X** / **ST_Y** on a **GEOG_POINT** match that order: X is longitude, Y is "
                "latitude\u2014swapping arguments is the most common cause of \u201cwrong\u201d "
                "real-world coordinates",
                "Measurement functions like ST_DISTANCE on GEOGRAPHY values return results in "
                "meters",
                "Returns NULL if either coordinate is NULL",
                "Out of range coordinates produce an error on most engines"},
      .examples =
          examples({ex("ST_ASTEXT(ST_GEOGPOINT(-122.4194, 37.7749))",
                       "ST_ASTEXT(ST_GEOGPOINT(-122.4194, 37.7749))", "POINT (-122.4194 37.7749)",
                       DT::VARCHAR, "San Francisco (WKT via ST_ASTEXT)"),
                    ex("ST_ASTEXT(ST_GEOGPOINT(2.3522, 48.8566))",
                       "ST_ASTEXT(ST_GEOGPOINT(2.3522, 48.8566))", "POINT (2.3522 48.8566)",
                       DT::VARCHAR, "Paris (WKT via ST_ASTEXT)")}),
  });
}

dm::FunctionConfig st_geomfromtext_function() {
  const std::string bigquery = "ST_GEOGFROMTEXT" + kWkt;
  const std::string duckdb = "ST_GeomFromText" + kWkt;
  const std::string trino = "ST_GeometryFromText" + kWkt;
  return record({
      .name = "ST_GEOMFROMTEXT",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__CONSTRUCTOR,
      .bigquery = bigquery,
      .duckdb = duckdb,
      .trino = trino,
      .datafusion = duckdb,
      .positions = {"wkt"},
      .signatures = {{{DT::VARCHAR, DT::GEOM_MULTIANY}, value::Value::dict()}},
      .description = "Creates a GEOMETRY value from a WKT (Well Known Text) string.",
      .display_order = 300,
      .label = "WKT to geometry",
      .parameters = {DocParam("wkt", "VARCHAR", "Well Known Text representation of a geometry")},
      .return_type =
          DocReturn("GEOM_MULTIANY", "A geometry value; the sub kind depends on the WKT content"),
      .generic = Generic::NONE,
      .notes = {"Accepts any valid WKT: POINT, LINESTRING, POLYGON, MULTIPOINT, MULTILINESTRING, "
                "MULTIPOLYGON, GEOMETRYCOLLECTION",
                "Returns NULL if the WKT string is NULL",
                "Raises an error if the WKT is malformed"},
      .examples = examples(
          {ex("ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))",
              "ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))", "POINT (1 2)", DT::VARCHAR,
              "Point from WKT (via ST_ASTEXT)"),
           ex("ST_ASTEXT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 2)'))",
              "ST_ASTEXT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 2)'))",
              "LINESTRING (0 0, 1 1, 2 2)", DT::VARCHAR, "LineString from WKT (via ST_ASTEXT)"),
           ex("ST_ASTEXT(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
              "ST_ASTEXT(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
              "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", DT::VARCHAR,
              "Polygon from WKT (via ST_ASTEXT)")}),
      .aliases = std::vector<std::string>{"ST_FROMTEXT"},
  });
}

dm::FunctionConfig st_geogfromtext_function() {
  const std::string bigquery = "ST_GEOGFROMTEXT" + kWkt;
  const std::string duckdb = "ST_GeomFromText" + kWkt;
  const std::string trino = "ST_GeometryFromText" + kWkt;
  return record({
      .name = "ST_GEOGFROMTEXT",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__CONSTRUCTOR,
      .bigquery = bigquery,
      .duckdb = duckdb,
      .trino = trino,
      .datafusion = duckdb,
      .positions = {"wkt"},
      .signatures = {{{DT::VARCHAR, DT::GEOG_MULTIANY}, value::Value::dict()}},
      .description = "Creates a GEOGRAPHY value from a WKT (Well Known Text) string. Coordinates "
                     "are interpreted as lon/lat in WGS84.",
      .display_order = 400,
      .label = "WKT to geography",
      .parameters = {DocParam("wkt", "VARCHAR", "Well Known Text representation of a geography")},
      .return_type =
          DocReturn("GEOG_MULTIANY", "A geography value; the sub kind depends on the WKT content"),
      .generic = Generic::NONE,
      .notes = {"Coordinates in the WKT are interpreted as longitude, latitude in WGS84",
                "Measurement functions on the result return values in meters",
                "Returns NULL if the WKT string is NULL",
                "Raises an error if the WKT is malformed"},
      .examples = examples(
          {ex("ST_ASTEXT(ST_GEOGFROMTEXT('POINT (-122.4194 37.7749)'))",
              "ST_ASTEXT(ST_GEOGFROMTEXT('POINT (-122.4194 37.7749)'))",
              "POINT (-122.4194 37.7749)", DT::VARCHAR, "Point in San Francisco (via ST_ASTEXT)"),
           ex("ST_ASTEXT(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 "
              "48.87, 2.29 48.85))'))",
              "ST_ASTEXT(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 "
              "48.87, 2.29 48.85))'))",
              "POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, 2.29 48.85))", DT::VARCHAR,
              "Polygon around central Paris (via ST_ASTEXT)")}),
  });
}

dm::FunctionConfig st_astext_function() {
  const std::string bigquery = "ST_ASTEXT" + kGeo;
  const std::string text = "ST_AsText" + kGeo;
  return record({
      .name = "ST_ASTEXT",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__SERIALIZATION,
      .bigquery = bigquery,
      .duckdb = text,
      .trino = text,
      .datafusion = text,
      .positions = {"geo"},
      .signatures = merged(walked("geom_any", DT::VARCHAR), walked("geog_any", DT::VARCHAR)),
      .description = "Returns the WKT (Well Known Text) representation of a geometry or geography.",
      .display_order = 100,
      .label = "Geometry to WKT",
      .parameters = {DocParam("geo", "T", "Geometry or geography value")},
      .return_type = DocReturn("VARCHAR", "WKT string"),
      .generic = Generic::GEOM_GEOG,
      .notes = {"Accepts any sub kind (Point, LineString, Polygon, Multi*, GeometryCollection)",
                "Works on both GEOMETRY and GEOGRAPHY values", "Returns NULL if the input is NULL"},
      .examples =
          examples({label("Geometry"),
                    ex("ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0))", "'POINT (1 2)'", "POINT (1 2)",
                       DT::VARCHAR, "Point to WKT"),
                    label("Geography"),
                    ex("ST_ASTEXT(ST_GEOGPOINT(-122.4194, 37.7749))", "'POINT (-122.4194 37.7749)'",
                       "POINT (-122.4194 37.7749)", DT::VARCHAR, "Geography point to WKT")}),
  });
}

dm::FunctionConfig st_asgeojson_function() {
  const std::string bigquery = "ST_ASGEOJSON" + kGeo;
  const std::string json = "ST_AsGeoJSON" + kGeo;
  return record({
      .name = "ST_ASGEOJSON",
      .on_trino = false,
      .category = FunctionCategoryEnum::GEOSPATIAL__SERIALIZATION,
      .bigquery = bigquery,
      .duckdb = json,
      .trino = std::nullopt,
      .datafusion = json,
      .positions = {"geo"},
      .signatures = merged(walked("geom_any", DT::VARCHAR), walked("geog_any", DT::VARCHAR)),
      .description = "Returns the GeoJSON representation of a geometry or geography.",
      .display_order = 200,
      .label = "To GeoJSON",
      .parameters = {DocParam("geo", "T", "Geometry or geography value")},
      .return_type = DocReturn("VARCHAR", "GeoJSON string"),
      .generic = Generic::GEOM_GEOG,
      .notes = {"Accepts any sub kind", "Works on both GEOMETRY and GEOGRAPHY values",
                "Not supported on Trino", "Returns NULL if the input is NULL"},
      .examples = examples(
          {ex("ST_ASGEOJSON(ST_GEOMPOINT(1.0, 2.0))",
              "'{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}'",
              "{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}", DT::VARCHAR, "Point to GeoJSON")}),
  });
}

} // namespace tarnvale::translator::functions::sql::geospatial
