// Azimuth and reference systems, and the accessors that take a shape apart or test its kind:
// end points and the n-th point of a line, rings and parts, closedness, simplicity, kind.
#include "components/translator/functions/sql/geospatial.h"
#include "components/translator/functions/sql/geospatial_detail.h"

namespace tarnvale::translator::functions::sql::geospatial {

using namespace detail;
using dm::DocParam;
using dm::DocReturn;
using shared::FunctionCategoryEnum;

namespace {

// Shared by the builders whose parameter is named geo, so the name here has to agree with the
// "geo" entry in their positions. It is filled during static initialization, before the builders
// run from ordinary code. Builders with other parameter names, such as line, polygon or geo1, call
// jt themselves.
const std::string kGeo = jt("geo");

// The arguments go in verbatim, so a call with several needs them already joined by commas:
// st_pointn_function passes the line and n as one string and gets "ST_PointN(line, n)" with both
// placeholders in place.
std::string of(std::string_view fn, const std::string& args) {
  return std::string(fn) + "(" + args + ")";
}

// Trino's accessors of a line's points and of a polygon's rings refuse every other kind: the call
// is made for its kind (Trino's label) alone, and any other kind reads NULL.
std::string on_trino_kind(std::string_view param, std::string_view label, const std::string& text) {
  // The CASE has no ELSE, so a kind that does not match yields NULL. A NULL shape does too,
  // because comparing its label gives NULL rather than true. The label is put between single
  // quotes unescaped and must contain none itself. The parameter stands once in this test and once
  // more inside the text, which is the pair of writes the callers record.
  return "CASE WHEN ST_GeometryType(" + jt(param) + ") = '" + std::string(label) + "' THEN " +
         text + " END";
}

// The shape `param` is written twice on Trino.
void written_twice_on_trino(dm::FunctionConfig& config, std::string_view param) {
  // The assignment replaces the whole list, so writes added earlier would be lost. The count of 2
  // is the kind test plus the call itself; if on_trino_kind or the text given to it mentions the
  // parameter more often, this number has to follow. Trino alone is named because the callers'
  // DuckDB and DataFusion texts write the shape once.
  config.argument_writes = {
      {.param = std::string(param), .times = 2, .languages = {shared::LanguageEnum::TRINO}}};
}

// The expected text is used twice, bare and in single quotes as an SQL literal, which is why it is
// not moved. POINT (0 0) gives both 'POINT (0 0)' and POINT (0 0). The call has to return text, so
// callers wrap the shape in ST_ASTEXT; a quote inside the expected text would end the literal
// early.
value::Value wkt(std::string call, std::string expected, std::string note) {
  return ex(std::move(call), "'" + expected + "'", expected, DT::VARCHAR, std::move(note));
}

// One flag supplies both spellings of the result, upper case first and lower case second, so the
// two cannot disagree.
value::Value yes_no(std::string call, bool expected, std::string note) {
  return ex(std::move(call), expected ? "TRUE" : "FALSE", expected ? "true" : "false", DT::BOOLEAN,
            std::move(note));
}

// In every row the return type comes last, after the argument type. Geometry gives a geometry
// point and geography a geography point. The two MULTIANY rows admit values not typed as lines, so
// the signature alone does not guarantee a LineString and the Trino text has to test the kind when
// the query runs.
Signatures line_to_point() {
  return {{{DT::GEOM_LINESTRING, DT::GEOM_POINT}, value::Value::dict()},
          {{DT::GEOG_LINESTRING, DT::GEOG_POINT}, value::Value::dict()},
          {{DT::GEOM_MULTIANY, DT::GEOM_POINT}, value::Value::dict()},
          {{DT::GEOG_MULTIANY, DT::GEOG_POINT}, value::Value::dict()}};
}

// An end point of a line: the same call on DuckDB, Trino and DataFusion.
Def end_point(const char* name, const char* fn, const char* description, std::int64_t order,
              const char* label, const char* returns, value::Value examples) {
  // DuckDB and DataFusion use this text as it is, and Trino wraps it in the kind test. BigQuery is
  // called by the public name instead of fn. Since the wrapped form writes the line twice, a
  // caller must also run written_twice_on_trino on the config it gets from record.
  const std::string text = of(fn, jt("line"));
  return Def{
      .name = name,
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = of(name, jt("line")),
      .duckdb = text,
      .trino = on_trino_kind("line", "ST_LineString", text),
      .datafusion = text,
      .positions = {"line"},
      .signatures = line_to_point(),
      .description = description,
      .display_order = order,
      .label = label,
      .parameters = {DocParam("line", "T", "A LineString geometry or geography")},
      .return_type = DocReturn("GEOM_POINT or GEOG_POINT", returns),
      .generic = Generic::LINES,
      .notes = {"Input must be a LineString; other sub kinds return NULL",
                "Returns NULL if the input is NULL or empty"},
      .examples = std::move(examples),
  };
}

// A property of a geometry that the engines test under one name.
Def geometry_test(const char* name, const char* fn, const char* description, std::int64_t order,
                  const char* label, const char* returns, std::vector<std::string_view> notes,
                  value::Value examples) {
  // One text serves DuckDB, Trino and DataFusion, so fn must be a name that all three accept. An
  // engine that needs another form is handled by changing the returned Def before it goes to
  // record, as st_isclosed_function does for Trino.
  const std::string text = of(fn, kGeo);
  // BigQuery has no text here, and the signatures match that: merging an empty set with the walked
  // geometry types adds no geography rows. Supporting geography would take a second walked set, as
  // in kind_test, along with the parameter and note texts that say geometry only.
  return Def{
      .name = name,
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = std::nullopt,
      .duckdb = text,
      .trino = text,
      .datafusion = text,
      .positions = {"geo"},
      .signatures = merged({}, walked("geom_any", DT::BOOLEAN)),
      .description = description,
      .display_order = order,
      .label = label,
      .parameters = {DocParam("geo", "T", "Geometry value")},
      .return_type = DocReturn("BOOLEAN", returns),
      .generic = Generic::GEOM,
      .notes = std::move(notes),
      .examples = std::move(examples),
  };
}

// A kind test: the engine's type label of the value compared with each engine's own labels.
struct Labels {
  // DuckDB's labels are upper case without a prefix, such as POINT. All three fields are plain
  // strings filled by position, so two labels in the wrong order would still compile and the test
  // would then be false for the very kind it looks for.
  const char* duckdb;
  const char* trino; // BigQuery's too
  // DataFusion's labels are in mixed case without the ST_ prefix, such as Point, and differ from
  // DuckDB's by case alone. The comparison is made on the exact text, so the case matters.
  const char* datafusion;
};

// Each test argument is the tail of a comparison and is glued directly behind the closing
// parenthesis of the type call, so it has to start with a space and an operator, as in " =
// 'POINT'" or " IN (...)". A NULL shape has a NULL label, and both operators then give NULL
// instead of FALSE. The shape is written once per engine, so callers have no argument writes to
// record.
Def kind_test(const char* name, const std::string& test_duckdb, const std::string& test_trino,
              const std::string& test_datafusion, const char* description, std::int64_t order,
              const char* label, const char* returns, std::vector<std::string_view> notes,
              value::Value examples) {
  // BigQuery receives the Trino tail unchanged, so a label added for Trino also shows up in
  // BigQuery's SQL. An extra label in an IN list does no harm there, but changing a label to suit
  // Trino alone would also change the BigQuery result.
  return Def{
      .name = name,
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = "ST_GEOMETRYTYPE(" + kGeo + ")" + test_trino,
      .duckdb = "ST_GeometryType(" + kGeo + ")" + test_duckdb,
      .trino = "ST_GeometryType(" + kGeo + ")" + test_trino,
      .datafusion = "ST_GeometryType(" + kGeo + ")" + test_datafusion,
      .positions = {"geo"},
      .signatures = merged(walked("geom_any", DT::BOOLEAN), walked("geog_any", DT::BOOLEAN)),
      .description = description,
      .display_order = order,
      .label = label,
      .parameters = {DocParam("geo", "T", "Geometry or geography value")},
      .return_type = DocReturn("BOOLEAN", returns),
      .generic = Generic::GEOM_GEOG,
      .notes = std::move(notes),
      .examples = std::move(examples),
  };
}

// Turns one label per engine into equality tails and leaves the rest to kind_test. Because the
// whole label is compared, a multi kind does not pass for its single kind: MULTIPOINT is not equal
// to POINT.
Def single_kind(const char* name, const Labels& l, const char* description, std::int64_t order,
                const char* label, const char* returns, std::vector<std::string_view> notes,
                value::Value examples) {
  // The leading space separates the operator from the call in front of it. POINT becomes " =
  // 'POINT'", giving ST_GeometryType(...) = 'POINT' on DuckDB. The label is not escaped.
  auto eq = [](const char* text) { return std::string(" = '") + text + "'"; };
  return kind_test(name, eq(l.duckdb), eq(l.trino), eq(l.datafusion), description, order, label,
                   returns, std::move(notes), std::move(examples));
}

// An SQL expression, not bare WKT, so it can be placed straight into an example call. Several
// expected results depend on its shape: first vertex (0 0), second (1 1), last (2 0), not closed
// and not crossing itself. Changing the coordinates means rechecking the examples for start point,
// end point, point N, closedness and simplicity.
constexpr const char* kLine = "ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')";
// A square of side 10 with one square hole from (2 2) to (4 4). The ring count example expects 1,
// and the interior ring example expects the hole's vertices in exactly this order, starting and
// ending at (2 2).
constexpr const char* kHoled =
    "ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))')";

} // namespace

// Builds a separate text for each engine, because the meaning of the angle depends on the type:
// planar for geometry, great circle for geography. BigQuery gets a plain native call, DuckDB a
// branch for each type, and Trino and DataFusion the planar formula behind a check that rejects
// geography.
dm::FunctionConfig st_azimuth_function() {
  const std::string g1 = jt("geo1");
  const std::string g2 = jt("geo2");
  // An unfinished CASE: each use has to add its own ELSE branch and END. It is needed because for
  // equal points both differences are 0, and ATAN2(0, 0) commonly returns 0, which would read as
  // due north. If a point is NULL the test is not true, and the ELSE arithmetic gives NULL.
  const std::string equals = "CASE WHEN ST_Equals(" + g1 + ", " + g2 + ") THEN NULL";
  // Neither engine has a geodesic azimuth: a geography is refused with the code the tree emitter
  // gives, never written into the SQL as a placeholder word.
  auto planar = [&](const char* language) {
    // The type check runs while the template is rendered, so for a geography the exception is
    // raised before any SQL exists. It looks at geo1 alone, which is enough because the signatures
    // pair two geometries or two geographies. ATAN2 takes the x difference first, which turns the
    // angle clockwise from north: (0 0) to (1 0) gives ATAN2(1, 0), or π/2. Due west gives -π/2,
    // and adding 2π before MOD lifts it to 3π/2.
    return "\n" + std::string(12, ' ') + "{% if gto(p('geo1')).is_geography() %}\n" +
           std::string(16, ' ') +
           "{{ raise_user_exception('ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT', 'ST_AZIMUTH() on "
           "GEOGRAPHY is not available for SQL dialect " +
           language + ".') }}\n" + std::string(12, ' ') + "{% else %}\n" + std::string(16, ' ') +
           equals + "\n" + std::string(21, ' ') + "ELSE MOD(ATAN2(ST_X(" + g2 + ") - ST_X(" + g1 +
           "), ST_Y(" + g2 + ") - ST_Y(" + g1 + ")) + 2 * PI(), 2 * PI())\n" +
           std::string(16, ' ') + "END\n" + std::string(12, ' ') + "{% endif %}\n" +
           std::string(12, ' ');
  };
  // The DuckDB geography branch takes X as longitude and Y as latitude in degrees and applies the
  // initial bearing formula. For Paris to London the longitude difference is 0, so the first ATAN2
  // argument is 0 and the second is the sine of the latitude gap, about 2.65 degrees and positive.
  // The angle is 0, and adding and reducing by the same literal brings it back to 0. Using two
  // different roundings of 2π there would spoil that.
  dm::FunctionConfig config = record({
      .name = "ST_AZIMUTH",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__MEASUREMENT,
      .bigquery = "ST_AZIMUTH(" + g1 + ", " + g2 + ")",
      // DuckDB's ST_Azimuth is planar: a geography's azimuth is the initial bearing of the great
      // circle, as documented.
      .duckdb =
          if_geography("geo1",
                       equals + " ELSE MOD(ATAN2(SIN(RADIANS(ST_X(" + g2 + ") - ST_X(" + g1 +
                           "))) * COS(RADIANS(ST_Y(" + g2 + "))), COS(RADIANS(ST_Y(" + g1 +
                           "))) * SIN(RADIANS(ST_Y(" + g2 + "))) - SIN(RADIANS(ST_Y(" + g1 +
                           "))) * COS(RADIANS(ST_Y(" + g2 + "))) * COS(RADIANS(ST_X(" + g2 +
                           ") - ST_X(" + g1 + ")))) + 6.283185307179586, 6.283185307179586) END",
                       equals + " ELSE ST_Azimuth(" + g1 + ", " + g2 + ") END"),
      .trino = planar("TRINO"),
      .datafusion = planar("DATAFUSION"),
      .positions = {"geo1", "geo2"},
      .signatures = {{{DT::GEOM_POINT, DT::GEOM_POINT, DT::DOUBLE}, value::Value::dict()},
                     {{DT::GEOG_POINT, DT::GEOG_POINT, DT::DOUBLE}, value::Value::dict()}},
      .description = "Returns the azimuth angle in radians from point A to point B, measured "
                     "clockwise from north (positive Y axis).",
      .display_order = 500,
      .label = "Azimuth",
      .parameters = {DocParam("geo1", "T", "Origin point"), DocParam("geo2", "T", "Target point")},
      .return_type = DocReturn("DOUBLE", "Azimuth in radians in the range [0, 2\u03c0)"),
      .generic = Generic::POINTS,
      .notes =
          {"Returns angle in **radians** (not degrees), measured clockwise from the positive "
           "Y axis (north)",
           "Range is [0, 2\u03c0); due north = 0, due east = \u03c0/2 (~1.5708), due south = "
           "\u03c0, due west = 3\u03c0/2\u2014users expecting compass **degrees** (e.g. 90\u00b0 "
           "east) should multiply by ``180.0 / PI()``",
           "Returns NULL if either point is NULL or if both points are equal",
           "On GEOMETRY: planar azimuth in SRID coordinate units",
           "On GEOGRAPHY: initial bearing of the great circle arc from geo1 to geo2",
           "GEOGRAPHY overload: supported on DuckDB and BigQuery only; not supported on Trino "
           "or DataFusion"},
      .examples =
          examples({label("Geometry (planar)"),
                    ex("ST_AZIMUTH(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(0.0, 1.0))", "0.0E0", "0.0",
                       DT::DOUBLE, "Due north: azimuth is 0"),
                    ex("ST_AZIMUTH(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 0.0))",
                       "1.5707963267948966E0", "1.5707963", DT::DOUBLE,
                       "Due east: \u03c0/2 radians (not 90\u00b0 unless converted)"),
                    label("Geography (geodesic)"),
                    ex("ST_AZIMUTH(ST_GEOGPOINT(2.3522, 48.8566), ST_GEOGPOINT(2.3522, 51.5074))",
                       "0.0E0", "0.0", DT::DOUBLE, "Paris to London (same longitude): due north",
                       kTrinoSqlgIncompatibility)}),
  });
  // DuckDB's great-circle form reads the first point four times and the second five, and the
  // test for two equal points each once more.
  config.argument_writes = {
      {.param = "geo1", .times = 3},
      {.param = "geo2", .times = 3},
      {.param = "geo1", .times = 5, .languages = {shared::LanguageEnum::DUCKDB}},
      {.param = "geo2", .times = 6, .languages = {shared::LanguageEnum::DUCKDB}}};
  // The general count of 3 comes from the planar text: the equality test, ST_X and ST_Y. DuckDB's
  // own counts are those of its longer geography branch, while its planar branch writes each point
  // twice. Any edit to a formula means counting the placeholders again.
  return config;
}

// Trino and DataFusion have a direct call, while DuckDB has to recover the number from the text of
// the reference system. That text is the one st_setsrid_function writes, so the two DuckDB forms
// must stay in step.
dm::FunctionConfig st_srid_function() {
  // On DuckDB, 'EPSG:4326' is split at the colon and its second piece, 4326, is cast. Text without
  // a colon has an empty second piece, for which TRY_CAST gives NULL where a plain CAST would fail
  // the query, and COALESCE makes it 0. The outer CASE is needed because COALESCE would otherwise
  // turn a NULL shape into 0 as well.
  dm::FunctionConfig config = record({
      .name = "ST_SRID",
      .on_trino = false,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = std::nullopt,
      // 0 where the reference-system text is missing, empty or names no number; NULL for a NULL
      // shape.
      .duckdb = "CASE WHEN " + kGeo + " IS NOT NULL THEN COALESCE(TRY_CAST(split_part(ST_CRS(" +
                kGeo + "), ':', 2) AS INTEGER), 0) END",
      .trino = of("ST_SRID", kGeo),
      .datafusion = of("ST_SRID", kGeo),
      .positions = {"geo"},
      .signatures = merged({}, walked("geom_any", DT::INT)),
      .description = "Returns the SRID (Spatial Reference ID) of a geometry.",
      .display_order = 900,
      .label = "SRID",
      .parameters = {DocParam("geo", "T", "Geometry value")},
      .return_type = DocReturn("INT", "SRID integer, or 0 if none is set"),
      .generic = Generic::GEOM,
      .notes = {"Returns 0 if no SRID has been assigned",
                "Use ST_SETSRID to assign an SRID without reprojecting",
                "GEOMETRY only; GEOGRAPHY is always WGS84 (SRID 4326) by definition",
                "Not supported on BigQuery", "Returns NULL if the input is NULL"},
      .examples = examples(
          {ex("ST_SRID(ST_SETSRID(ST_GEOMPOINT(1.0, 2.0), 4326))", "4326", "4326", DT::INT,
              "SRID of a geometry with SRID 4326"),
           ex("ST_SRID(ST_GEOMPOINT(1.0, 2.0))", "0", "0", DT::INT, "SRID is 0 when not set")}),
  });
  // The two writes are those of the DuckDB text, the NULL test and the argument of ST_CRS. No
  // language list is given, so the entry is not limited to that engine.
  config.argument_writes = {{.param = "geo", .times = 2}};
  return config;
}

// Attaches a reference system and leaves the coordinates alone. Trino and DataFusion take the
// number itself, whereas DuckDB takes an authority and code as text, which ties its form to EPSG
// codes.
dm::FunctionConfig st_setsrid_function() {
  // DuckDB joins this to the prefix, so 4326 becomes 'EPSG:4326'. The ST_SRID text for DuckDB
  // reads whatever follows the first colon, so a prefix with a different number of colons would
  // break reading the value back.
  const std::string srid = jt("srid");
  // The result is typed GEOM_MULTIANY whatever geometry type goes in, so a point loses its
  // specific type once it is tagged. A function meant to take the result directly needs a
  // signature for the general type, as the line and ring accessors here have.
  return record({
      .name = "ST_SETSRID",
      .on_trino = false,
      .category = FunctionCategoryEnum::GEOSPATIAL__TRANSFORMATION,
      .bigquery = std::nullopt,
      .duckdb = "ST_SetCRS(" + kGeo + ", 'EPSG:' || CAST(" + srid + " AS VARCHAR))",
      .trino = "ST_SetSRID(" + kGeo + ", " + srid + ")",
      .datafusion = "ST_SetSRID(" + kGeo + ", " + srid + ")",
      .positions = {"geo", "srid"},
      .signatures =
          merged({}, generated({family("geom_any"), family("integers"), {DT::GEOM_MULTIANY}})),
      .description = "Sets the SRID on a geometry without modifying or reprojecting coordinates.",
      .display_order = 1100,
      .label = "Set SRID",
      .parameters = {DocParam("geo", "T", "Geometry value"),
                     DocParam("srid", "INT", "EPSG SRID to assign")},
      .return_type = DocReturn(
          "GEOM_MULTIANY", "The same geometry with the new SRID tag; coordinates are unchanged"),
      .generic = Generic::GEOM,
      .notes = {"Does NOT reproject coordinates; only tags the geometry with the given SRID",
                "Required before calling ST_TRANSFORM if the source geometry has no SRID (ST_SRID "
                "= 0)",
                "GEOMETRY only; GEOGRAPHY is always WGS84", "Not supported on BigQuery",
                "Returns NULL if the input is NULL"},
      .examples = examples({ex("ST_SRID(ST_SETSRID(ST_GEOMPOINT(-122.4194, 37.7749), 4326))",
                               "4326", "4326", DT::INT, "Tag a geometry as WGS84")}),
  });
}

// The engine texts come from end_point; what is particular to this function is its name, its
// documentation and the expected first vertex of kLine.
dm::FunctionConfig st_startpoint_function() {
  dm::FunctionConfig config = record(
      end_point("ST_STARTPOINT", "ST_StartPoint", "Returns the first vertex of a LineString.", 1000,
                "Start point", "First vertex of the line",
                examples({wkt(std::string("ST_ASTEXT(ST_STARTPOINT(") + kLine + "))", "POINT (0 0)",
                              "First vertex of a line")})));
  // Run on the result of record, because argument_writes is set on the finished config and not on
  // the Def that end_point returns. "line" has to be the same name that end_point puts into the
  // Trino text.
  written_twice_on_trino(config, "line");
  return config;
}

// Mirrors st_startpoint_function with the engines' ST_EndPoint. The expected POINT (2 0) is the
// third and last vertex of kLine, which differs from the first because that line is open.
dm::FunctionConfig st_endpoint_function() {
  dm::FunctionConfig config =
      record(end_point("ST_ENDPOINT", "ST_EndPoint", "Returns the last vertex of a LineString.",
                       1100, "End point", "Last vertex of the line",
                       examples({wkt(std::string("ST_ASTEXT(ST_ENDPOINT(") + kLine + "))",
                                     "POINT (2 0)", "Last vertex of a line")})));
  written_twice_on_trino(config, "line");
  return config;
}

// Differs from the end point functions in taking an index, and the engines do not treat every
// index alike. The DuckDB text therefore adjusts n, while the Trino text adjusts the shape through
// the kind test.
dm::FunctionConfig st_pointn_function() {
  // BigQuery, Trino and DataFusion pass both arguments on unchanged. DuckDB does not use this
  // string, since its index has to be rewritten first.
  const std::string args = jt("line") + ", " + jt("n");
  // In the DuckDB index, GREATEST lifts anything below 1 to 0 and NULLIF turns that 0 into NULL.
  // An n of 2 stays 2 and names the second vertex; 0 and -1 both end as NULL. Without this step,
  // -1 would return the last vertex. The signatures keep geometry and geography apart, so the
  // point returned belongs to the same family as the line.
  dm::FunctionConfig config = record({
      .name = "ST_GEOMPOINTN",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = of("ST_GEOMPOINTN", args),
      // DuckDB's ST_PointN counts an index below 1 from the end of the line: it names no vertex
      // here, as Trino's does not.
      .duckdb = of("ST_PointN",
                   jt("line") + ", NULLIF(GREATEST(CAST(" + jt("n") + " AS INTEGER), 0), 0)"),
      .trino = on_trino_kind("line", "ST_LineString", of("ST_PointN", args)),
      .datafusion = of("ST_PointN", args),
      .positions = {"line", "n"},
      .signatures = merged(
          generated(
              {{DT::GEOM_LINESTRING, DT::GEOM_MULTIANY}, family("integers"), {DT::GEOM_POINT}}),
          generated(
              {{DT::GEOG_LINESTRING, DT::GEOG_MULTIANY}, family("integers"), {DT::GEOG_POINT}})),
      .description = "Returns the Nth vertex of a LineString (1-indexed).",
      .display_order = 1200,
      .label = "Point N",
      .parameters = {DocParam("line", "T", "A LineString geometry or geography"),
                     DocParam("n", "INT", "1-based vertex index")},
      .return_type = DocReturn("GEOM_POINT or GEOG_POINT", "The Nth vertex"),
      .generic = Generic::LINES,
      .notes = {"Index is 1-based; ST_GEOMPOINTN(line, 1) returns the same point as "
                "ST_STARTPOINT(line)",
                "Out of range index returns NULL",
                "Input must be a LineString; other sub kinds return NULL",
                "Returns NULL if any input is NULL"},
      .examples = examples({wkt(std::string("ST_ASTEXT(ST_GEOMPOINTN(") + kLine + ", 2))",
                                "POINT (1 1)", "Second vertex of a 3-vertex line")}),
  });
  // The index needs no entry: n is written once in each engine's text, and even the DuckDB rewrite
  // mentions it a single time.
  written_twice_on_trino(config, "line");
  return config;
}

// Geometry only: there is no BigQuery text and no geography signature. GEOM_MULTIANY is accepted
// beside GEOM_POLYGON, so a value that is not a polygon can get as far as the query.
dm::FunctionConfig st_exteriorring_function() {
  // DuckDB and DataFusion use this call bare; Trino's version adds the polygon test around it. The
  // ring comes back closed, so the square in the example has four corners but five vertices, with
  // (0 0) at both ends.
  const std::string text = of("ST_ExteriorRing", jt("polygon"));
  dm::FunctionConfig config = record({
      .name = "ST_EXTERIORRING",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = std::nullopt,
      .duckdb = text,
      .trino = on_trino_kind("polygon", "ST_Polygon", text),
      .datafusion = text,
      .positions = {"polygon"},
      .signatures = {{{DT::GEOM_POLYGON, DT::GEOM_LINESTRING}, value::Value::dict()},
                     {{DT::GEOM_MULTIANY, DT::GEOM_LINESTRING}, value::Value::dict()}},
      .description = "Returns the outer ring of a Polygon as a LineString.",
      .display_order = 1300,
      .label = "Exterior ring",
      .parameters = {DocParam("polygon", "GEOM_POLYGON", "A Polygon geometry")},
      .return_type = DocReturn("GEOM_LINESTRING", "Outer ring as a closed LineString"),
      .generic = Generic::NONE,
      .notes = {"Input must be a Polygon; other sub kinds return NULL",
                "The returned LineString is closed (first vertex equals last vertex)",
                "GEOMETRY only; not supported on BigQuery", "Returns NULL if the input is NULL"},
      .examples = examples(
          {wkt("ST_ASTEXT(ST_EXTERIORRING(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
               "0))')))",
               "LINESTRING (0 0, 10 0, 10 10, 0 10, 0 0)", "Outer ring of a square polygon")}),
  });
  // The name has to be "polygon", the placeholder used in the guarded Trino text. Removing the
  // guard means removing this call too, since the ring would then be written once.
  written_twice_on_trino(config, "polygon");
  return config;
}

// A polygon without holes gives 0, while another kind gives NULL, so a caller can tell "no holes"
// from "not a polygon". On Trino the missing ELSE in the kind test keeps that difference.
dm::FunctionConfig st_numinteriorrings_function() {
  // Only the argument is shared here, not the whole call as in st_exteriorring_function, because
  // Trino spells the function without the final s.
  const std::string polygon = jt("polygon");
  dm::FunctionConfig config = record({
      .name = "ST_NUMINTERIORRINGS",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = std::nullopt,
      .duckdb = of("ST_NumInteriorRings", polygon),
      .trino = on_trino_kind("polygon", "ST_Polygon", of("ST_NumInteriorRing", polygon)),
      .datafusion = of("ST_NumInteriorRings", polygon),
      .positions = {"polygon"},
      .signatures = {{{DT::GEOM_POLYGON, DT::BIGINT}, value::Value::dict()},
                     {{DT::GEOM_MULTIANY, DT::BIGINT}, value::Value::dict()}},
      .description = "Returns the number of interior rings (holes) in a Polygon.",
      .display_order = 1400,
      .label = "Number of interior rings",
      .parameters = {DocParam("polygon", "GEOM_POLYGON", "A Polygon geometry")},
      .return_type = DocReturn("BIGINT", "Number of holes"),
      .generic = Generic::NONE,
      .notes = {"Returns 0 for a polygon with no holes",
                "Input must be a Polygon; other sub kinds return NULL",
                "GEOMETRY only; not supported on BigQuery",
                "On Trino: transpiled to ST_NumInteriorRing (no trailing 's')",
                "Returns NULL if the input is NULL"},
      .examples = examples(
          {ex(std::string("ST_NUMINTERIORRINGS(") + kHoled + ")", "1", "1", DT::BIGINT,
              "Polygon with one hole"),
           ex("ST_NUMINTERIORRINGS(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))",
              "0", "0", DT::BIGINT, "Polygon without holes")}),
  });
  written_twice_on_trino(config, "polygon");
  return config;
}

// Trino and DataFusion have a native call for this. DuckDB's text builds the answer from the
// polygon's boundary, and it therefore carries its own kind test and its own handling of the
// index.
dm::FunctionConfig st_interiorringn_function() {
  const std::string polygon = jt("polygon");
  const std::string n = jt("n");
  // For DuckDB, the boundary is dumped into a list with the outer ring first and the holes after
  // it, so hole n sits at position n + 1: n = 1 reads element 2. The index is clamped before the 1
  // is added, because n = 0 would otherwise read element 1, the outer ring, and n = -2 would count
  // from the end of the list. As a NULL it stays NULL through the addition. Past the last hole,
  // list_extract gives NULL.
  dm::FunctionConfig config = record({
      .name = "ST_INTERIORRINGN",
      .on_trino = false,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = std::nullopt,
      // The boundary of a MultiPolygon holds the rings of all its polygons: a polygon alone is
      // read.
      .duckdb = "CASE WHEN ST_GeometryType(" + polygon +
                ") = 'POLYGON' THEN list_extract(list_transform(ST_Dump(ST_Boundary(" + polygon +
                ")), _tv_lp_x -> _tv_lp_x.geom), NULLIF(GREATEST(CAST(" + n +
                " AS INTEGER), 0), 0) + 1) END",
      .trino = "ST_InteriorRingN(" + polygon + ", " + n + ")",
      .datafusion = "ST_InteriorRingN(" + polygon + ", " + n + ")",
      .positions = {"polygon", "n"},
      .signatures = merged({}, generated({{DT::GEOM_POLYGON, DT::GEOM_MULTIANY},
                                          family("integers"),
                                          {DT::GEOM_LINESTRING}})),
      .description = "Returns the Nth interior ring (hole) of a Polygon as a LineString "
                     "(1-indexed).",
      .display_order = 1500,
      .label = "Interior ring N",
      .parameters = {DocParam("polygon", "GEOM_POLYGON", "A Polygon geometry"),
                     DocParam("n", "INT", "1-based ring index")},
      .return_type = DocReturn("GEOM_LINESTRING", "The Nth hole as a closed LineString"),
      .generic = Generic::NONE,
      .notes = {"Index is 1-based", "Out of range index returns NULL",
                "Input must be a Polygon; other sub kinds return NULL",
                "GEOMETRY only; not supported on BigQuery", "Returns NULL if any input is NULL"},
      .examples = examples(
          {wkt(std::string("ST_ASTEXT(ST_INTERIORRINGN(") + kHoled + ", 1))",
               "LINESTRING (2 2, 4 2, 4 4, 2 4, 2 2)", "First hole of a polygon with one hole")}),
  });
  // DuckDB writes the polygon in the kind test and again inside ST_Boundary. Trino and DataFusion
  // write it once, so the entry is limited to DuckDB, unlike the Trino entries of the other ring
  // accessors.
  config.argument_writes = {
      {.param = "polygon", .times = 2, .languages = {shared::LanguageEnum::DUCKDB}}};
  return config;
}

namespace {

// Fills the markers of a stored SQL template. Each replace changes the first match only, so a
// marker that occurred twice would leave its second copy in the SQL. A marker that is absent makes
// find return npos, and replace then throws std::out_of_range. The numbers 6 and 8 are the lengths
// of the markers and must change along with their names.
std::string duckdb_geometryn() {
  std::string form(kDuckDbGeometryN);
  form.replace(form.find("_TV_P1"), 6, kGeo);
  form.replace(form.find("_TV_P2"), 6, jt("n"));
  // What goes in here is itself a template expression, evaluated at rendering time, so identifier
  // and local_features have to be available in that context. The stop constant is placed between
  // single quotes and must not contain one.
  form.replace(form.find("_TV_STOP"), 8,
               "{{ stop_text('" + std::string(kGeometryNNestedStop) +
                   "', identifier, local_features) }}");
  return form;
}

} // namespace

// Takes geometry and geography alike and keeps the family of its input. The part is typed with the
// family's general type, because the type of a collection does not tell which kind its n-th member
// has.
dm::FunctionConfig st_geometryn_function() {
  // Used by BigQuery, Trino and DataFusion, which all receive n unchanged. The DuckDB text gets
  // its own copy of the placeholder inside duckdb_geometryn.
  const std::string n = jt("n");
  // A single shape counts as a collection of one: the point (5 5) with n = 1 returns itself, while
  // n = 2 is out of range and gives NULL. The other example reads the second member of a
  // MultiPoint, (1 1).
  return record({
      .name = "ST_GEOMETRYN",
      .on_trino = true,
      .category = FunctionCategoryEnum::GEOSPATIAL__ACCESSOR,
      .bigquery = "ST_GEOMETRYN(" + kGeo + ", " + n + ")",
      .duckdb = duckdb_geometryn(),
      .trino = "ST_GeometryN(" + kGeo + ", " + n + ")",
      .datafusion = "ST_GeometryN(" + kGeo + ", " + n + ")",
      .positions = {"geo", "n"},
      .signatures =
          merged(generated({family("geom_any"), family("integers"), {DT::GEOM_MULTIANY}}),
                 generated({family("geog_any"), family("integers"), {DT::GEOG_MULTIANY}})),
      .description = "Returns the Nth sub-geometry from a geometry collection (1-indexed).",
      .display_order = 1600,
      .label = "Geometry N",
      .parameters = {DocParam("geo", "T", "Geometry or geography value"),
                     DocParam("n", "INT", "1-based index of the sub-geometry")},
      .return_type = DocReturn("GEOM_MULTIANY or GEOG_MULTIANY", "The Nth sub-geometry"),
      .generic = Generic::GEOM_GEOG,
      .notes = {"Index is 1-based",
                "For singular geometries (Point, LineString, Polygon): returns the geometry "
                "itself when n=1, NULL otherwise",
                "Out of range index returns NULL", "Returns NULL if any input is NULL"},
      .examples = examples(
          {wkt("ST_ASTEXT(ST_GEOMETRYN(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'), 2))",
               "POINT (1 1)", "Second point of a MultiPoint"),
           wkt("ST_ASTEXT(ST_GEOMETRYN(ST_GEOMPOINT(5.0, 5.0), 1))", "POINT (5 5)",
               "Singular geometry: n=1 returns itself")}),
  });
}

// Begins with the common form from geometry_test and then replaces the Trino text alone, so DuckDB
// and DataFusion keep the plain ST_IsClosed call.
dm::FunctionConfig st_isclosed_function() {
  // Held in a local variable because it still has to be changed before registration. The two
  // examples cover both outcomes: a line that returns to (0 0) is closed, while kLine ends at (2
  // 0) and is open.
  Def d = geometry_test(
      "ST_ISCLOSED", "ST_IsClosed",
      "Returns TRUE if a geometry is closed (start point equals end point for lines; always TRUE "
      "for polygons and points).",
      1000, "Is closed", "TRUE if closed",
      {"LineString: TRUE if the first and last vertices are equal",
       "MultiLineString: TRUE if all component lines are closed", "Point and Polygon: always TRUE",
       "GEOMETRY only; not supported on BigQuery", "Returns NULL if the input is NULL"},
      examples({yes_no("ST_ISCLOSED(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 0 0)'))", true,
                       "Closed line (start equals end)"),
                yes_no(std::string("ST_ISCLOSED(") + kLine + ")", false, "Open line")}));
  // A copy is needed because the marker is replaced in place. As in duckdb_geometryn, one
  // occurrence is filled in, and a template lacking the marker would throw here, while the
  // function is being described, not when a query runs.
  std::string trino(kTrinoIsClosed);
  trino.replace(trino.find("_TV_P1"), 6, kGeo);
  d.trino = std::move(trino);
  // The Trino text has to be set before this point, since d is moved from here and no longer holds
  // usable content afterwards.
  return record(std::move(d));
}

// Uses the common form without any change, so each of the three engines applies its own
// ST_IsSimple. In the second example the segments from (0 0) to (2 2) and from (2 0) to (0 2)
// cross at (1 1), which is not an end of the line, so the result is FALSE. The segments of kLine
// meet just at their shared vertex.
dm::FunctionConfig st_issimple_function() {
  return record(geometry_test(
      "ST_ISSIMPLE", "ST_IsSimple",
      "Returns TRUE if a geometry has no anomalous geometric points such as self-intersections "
      "or self-tangencies.",
      1100, "Is simple", "TRUE if simple",
      {"A geometry is simple if it has no self-intersections except possibly at boundary points",
       "Points and MultiPoints are always simple unless two points are identical",
       "Polygons are simple if their rings do not self-intersect",
       "GEOMETRY only; not supported on BigQuery", "Returns NULL if the input is NULL"},
      examples({yes_no(std::string("ST_ISSIMPLE(") + kLine + ")", true,
                       "Simple line with no self-intersections"),
                yes_no("ST_ISSIMPLE(ST_GEOMFROMTEXT('LINESTRING (0 0, 2 2, 2 0, 0 2)'))", false,
                       "Figure-eight line: self-intersects at center")})));
}

// The braces fill Labels in the order DuckDB, Trino, DataFusion. The result is a comparison with
// 'POINT', 'ST_Point' or 'Point', and BigQuery uses the second of these.
dm::FunctionConfig st_ispoint_function() {
  return record(single_kind(
      "ST_ISPOINT", {"POINT", "ST_Point", "Point"},
      "Returns TRUE if the geometry or geography is a Point.", 1200, "Is point",
      "TRUE if the sub kind is Point",
      {"Transpiled as a ST_GEOMETRYTYPE comparison; the type label varies by engine",
       "Returns NULL if the input is NULL"},
      examples({yes_no("ST_ISPOINT(ST_GEOMPOINT(1.0, 2.0))", true, "A point is a point"),
                yes_no("ST_ISPOINT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'))", false,
                       "A line is not a point")})));
}

// A closed line is still a LineString by its label, so this test says nothing about closedness;
// st_isclosed_function covers that.
dm::FunctionConfig st_isline_function() {
  return record(single_kind(
      "ST_ISLINE", {"LINESTRING", "ST_LineString", "LineString"},
      "Returns TRUE if the geometry or geography is a LineString.", 1300, "Is line",
      "TRUE if the sub kind is LineString",
      {"Transpiled as a ST_GEOMETRYTYPE comparison; the type label varies by engine",
       "Returns FALSE for MultiLineString; use ST_ISCOLLECTION for that",
       "Returns NULL if the input is NULL"},
      examples(
          {yes_no("ST_ISLINE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'))", true, "A line is a line"),
           yes_no("ST_ISLINE(ST_GEOMPOINT(1.0, 2.0))", false, "A point is not a line")})));
}

// The same labels are written out elsewhere: 'ST_Polygon' in the Trino guards of the ring
// accessors and 'POLYGON' in DuckDB's interior ring text. If an engine changes its label, those
// places have to change together with this one.
dm::FunctionConfig st_ispolygon_function() {
  return record(single_kind(
      "ST_ISPOLYGON", {"POLYGON", "ST_Polygon", "Polygon"},
      "Returns TRUE if the geometry or geography is a Polygon.", 1400, "Is polygon",
      "TRUE if the sub kind is Polygon",
      {"Transpiled as a ST_GEOMETRYTYPE comparison; the type label varies by engine",
       "Returns FALSE for MultiPolygon; use ST_ISCOLLECTION for that",
       "Returns NULL if the input is NULL"},
      examples(
          {yes_no("ST_ISPOLYGON(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))", true,
                  "A polygon is a polygon"),
           yes_no("ST_ISPOLYGON(ST_GEOMPOINT(1.0, 2.0))", false, "A point is not a polygon")})));
}

// Calls kind_test directly because several labels count as a match, and single_kind can express
// just one. The lists must hold the exact labels of their engine: a MultiPoint matches
// 'MULTIPOINT' on DuckDB and 'ST_MultiPoint' on Trino. A kind left out of a list would read FALSE
// on that engine alone, without any error.
dm::FunctionConfig st_iscollection_function() {
  return record(kind_test(
      "ST_ISCOLLECTION",
      " IN ('MULTIPOINT', 'MULTILINESTRING', 'MULTIPOLYGON', 'GEOMETRYCOLLECTION')",
      // Trino labels a collection of mixed kinds ST_GeomCollection.
      " IN ('ST_MultiPoint', 'ST_MultiLineString', 'ST_MultiPolygon', 'ST_GeometryCollection', "
      "'ST_GeomCollection')",
      " IN ('MultiPoint', 'MultiLineString', 'MultiPolygon', 'GeometryCollection')",
      "Returns TRUE if the geometry or geography is a Multi* or GeometryCollection.", 1500,
      "Is collection",
      "TRUE if the sub kind is MultiPoint, MultiLineString, MultiPolygon, or GeometryCollection",
      {"Transpiled as a ST_GEOMETRYTYPE IN (...) comparison; labels vary by engine",
       "Returns FALSE for singular sub kinds (Point, LineString, Polygon)",
       "Returns NULL if the input is NULL"},
      examples({yes_no("ST_ISCOLLECTION(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1))'))", true,
                       "MultiPoint is a collection"),
                yes_no("ST_ISCOLLECTION(ST_GEOMPOINT(1.0, 2.0))", false,
                       "Point is not a collection")})));
}

} // namespace tarnvale::translator::functions::sql::geospatial
