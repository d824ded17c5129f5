// The per-dialect lowerings of the geospatial functions: constructors and formats, measurements
// and predicates, processing and aggregates, properties and geometry types.
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/geospatial_detail.h"
#include "components/translator/functions/sql/geospatial_sqlg.h"
#include "components/translator/functions/sql/geospatial_sqlg_detail.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql::geospatial_sqlg {

using namespace detail;
using sqltree::Kind;
using sqltree::NodeList;
using Flag = SpatialBuilder::Flag;

namespace {

// ST_FlipCoordinates(geo): a DuckDB geography (longitude first) in the axis order the spheroid
// functions and the predicates read.
SqlglotNode _flip(const SqlglotNode& geo) {
  // Only the flag-dependent DuckDB lowerings below use this; the SQL gains one call per operand.
  // POINT(10 50), longitude 10 and latitude 50, becomes POINT(50 10), which the spheroid functions
  // read as latitude 50, longitude 10.
  return call("ST_FlipCoordinates", {geo});
}

// Trino's counterpart of the flip: its spherical type takes longitude first, so the coordinates
// stay as they are. What changes is the SQL type, and with it the overload that ST_Distance or
// ST_Area resolves to.
SqlglotNode _to_spherical_geography(const SqlglotNode& geo) {
  return call("to_spherical_geography", {geo});
}

// fn(g1, g2), both flipped for geographies.
SqlglotNode _duckdb_flip_binary(std::string_view fn, SqlglotNode g1, SqlglotNode g2,
                                bool is_geography) {
  if (is_geography) {
    // Both operands are flipped or neither is. With one flipped, the same place would be compared
    // as POINT(10 50) and POINT(50 10) and two equal shapes would look apart. The parameters are
    // by value, so the caller's handles keep pointing at the unflipped nodes.
    g1 = _flip(g1);
    g2 = _flip(g2);
  }
  return call(fn, {g1, g2});
}

// fn_geog over the flipped geography, fn_planar over a geometry.
SqlglotNode _duckdb_geog_unary(std::string_view fn_planar, std::string_view fn_geog,
                               const SqlglotNode& geo, bool is_geography) {
  // With ST_Area and ST_Area_Spheroid, a geometry gives ST_Area(geo) and a geography gives
  // ST_Area_Spheroid(ST_FlipCoordinates(geo)). The planar branch must not flip, since a geometry's
  // axes are plain x and y.
  return is_geography ? call(fn_geog, {_flip(geo)}) : call(fn_planar, {geo});
}

// The comparison is on the exact text, so the label has to be in the spelling of the engine the
// tree is for: a polygon is 'POLYGON' on DuckDB and 'ST_Polygon' on Trino. For a NULL shape the
// test reads NULL, not false.
SqlglotNode _geometry_type_eq(const SqlglotNode& geo, const std::string& label) {
  return sqltree::make(Kind::EQ, {{"this", call("ST_GeometryType", {geo})},
                                  {"expression", sqltree::literal_string(label)}});
}

// Same rule as _geometry_type_eq, for a test that several kinds satisfy: ST_GeometryType is
// written once and matched against the whole list, each label in the spelling of the target
// engine.
SqlglotNode _geometry_type_in(const SqlglotNode& geo, const std::vector<std::string>& labels) {
  NodeList literals;
  for (const std::string& label : labels)
    literals.push_back(sqltree::literal_string(label));
  return sqltree::make(
      Kind::In, {{"this", call("ST_GeometryType", {geo})}, {"expressions", std::move(literals)}});
}

// Scans the pairs in order and returns the label of the first matching key. The result is a
// reference into the list passed in, so it is good only while that list lives; the callers here
// use it up within the same expression.
const std::string& label_of(const std::vector<std::pair<std::string, std::string>>& labels,
                            std::string_view kind) {
  for (const auto& [key, label] : labels)
    if (key == kind)
      return label;
  // The kinds asked for are literals in property_lowerings, so a miss means that a label table and
  // those literals no longer agree. It surfaces when the lowering runs, not when the table of
  // lowerings is built, because the lookup sits inside the lambdas.
  throw value::KeyError("'" + std::string(kind) + "'");
}

} // namespace

