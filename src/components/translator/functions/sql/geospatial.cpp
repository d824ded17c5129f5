/*
 * Turns the compact Def descriptions of the geospatial functions into the catalogue's
 * FunctionConfig records and lists the functions for registration. A definition function fills a
 * Def with the helpers here, which produce template text, signatures and documentation examples,
 * and hands it to record. That moves the pieces out of the Def, adds the syntax-tree builder found
 * under the function's name and returns the finished record. The table in geospatial_module refers
 * to the definition functions without calling them, so setting it up builds no record.
 */
#include "components/translator/functions/sql/geospatial.h"

#include <string>
#include <utility>

#include "components/translator/functions/sql/geospatial_detail.h"
#include "components/translator/functions/sql/geospatial_sqlg.h"
#include "shared/better_enum.h"

namespace tarnvale::translator::functions::sql {

namespace geospatial::detail {

using shared::LanguageEnum;

// The name goes between the single quotes unescaped, so it must contain no quote: jt("geo") gives
// {{ jterm(p('geo')) }}.
std::string jt(std::string_view param) {
  return "{{ jterm(p('" + std::string(param) + "')) }}";
}

// Both branches stay in the template and the choice falls when it is rendered, so the resulting
// SQL holds one branch and no runtime test. Either text may itself contain placeholders, such as
// the output of jt.
std::string if_geography(std::string_view param, std::string_view geography,
                         std::string_view geometry) {
  // The breaks become part of the template: tags are indented by 12 spaces and branch texts by 16.
  const std::string outer = "\n" + std::string(12, ' ');
  const std::string inner = "\n" + std::string(16, ' ');
  return outer + "{% if gto(p('" + std::string(param) + "')).is_geography() %}" + inner +
         std::string(geography) + outer + "{% else %}" + inner + std::string(geometry) + outer +
         "{% endif %}" + outer;
}

// The order of the subset carries through to the signatures of walked and the type names of
// custom_types.
std::vector<DT> family(std::string_view name) {
  return shared::subset(name);
}

Signatures generated(std::vector<dm::SignatureSlot> slots) {
  return dm::generate_signatures(slots);
}

// Gives one single-argument signature per family member, with the result type last and empty
// options: walked("geom_any", DT::DOUBLE) pairs each geometry type with DOUBLE.
Signatures walked(std::string_view name, DT result) {
  Signatures out;
  for (DT member : family(name))
    out.emplace_back(dm::FunctionSignature{member, result}, value::Value::dict());
  return out;
}

// An entry of second whose signature is already present replaces the options in place, so it keeps
// its position; a new signature goes to the end. With first = [A:1, B:2] and second = [B:3, C:4]
// the result is [A:1, B:3, C:4]. Since first is taken by value, the caller's list stays as it was
// unless it is moved in.
Signatures merged(Signatures first, const Signatures& second) {
  for (const auto& [key, options] : second) {
    bool replaced = false;
    for (auto& [k, o] : first)
      if (k == key) {
        o = options;
        replaced = true;
        break;
      }
    // Appended entries are searched on later rounds too, so a signature repeated within second
    // ends up once, with its last options.
    if (!replaced)
      first.emplace_back(key, options);
  }
  return first;
}

// The expected result is a pair of text and type, except that a DOUBLE carries 5 as a third
// element: "3.0" becomes ("3.0", DOUBLE, 5), while a BIGINT "1" becomes ("1", BIGINT). The type
// passed here must therefore be the one the call really returns.
value::Value ex(std::string call, std::string quelm, std::string out, DT type, std::string note,
                std::optional<std::vector<std::string>> skipif) {
  value::Value out_tuple =
      type == DT::DOUBLE
          ? value::Value::tuple({value::Value(out), shared::to_value(type), value::Value(5)})
          : value::Value::tuple({value::Value(out), shared::to_value(type)});
  return dm::example(std::move(call), std::move(quelm), out_tuple, std::move(note), std::nullopt,
                     std::move(skipif));
}

value::Value label(std::string name) {
  return dm::examples_label(std::move(name));
}

// Labels and examples are both plain values, so they can share one list, and their order is kept.
value::Value examples(std::initializer_list<value::Value> items) {
  return value::Value::list(std::vector<value::Value>(items));
}

namespace {

// Lists the type names that the documentation shows for the generic T. The switch has no default,
// so a new Generic value needs its own case here or it would yield an empty list.
std::vector<std::string> custom_types(Generic generic) {
  std::vector<DT> members;
  switch (generic) {
  case Generic::NONE:
    return {};
  case Generic::POINTS:
    members = {DT::GEOM_POINT, DT::GEOG_POINT};
    break;
  case Generic::LINES:
    members = {DT::GEOM_LINESTRING, DT::GEOG_LINESTRING};
    break;
  case Generic::GEOG:
    members = family("geog_any");
    break;
  case Generic::GEOM:
    members = family("geom_any");
    break;
  // Geometry types come first, then geography types, the same order in which accessor merges its
  // signatures.
  case Generic::GEOM_GEOG:
    members = family("geom_any");
    for (DT t : family("geog_any"))
      members.push_back(t);
    break;
  }
  std::vector<std::string> names;
  for (DT t : members)
    names.emplace_back(shared::member_name(t));
  return names;
}

// Each note becomes a "- " line, and the text ends in 20 spaces after the last break. Without
// notes the result is still a line break and those spaces, not an empty string.
std::string sig_notes(const std::vector<std::string_view>& notes) {
  std::string out = "\n";
  for (std::string_view note : notes)
    out += "- " + std::string(note) + "\n";
  return out + std::string(20, ' ');
}

} // namespace

// Consumes the Def, so a caller that adjusts a template or the Trino flag must do so before this
// call.
dm::FunctionConfig record(Def d) {
  // DuckDB is allowed unconditionally and Trino by its flag. The list does not follow from the
  // templates: a language can have a template below and still be absent here.
  std::vector<std::string> allowlist = {std::string(shared::member_name(LanguageEnum::DUCKDB))};
  if (d.on_trino)
    allowlist.emplace_back(shared::member_name(LanguageEnum::TRINO));
  std::vector<dm::FunctionTemplate> templates;
  // The list holds pointers because the elements of an initializer list are const; through a
  // pointer the text can still be moved out of d. A language without text gets no template, and
  // the others keep the order written here.
  for (auto& [language, text] :
       {std::pair{LanguageEnum::BIGQUERY, &d.bigquery}, std::pair{LanguageEnum::DUCKDB, &d.duckdb},
        std::pair{LanguageEnum::TRINO, &d.trino},
        std::pair{LanguageEnum::DATAFUSION, &d.datafusion}})
    if (*text)
      templates.push_back({language, std::move(**text)});
  // Read before the positions are moved into the result, where the initialisers run in order and
  // eval_strategy comes after positions; a size taken there would come from a moved-from vector.
  const std::size_t arity = d.positions.size();
  dm::DocSignature signature{
      .parameters = std::move(d.parameters),
      .return_type = std::move(d.return_type),
      .label = d.label,
      .sig_notes = sig_notes(d.notes),
      .examples = std::move(d.examples),
  };
  // The name "T" has to match the type given to the DocParam entries of a generic function. With
  // NONE the field keeps its default.
  if (d.generic != Generic::NONE)
    signature.generics_types = {dm::DocGenericType{.name = "T",
                                                   .family = dm::DocGenericTypeFamily::CUSTOM,
                                                   .custom_types = custom_types(d.generic)}};
  // The builder is looked up by the catalogue name, so a new function needs an entry in
  // sqlg_builders under exactly that spelling. Every argument position gets the same DYNAMIC_FULL
  // strategy.
  return dm::FunctionConfig{
      .name = d.name,
      .category = d.category,
      .templates = std::move(templates),
      .positions = std::move(d.positions),
      .eval_strategy =
          std::vector<shared::EvalStrategyEnum>(arity, shared::EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = std::move(d.signatures),
      .sqlglot_builder = geospatial_sqlg::sqlg_builders().at(d.name),
      .aliases = std::move(d.aliases),
      .allowlist = std::move(allowlist),
      .doc = dm::FunctionDoc::create({
          .description = d.description,
          .display_order = d.display_order,
          .signatures = {std::move(signature)},
      }),
      .examples = std::move(d.record_examples),
  };
}

} // namespace geospatial::detail

// The first call also builds the lowering table, once, through the initialisation of a local
// static; if that throws, the next call tries again.
const functions::CatalogueModule& geospatial_module() {
  using namespace geospatial;
  // Each row holds the catalogue name, the definition function and that function's name as text,
  // and the three must be kept in step by hand. ST_GEOMPOINTN is the one row whose function name,
  // st_pointn_function, does not follow the catalogue name.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("ST_GEOMPOINT", st_geompoint_function, "st_geompoint_function"),
      functions::function_entry("ST_GEOGPOINT", st_geogpoint_function, "st_geogpoint_function"),
      functions::function_entry("ST_GEOMFROMTEXT", st_geomfromtext_function,
                                "st_geomfromtext_function"),
      functions::function_entry("ST_GEOGFROMTEXT", st_geogfromtext_function,
                                "st_geogfromtext_function"),
      functions::function_entry("ST_ASTEXT", st_astext_function, "st_astext_function"),
      functions::function_entry("ST_ASGEOJSON", st_asgeojson_function, "st_asgeojson_function"),
      functions::function_entry("ST_DISTANCE", st_distance_function, "st_distance_function"),
      functions::function_entry("ST_AREA", st_area_function, "st_area_function"),
      functions::function_entry("ST_INTERSECTS", st_intersects_function, "st_intersects_function"),
      functions::function_entry("ST_X", st_x_function, "st_x_function"),
      functions::function_entry("ST_Y", st_y_function, "st_y_function"),
      functions::function_entry("ST_CONTAINS", st_contains_function, "st_contains_function"),
      functions::function_entry("ST_WITHIN", st_within_function, "st_within_function"),
      functions::function_entry("ST_DWITHIN", st_dwithin_function, "st_dwithin_function"),
      functions::function_entry("ST_EQUALS", st_equals_function, "st_equals_function"),
      functions::function_entry("ST_DISJOINT", st_disjoint_function, "st_disjoint_function"),
      functions::function_entry("ST_TOUCHES", st_touches_function, "st_touches_function"),
      functions::function_entry("ST_CROSSES", st_crosses_function, "st_crosses_function"),
      functions::function_entry("ST_OVERLAPS", st_overlaps_function, "st_overlaps_function"),
      functions::function_entry("ST_LENGTH", st_length_function, "st_length_function"),
      functions::function_entry("ST_PERIMETER", st_perimeter_function, "st_perimeter_function"),
      functions::function_entry("ST_CENTROID", st_centroid_function, "st_centroid_function"),
      functions::function_entry("ST_BUFFER", st_buffer_function, "st_buffer_function"),
      functions::function_entry("ST_ENVELOPE", st_envelope_function, "st_envelope_function"),
      functions::function_entry("ST_CONVEXHULL", st_convexhull_function, "st_convexhull_function"),
      functions::function_entry("ST_SIMPLIFY", st_simplify_function, "st_simplify_function"),
      functions::function_entry("ST_INTERSECTION", st_intersection_function,
                                "st_intersection_function"),
      functions::function_entry("ST_UNION", st_union_function, "st_union_function"),
      functions::function_entry("ST_DIFFERENCE", st_difference_function, "st_difference_function"),
      functions::function_entry("ST_GEOMETRYTYPE", st_geometrytype_function,
                                "st_geometrytype_function"),
      functions::function_entry("ST_NUMPOINTS", st_numpoints_function, "st_numpoints_function"),
      functions::function_entry("ST_NUMGEOMETRIES", st_numgeometries_function,
                                "st_numgeometries_function"),
      functions::function_entry("ST_DIMENSION", st_dimension_function, "st_dimension_function"),
      functions::function_entry("ST_ISEMPTY", st_isempty_function, "st_isempty_function"),
      functions::function_entry("ST_ISVALID", st_isvalid_function, "st_isvalid_function"),
      functions::function_entry("ST_UNION_AGG", st_union_agg_function, "st_union_agg_function"),
      functions::function_entry("ST_MAKELINE", st_makeline_function, "st_makeline_function"),
      functions::function_entry("ST_MAKEPOLYGON", st_makepolygon_function,
                                "st_makepolygon_function"),
      functions::function_entry("ST_COLLECT", st_collect_function, "st_collect_function"),
      functions::function_entry("ST_GEOMFROMWKB", st_geomfromwkb_function,
                                "st_geomfromwkb_function"),
      functions::function_entry("ST_GEOGFROMWKB", st_geogfromwkb_function,
                                "st_geogfromwkb_function"),
      functions::function_entry("ST_GEOMFROMGEOJSON", st_geomfromgeojson_function,
                                "st_geomfromgeojson_function"),
      functions::function_entry("ST_GEOGFROMGEOJSON", st_geogfromgeojson_function,
                                "st_geogfromgeojson_function"),
      functions::function_entry("ST_ASWKB", st_aswkb_function, "st_aswkb_function"),
      functions::function_entry("ST_TOGEOGRAPHY", st_togeography_function,
                                "st_togeography_function"),
      functions::function_entry("ST_TOGEOMETRY", st_togeometry_function, "st_togeometry_function"),
      functions::function_entry("ST_SYMDIFFERENCE", st_symdifference_function,
                                "st_symdifference_function"),
      functions::function_entry("ST_REVERSE", st_reverse_function, "st_reverse_function"),
      functions::function_entry("ST_SNAP_TO_GRID", st_snap_to_grid_function,
                                "st_snap_to_grid_function"),
      functions::function_entry("ST_TRANSFORM", st_transform_function, "st_transform_function"),
      functions::function_entry("ST_DUMP", st_dump_function, "st_dump_function"),
      functions::function_entry("ST_AZIMUTH", st_azimuth_function, "st_azimuth_function"),
      functions::function_entry("ST_COLLECT_AGG", st_collect_agg_function,
                                "st_collect_agg_function"),
      functions::function_entry("ST_EXTENT", st_extent_function, "st_extent_function"),
      functions::function_entry("ST_SRID", st_srid_function, "st_srid_function"),
      functions::function_entry("ST_SETSRID", st_setsrid_function, "st_setsrid_function"),
      functions::function_entry("ST_STARTPOINT", st_startpoint_function, "st_startpoint_function"),
      functions::function_entry("ST_ENDPOINT", st_endpoint_function, "st_endpoint_function"),
      functions::function_entry("ST_GEOMPOINTN", st_pointn_function, "st_pointn_function"),
      functions::function_entry("ST_EXTERIORRING", st_exteriorring_function,
                                "st_exteriorring_function"),
      functions::function_entry("ST_NUMINTERIORRINGS", st_numinteriorrings_function,
                                "st_numinteriorrings_function"),
      functions::function_entry("ST_INTERIORRINGN", st_interiorringn_function,
                                "st_interiorringn_function"),
      functions::function_entry("ST_GEOMETRYN", st_geometryn_function, "st_geometryn_function"),
      functions::function_entry("ST_ISCLOSED", st_isclosed_function, "st_isclosed_function"),
      functions::function_entry("ST_ISSIMPLE", st_issimple_function, "st_issimple_function"),
      functions::function_entry("ST_ISPOINT", st_ispoint_function, "st_ispoint_function"),
      functions::function_entry("ST_ISLINE", st_isline_function, "st_isline_function"),
      functions::function_entry("ST_ISPOLYGON", st_ispolygon_function, "st_ispolygon_function"),
      functions::function_entry("ST_ISCOLLECTION", st_iscollection_function,
                                "st_iscollection_function"),
  };
  // Static because a reference to it is returned and must stay valid after the call.
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.geospatial", entries};
  // Geospatial literals are lowered through the WKT readers of the lowering table, which building
  // it installs: a request whose only geospatial item is a literal loads no definition to build it.
  static const bool readers_installed = (geospatial_sqlg::spatial(), true);
  (void)readers_installed;
  return module;
}

} // namespace tarnvale::translator::functions::sql
