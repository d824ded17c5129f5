// Data types: DataType nodes and the parser of type texts.
//
// A DataType node holds its type name in `this` (upper case, the canonical name: "BIGINT",
// "DECIMAL", "ARRAY", "STRUCT", "TIMESTAMPTZ", "USERDEFINED" for a name no dialect knows, whose
// text is then in `kind`), its parameters or member types in `expressions` (DataTypeParam nodes for
// DECIMAL(10, 2); the element DataType of an ARRAY; ColumnDef nodes for a STRUCT) and `nested`
// true for ARRAY, STRUCT and MAP.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sqltree/node.h"

namespace sqltree {

struct DataType {
  // Parses a type text as the dialect reads it ("INT64" is BIGINT in bigquery, "STRING" TEXT,
  // "FLOAT64" DOUBLE; "ARRAY<BIGINT>", "BIGINT[]", "ARRAY(BIGINT)", "ROW(a BIGINT)",
  // "STRUCT<a INT64>", "STRUCT(a BIGINT)", "INTERVAL DAY TO SECOND" ...). A text that is not a
  // type throws ParseError with code kErrTypeParse and the offset of the problem. With udt, an
  // unknown single name becomes a USERDEFINED type instead of an error.
  static NodePtr build(std::string_view text, std::string_view dialect = "", bool udt = false);
  // A DataType node of a canonical type name.
  static NodePtr make(std::string_view type, NodeList expressions = {}, bool nested = false);
  // The canonical type names.
  static const std::vector<std::string>& type_names();
  static bool is_type_name(std::string_view name);
};

// The canonical type of a DataType node (its `this`), "" for other nodes.
std::string data_type_name(const Node& node);

// Whether an array's elements are evidently structs without analysis: an array literal of struct
// literals, a cast to an array of structs, or a transform whose lambda builds a struct.
bool evident_struct_array(const Node& array);
// evident_struct_array, or a column that a source of its query defines as one: a CTE or a
// subquery selecting it under that name, followed back through the columns (and stars, and
// ARBITRARY of a column in a grouping) that pass it on. False where no definition shows it, which
// does not mean it holds no structs.
bool defined_struct_array(const Node& array);
// Whether a value is evidently a struct without analysis: a struct literal or a cast to a struct.
bool evident_struct(const Node& row);
// evident_struct, or a column that a source of its query defines as one, followed back as
// defined_struct_array follows an array.
bool defined_struct(const Node& row);

} // namespace sqltree