// Where two spellings are given, DuckDB's comes first and Trino's second. The geom and geog
// variants of a constructor produce the same call, so the SQL value does not show which one made
// it; lowerings that care about the difference receive it as their bool argument.
std::vector<std::pair<std::string, DialectLowerings>> constructor_lowerings() {
  auto identity = [](const NodeList& a, bool) { return a[0]; };
  return {
      same("st_geompoint", {"lon", "lat"}, "ST_Point"),
      same("st_geogpoint", {"lon", "lat"}, "ST_Point"),
      per_dialect("st_geomfromtext", {"wkt"}, "ST_GeomFromText", "ST_GeometryFromText"),
      per_dialect("st_geogfromtext", {"wkt"}, "ST_GeomFromText", "ST_GeometryFromText"),
      same("st_astext", {"geo"}, "ST_AsText"),
      per_dialect("st_asgeojson", {"geo"}, "ST_AsGeoJSON", "to_geojson_geometry"),
      entry("st_makeline", {"g1", "g2"}, Flag::REFUSED, calling("ST_MakeLine"),
            [](const NodeList& a, bool) {
              return call("ST_LineFromMultiPoint", {call("ST_Union", {a[0], a[1]})});
            }),
      per_dialect("st_makepolygon", {"shell"}, "ST_MakePolygon", "ST_Polygon"),
      entry(
          "st_collect", {"g1", "g2"}, Flag::REFUSED,
          // DuckDB's ST_Collect leaves NULL shapes out of the collection: a NULL input is a NULL
          // collection here.
          [](const NodeList& a, bool) {
            // The operand is copied because a[0] and a[1] also go into the ST_Collect array
            // further down, so the NULL test and the collection do not share a node.
            auto is_null = [](const SqlglotNode& g) {
              return sqltree::make(Kind::Is,
                                   {{"this", g->copy()}, {"expression", sqltree::null()}});
            };
            // One NULL operand is enough. The tree reads CASE WHEN a IS NULL OR b IS NULL THEN
            // NULL ELSE ST_Collect([a, b]) END, so a point and a NULL give NULL rather than a
            // collection of one point.
            SqlglotNode either =
                sqltree::make(Kind::Or, {{"this", is_null(a[0])}, {"expression", is_null(a[1])}});
            return sqltree::make(
                Kind::Case,
                {{"ifs",
                  NodeList{sqltree::make(Kind::If, {{"this", either}, {"true", sqltree::null()}})}},
                 {"default", call("ST_Collect", {sqltree::array({a[0], a[1]})})}});
          },
          calling("ST_Union")),
      per_dialect("st_geomfromwkb", {"wkb"}, "ST_GeomFromWKB", "ST_GeomFromBinary"),
      per_dialect("st_geogfromwkb", {"wkb"}, "ST_GeomFromWKB", "ST_GeomFromBinary"),
      per_dialect("st_geomfromgeojson", {"geojson"}, "ST_GeomFromGeoJSON", "from_geojson_geometry"),
      per_dialect("st_geogfromgeojson", {"geojson"}, "ST_GeomFromGeoJSON", "from_geojson_geometry"),
      per_dialect("st_aswkb", {"geo"}, "ST_AsWKB", "ST_AsBinary"),
      // The conversions change the declared type only: the node itself, no call around it.
      entry("st_togeography", {"geo"}, Flag::REFUSED, identity, identity),
      entry("st_togeometry", {"geo"}, Flag::REFUSED, identity, identity),
  };
}

