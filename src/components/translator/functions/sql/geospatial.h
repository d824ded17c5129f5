// The geospatial functions of the catalogue: constructors, serialisation, measurements, spatial
// predicates, accessors, derived shapes, overlays, aggregates and reference systems over GEOMETRY
// and GEOGRAPHY values. They are offered on DuckDB (its spatial extension) and, most of them, on
// Trino; BigQuery and DataFusion templates are kept but not offered. A GEOGRAPHY value is a longitude/latitude geometry on DuckDB and a
// spherical geography on Trino (see geospatial_sqlg.h for the syntax trees).
#pragma once

#include "components/translator/functions/registration.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace geospatial {

datamodel::FunctionConfig st_geompoint_function();
datamodel::FunctionConfig st_geogpoint_function();
datamodel::FunctionConfig st_geomfromtext_function();
datamodel::FunctionConfig st_geogfromtext_function();
datamodel::FunctionConfig st_astext_function();
datamodel::FunctionConfig st_asgeojson_function();
datamodel::FunctionConfig st_distance_function();
datamodel::FunctionConfig st_area_function();
datamodel::FunctionConfig st_intersects_function();
datamodel::FunctionConfig st_x_function();
datamodel::FunctionConfig st_y_function();
datamodel::FunctionConfig st_contains_function();
datamodel::FunctionConfig st_within_function();
datamodel::FunctionConfig st_dwithin_function();
datamodel::FunctionConfig st_equals_function();
datamodel::FunctionConfig st_disjoint_function();
datamodel::FunctionConfig st_touches_function();
datamodel::FunctionConfig st_crosses_function();
datamodel::FunctionConfig st_overlaps_function();
datamodel::FunctionConfig st_length_function();
datamodel::FunctionConfig st_perimeter_function();
datamodel::FunctionConfig st_centroid_function();
datamodel::FunctionConfig st_buffer_function();
datamodel::FunctionConfig st_envelope_function();
datamodel::FunctionConfig st_convexhull_function();
datamodel::FunctionConfig st_simplify_function();
datamodel::FunctionConfig st_intersection_function();
datamodel::FunctionConfig st_union_function();
datamodel::FunctionConfig st_difference_function();
datamodel::FunctionConfig st_geometrytype_function();
datamodel::FunctionConfig st_numpoints_function();
datamodel::FunctionConfig st_numgeometries_function();
datamodel::FunctionConfig st_dimension_function();
datamodel::FunctionConfig st_isempty_function();
datamodel::FunctionConfig st_isvalid_function();
datamodel::FunctionConfig st_union_agg_function();
datamodel::FunctionConfig st_makeline_function();
datamodel::FunctionConfig st_makepolygon_function();
datamodel::FunctionConfig st_collect_function();
datamodel::FunctionConfig st_geomfromwkb_function();
datamodel::FunctionConfig st_geogfromwkb_function();
datamodel::FunctionConfig st_geomfromgeojson_function();
datamodel::FunctionConfig st_geogfromgeojson_function();
datamodel::FunctionConfig st_aswkb_function();
datamodel::FunctionConfig st_togeography_function();
datamodel::FunctionConfig st_togeometry_function();
datamodel::FunctionConfig st_symdifference_function();
datamodel::FunctionConfig st_reverse_function();
datamodel::FunctionConfig st_snap_to_grid_function();
datamodel::FunctionConfig st_transform_function();
datamodel::FunctionConfig st_dump_function();
datamodel::FunctionConfig st_azimuth_function();
datamodel::FunctionConfig st_collect_agg_function();
datamodel::FunctionConfig st_extent_function();
datamodel::FunctionConfig st_srid_function();
datamodel::FunctionConfig st_setsrid_function();
datamodel::FunctionConfig st_startpoint_function();
datamodel::FunctionConfig st_endpoint_function();
datamodel::FunctionConfig st_pointn_function();
datamodel::FunctionConfig st_exteriorring_function();
datamodel::FunctionConfig st_numinteriorrings_function();
datamodel::FunctionConfig st_interiorringn_function();
datamodel::FunctionConfig st_geometryn_function();
datamodel::FunctionConfig st_isclosed_function();
datamodel::FunctionConfig st_issimple_function();
datamodel::FunctionConfig st_ispoint_function();
datamodel::FunctionConfig st_isline_function();
datamodel::FunctionConfig st_ispolygon_function();
datamodel::FunctionConfig st_iscollection_function();

} // namespace geospatial

// The module's registration table, in source order.
const functions::CatalogueModule& geospatial_module();

} // namespace tarnvale::translator::functions::sql