// The bool given to a lowering says whether the operands are geographies. It decides the unit of
// the answer: coordinate units for a geometry, meters or square meters for a geography. DuckDB
// gets there by flipping the axes and calling another function, Trino by converting the operand
// and calling the same function.
std::vector<std::pair<std::string, DialectLowerings>> measurement_lowerings() {
  // Shared by the three predicates that flip geographies on DuckDB; the Trino side calls fn on the
  // operands as they come. Operand order is kept, which matters for ST_Contains and ST_Within. The
  // lambda captures the bare pointer and outlives this call, so fn has to be a string literal or
  // other static text.
  auto predicate = [](const char* key, const char* fn) {
    return entry(
        key, {"g1", "g2"}, Flag::READ,
        [fn](const NodeList& a, bool geog) { return _duckdb_flip_binary(fn, a[0], a[1], geog); },
        calling(fn), Flag::IGNORED);
  };
  // Here geog is the name of a function and is_geography is the flag, unlike the other lambdas,
  // where geog is the flag. The returned closure holds the two name pointers by value, so they too
  // must point at static text.
  auto geog_unary = [](const char* key, const char* planar, const char* geog) {
    return [=](const NodeList& a, bool is_geography) {
      return _duckdb_geog_unary(planar, geog, a[0], is_geography);
    };
  };
  return {
      entry(
          "st_distance", {"g1", "g2"}, Flag::READ,
          [](const NodeList& a, bool geog) {
            // The spheroid function answers in meters, the planar one in the units of the
            // coordinates.
            return geog ? call("ST_Distance_Spheroid", {_flip(a[0]), _flip(a[1])})
                        : call("ST_Distance", {a[0], a[1]});
          },
          [](const NodeList& a, bool geog) {
            // Both operands are converted together, since Trino has no ST_Distance that mixes a
            // spherical geography with a geometry.
            return geog ? call("ST_Distance",
                               {_to_spherical_geography(a[0]), _to_spherical_geography(a[1])})
                        : call("ST_Distance", {a[0], a[1]});
          },
          Flag::READ),
      entry(
          "st_area", {"geo"}, Flag::READ, geog_unary("st_area", "ST_Area", "ST_Area_Spheroid"),
          [](const NodeList& a, bool geog) {
            // The function name is the same in both cases; the operand's type alone makes Trino
            // answer in square meters or in squared coordinate units.
            return call("ST_Area", {geog ? _to_spherical_geography(a[0]) : a[0]});
          },
          Flag::READ),
      predicate("st_intersects", "ST_Intersects"),
      same("st_x", {"point"}, "ST_X"),
      same("st_y", {"point"}, "ST_Y"),
      predicate("st_contains", "ST_Contains"),
      predicate("st_within", "ST_Within"),
      entry(
          "st_dwithin", {"g1", "g2", "distance"}, Flag::READ,
          // The threshold of geographies is in meters, so their distance is the great-circle one
          // on both engines: the planar distance of longitude/latitude geometries would compare
          // degrees with meters. DuckDB's reads latitude first.
          [](const NodeList& a, bool geog) {
            if (!geog)
              return call("ST_DWithin", {a[0], a[1], a[2]});
            // The bound is inclusive: shapes 500 meters apart are within 500. The distance is
            // taken on the sphere, not on the spheroid that st_distance uses on DuckDB, which is
            // also how Trino measures its spherical geographies.
            return sqltree::make(Kind::LTE,
                                 {{"this", call("ST_Distance_Sphere", {_flip(a[0]), _flip(a[1])})},
                                  {"expression", a[2]}});
          },
          // Trino has no ST_DWithin.
          [](const NodeList& a, bool geog) {
            // The predicate is rebuilt from the distance and an inclusive comparison, so a
            // distance equal to the threshold counts as within. The two branches follow Trino's
            // st_distance above and have to change along with it.
            SqlglotNode distance = geog ? call("ST_Distance", {_to_spherical_geography(a[0]),
                                                               _to_spherical_geography(a[1])})
                                        : call("ST_Distance", {a[0], a[1]});
            return sqltree::make(Kind::LTE, {{"this", distance}, {"expression", a[2]}});
          },
          Flag::READ),
      same("st_equals", {"g1", "g2"}, "ST_Equals"),
      same("st_disjoint", {"g1", "g2"}, "ST_Disjoint"),
      same("st_touches", {"g1", "g2"}, "ST_Touches"),
      same("st_crosses", {"g1", "g2"}, "ST_Crosses"),
      same("st_overlaps", {"g1", "g2"}, "ST_Overlaps"),
      entry(
          "st_length", {"geo"}, Flag::READ,
          geog_unary("st_length", "ST_Length", "ST_Length_Spheroid"),
          [](const NodeList& a, bool geog) {
            namespace gd = geospatial::detail;
            // The tree comes from a catalogue form written as Trino SQL text, with the shape put
            // into it, instead of being assembled from nodes. The flag selects the spherical or
            // the planar form.
            return _sqlg_form_nodes(geog ? gd::kTrinoLengthSpherical : gd::kTrinoLengthPlanar,
                                    "trino", "TRINO-FORM-PARSE",
                                    "A Trino form of the catalogue does not parse.", {a[0]});
          },
          Flag::READ),
      duckdb_only("st_perimeter", {"geo"}, Flag::READ,
                  geog_unary("st_perimeter", "ST_Perimeter", "ST_Perimeter_Spheroid")),
      same("st_centroid", {"geo"}, "ST_Centroid"),
  };
}

std::vector<std::pair<std::string, DialectLowerings>> processing_lowerings() {
  return {
      entry(
          "st_buffer", {"geo", "distance"}, Flag::READ,
          // DuckDB's ST_Buffer is planar: a geography's distance in meters would be read as
          // degrees of longitude and latitude.
          [](const NodeList& a, bool geog) {
            // The refusal happens while the tree is being built, so the user gets an error instead
            // of a query that runs and returns a shape of the wrong size.
            if (geog)
              throw shared::UserException(
                  "ST-BUFFER-GEOG-NOT-SUPPORTED-DIALECT",
                  "ST_BUFFER() on GEOGRAPHY is not available for SQL dialect DUCKDB.");
            return call("ST_Buffer", {a[0], a[1]});
          },
          calling("ST_Buffer"), Flag::IGNORED),
      same("st_envelope", {"geo"}, "ST_Envelope"),
      same("st_convexhull", {"geo"}, "ST_ConvexHull"),
      per_dialect("st_simplify", {"geo", "tolerance"}, "ST_Simplify", "simplify_geometry"),
      same("st_intersection", {"g1", "g2"}, "ST_Intersection"),
      entry("st_union", {"g1", "g2"}, Flag::REFUSED, calling("ST_Union"),
            [](const NodeList& a, bool) {
              // Trino's geometry_union takes a single array, so the two shapes are wrapped in one.
              return call("geometry_union", {sqltree::array({a[0], a[1]})});
            }),
      same("st_difference", {"g1", "g2"}, "ST_Difference"),
      per_dialect("st_union_agg", {"geo"}, "ST_Union_Agg", "geometry_union_agg"),
      entry(
          "st_symdifference", {"g1", "g2"}, Flag::REFUSED,
          [](const NodeList& a, bool) {
            // What lies in exactly one of the shapes: (a - b) united with (b - a). For boxes
            // spanning x from 0 to 2 and from 1 to 3 at equal height, the differences span 0 to 1
            // and 2 to 3. Each argument is written twice in the SQL.
            SqlglotNode d1 = call("ST_Difference", {a[0], a[1]});
            SqlglotNode d2 = call("ST_Difference", {a[1], a[0]});
            return call("ST_Union", {d1, d2});
          },
          calling("ST_SymDifference")),
      same("st_reverse", {"geo"}, "ST_Reverse"),
      duckdb_only("st_snap_to_grid", {"geo", "size"}, Flag::REFUSED, calling("ST_ReducePrecision")),
      entry(
          "st_collect_agg", {"geo"}, Flag::REFUSED,
          [](const NodeList& a, bool) {
            // The group's geometries in a fixed order, so that the collection does not depend on
            // the order in which rows arrive. DuckDB's list keeps NULL shapes and its ST_Collect of
            // them alone is an empty collection: a group without a shape collects nothing.
            SqlglotNode any_shape =
                sqltree::make(Kind::GT, {{"this", call("COUNT", {a[0]->copy()})},
                                         {"expression", sqltree::literal_number(0)}});
            // Gives list(geo ORDER BY geo): the shape is its own sort key, so no other column is
            // needed for a stable order.
            SqlglotNode order =
                sqltree::make(Kind::Order, {{"this", a[0]->copy()},
                                            {"expressions", NodeList{sqltree::ordered(a[0])}}});
            // The CASE has no ELSE, so a group whose COUNT is 0 yields NULL. COUNT(geo) skips
            // NULLs: rows NULL, NULL count 0 and give NULL, while NULL and one point count 1 and
            // give a collection holding that point.
            return sqltree::make(
                Kind::Case,
                {{"ifs", NodeList{sqltree::make(
                             Kind::If, {{"this", any_shape},
                                        {"true", call("ST_Collect", {call("list", {order})})}})}}});
          },
          calling("geometry_union_agg")),
      entry(
          "st_extent", {"geo"}, Flag::REFUSED,
          [](const NodeList& a, bool) {
            // The order of the calls matters: the envelope of the union is one box around the
            // whole group, whereas a union of envelopes would be the merged outline of many boxes.
            return call("ST_Envelope", {call("ST_Union_Agg", {a[0]})});
          },
          [](const NodeList& a, bool) {
            return call("ST_Envelope", {call("geometry_union_agg", {a[0]})});
          }),
  };
}

std::vector<std::pair<std::string, DialectLowerings>> property_lowerings() {
  // One kind name, such as "linestring", is looked up in each engine's own label table, so both
  // tables must have an entry for it. The pointer is captured as is and therefore has to be static
  // text.
  auto kind_test = [](const char* key, const char* kind) {
    return entry(
        key, {"geo"}, Flag::REFUSED,
        [kind](const NodeList& a, bool) {
          return _geometry_type_eq(a[0], label_of(duckdb_geom_type_labels(), kind));
        },
        [kind](const NodeList& a, bool) {
          return _geometry_type_eq(a[0], label_of(trino_geom_type_labels(), kind));
        });
  };
  return {
      // Trino's labels are "ST_"-prefixed and mixed case; the function answers DuckDB's form.
      // Trino names a collection of mixed kinds ST_GeomCollection, DuckDB GEOMETRYCOLLECTION.
      entry("st_geometrytype", {"geo"}, Flag::REFUSED, calling("ST_GeometryType"),
            [](const NodeList& a, bool) {
              SqlglotNode label = call("upper", {call("replace", {call("ST_GeometryType", {a[0]}),
                                                                  sqltree::literal_string("ST_"),
                                                                  sqltree::literal_string("")})});
              // This has to come after upper, as the searched text is in capitals. GEOMCOLLECTION
              // becomes GEOMETRYCOLLECTION; labels without that text, such as POLYGON, pass
              // through unchanged.
              return call("replace", {label, sqltree::literal_string("GEOMCOLLECTION"),
                                      sqltree::literal_string("GEOMETRYCOLLECTION")});
            }),
      per_dialect("st_numpoints", {"geo"}, "ST_NPoints", "ST_NumPoints"),
      same("st_numgeometries", {"geo"}, "ST_NumGeometries"),
      same("st_dimension", {"geo"}, "ST_Dimension"),
      same("st_isempty", {"geo"}, "ST_IsEmpty"),
      same("st_isvalid", {"geo"}, "ST_IsValid"),
      entry("st_isclosed", {"geo"}, Flag::REFUSED, calling("ST_IsClosed"),
            [](const NodeList& a, bool) {
              namespace gd = geospatial::detail;
              return _sqlg_form_nodes(gd::kTrinoIsClosed, "trino", "TRINO-FORM-PARSE",
                                      "A Trino form of the catalogue does not parse.", {a[0]});
            }),
      same("st_issimple", {"geo"}, "ST_IsSimple"),
      kind_test("st_ispoint", "point"),
      kind_test("st_isline", "linestring"),
      kind_test("st_ispolygon", "polygon"),
      entry(
          "st_iscollection", {"geo"}, Flag::REFUSED,
          [](const NodeList& a, bool) {
            // Several kinds count as collections, hence a list and not a kind_test. Each engine
            // brings its own list because the labels are spelled differently.
            return _geometry_type_in(a[0], duckdb_collection_types());
          },
          [](const NodeList& a, bool) {
            return _geometry_type_in(a[0], trino_collection_types());
          }),
  };
}

} // namespace tarnvale::translator::functions::sql::geospatial_sqlg
