#include "components/translator/static_analyses/_literal_origins.h"

#include <algorithm>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/translator/rewrites/rewrite_external_table.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::translator::static_analyses {

using value::Value;

const NameSet SOURCE_FUNCTIONS = {"EXTERNAL_COLUMNS", "INLINE_COLUMNS"};
const NameSet LITERAL_SOURCE_TYPES = {"CSV", "TSV", "JSON"};

bool is_literal_bind_source(std::string_view source_name,
                            datamodel::LocalFeatures& local_features) {
  const auto function = registry::get_feature_function(source_name, local_features);
  if (!function || !SOURCE_FUNCTIONS.contains(*function))
    return false;
  const auto source_type = _param_str(source_name, "source_type", local_features);
  return source_type && LITERAL_SOURCE_TYPES.contains(*source_type);
}

std::optional<std::string> _param_str(std::string_view feature_name, std::string_view param_name,
                                      datamodel::LocalFeatures& local_features) {
  const datamodel::ExprPtr expr =
      registry::get_feature_param(feature_name, param_name, local_features);
  if (!expr || expr->is_empty())
    return std::nullopt;
  return expr->get_value_str();
}

std::optional<std::vector<KeyTuple>>
key_tuples_for_columns(std::string_view source_name, const std::vector<std::string>& key_columns,
                       datamodel::LocalFeatures& local_features) {
  const auto source_type = _param_str(source_name, "source_type", local_features);
  if (!source_type || !LITERAL_SOURCE_TYPES.contains(*source_type))
    return std::nullopt;
  const auto content = _param_str(source_name, "source_content", local_features);
  if (!content)
    return std::nullopt;
  // The malformed kinds: a CSV rejection, a JSON decoding error and an invalid value (all value
  // errors), a missing map key, an index out of range.
  try {
    if (*source_type == "CSV" || *source_type == "TSV")
      return _key_tuples_from_dsv(*content, key_columns, *source_type == "TSV" ? '\t' : ',');
    return _key_tuples_from_json(*content, key_columns);
  } catch (const value::ValueError&) {
    return std::nullopt;
  } catch (const value::KeyError&) {
    return std::nullopt;
  } catch (const value::IndexError&) {
    return std::nullopt;
  }
}

// The source writes NULL for a JSON null, for a text that reads NULL in any case, and for an
// empty field of a column that is not text; every spelling of it is then one value.
bool _inline_cell_is_null(const Value& cell, const datamodel::TypePtr& type) {
  if (cell.is_none())
    return true;
  if (!cell.is_str())
    return false;
  const std::string held = value::str_strip(cell.as_str());
  return value::str_upper(held) == "NULL" || (held.empty() && type && !type->is_varchar());
}

// Two texts of one number, day or time (01 and 1 in an integer column) are one key once the
// source writes them into their column, and the join then finds both rows for it: each cell of
// such a column is compared as the value it is written as.
void _key_tuples_as_written(std::vector<KeyTuple>& tuples, std::string_view source_name,
                            const std::vector<std::string>& key_columns,
                            datamodel::LocalFeatures& local_features) {
  const datamodel::ExprPtr columns_e =
      registry::get_feature_param(source_name, "source_columns", local_features);
  const datamodel::ExprPtr types_e =
      registry::get_feature_param(source_name, "types", local_features);
  if (!columns_e || columns_e->is_empty() || !types_e || types_e->is_empty())
    return;
  const auto columns = columns_e->get_inner_exprs(&local_features);
  const auto types = types_e->get_inner_exprs(&local_features);
  std::vector<datamodel::TypePtr> key_types;
  bool typed = false;
  for (const auto& key : key_columns) {
    datamodel::TypePtr type;
    const std::string wanted = value::str_lower(key);
    for (std::size_t i = 0; i < std::min(columns->size(), types->size()); ++i)
      if (value::str_lower((*columns)[i]->get_value_str()) == wanted)
        type = (*types)[i]->get_value_type();
    typed = typed || type;
    key_types.push_back(std::move(type));
  }
  if (!typed)
    return;
  for (KeyTuple& tuple : tuples) {
    Value::List cells = tuple.items();
    for (std::size_t i = 0; i < cells.size() && i < key_types.size(); ++i)
      if (_inline_cell_is_null(cells[i], key_types[i]))
        cells[i] = Value();
      else if (std::optional<Value> written = _inline_key_value(cells[i], key_types[i]))
        cells[i] = std::move(*written);
    tuple = Value::tuple(std::move(cells));
  }
}

std::optional<KeyTuple> first_duplicate(const std::vector<KeyTuple>& key_tuples) {
  std::unordered_set<Value, value::ValueHash, value::ValueEq> seen;
  seen.reserve(key_tuples.size());
  for (const auto& tuple : key_tuples)
    if (!seen.insert(tuple).second)
      return tuple;
  return std::nullopt;
}

// --- Text preparation ---------------------------------------------------------------------------

std::string _prepare_literal_text(std::string_view content) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = content.find('\n', start);
    lines.push_back(content.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  auto indent_of = [](std::string_view line) {
    return line.substr(0, std::min(line.find_first_not_of(" \t"), line.size()));
  };
  auto is_blank = [](std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
  };
  std::optional<std::string_view> margin;
  for (const auto line : lines) {
    if (is_blank(line))
      continue;
    const std::string_view indent = indent_of(line);
    if (!margin) {
      margin = indent;
      continue;
    }
    std::size_t common = 0;
    while (common < margin->size() && common < indent.size() && (*margin)[common] == indent[common])
      ++common;
    margin = margin->substr(0, common);
  }
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      out.push_back('\n');
    if (!is_blank(lines[i]))
      out.append(lines[i].substr(margin ? margin->size() : 0));
  }
  return value::str_strip(out);
}

// --- Delimited text -----------------------------------------------------------------------------

// The cells are those the source's sub-query reads (the header as written, the data fields
// trimmed, a later header field of the same name winning), so that a key the check tells apart
// is a key the query tells apart.
std::vector<KeyTuple> _key_tuples_from_dsv(std::string_view content,
                                           const std::vector<std::string>& key_columns,
                                           char delimiter) {
  const std::string text = _inline_dsv_text(content);
  if (text.empty())
    return {};
  InlineDsvCells cells;
  try {
    cells = _read_inline_dsv(text, delimiter);
  } catch (const InlineDsvFault& fault) {
    throw CsvFormatError(fault.description);
  }
  auto check_size = [](const std::vector<std::string>& fields) {
    for (const auto& field : fields)
      if (field.size() >= CSV_FIELD_SIZE_LIMIT)
        throw CsvFormatError("field larger than field limit (" +
                             std::to_string(CSV_FIELD_SIZE_LIMIT) + ")");
  };
  check_size(cells.header);
  for (const auto& row : cells.rows) {
    check_size(row);
    // The source refuses a payload with a row of another width than the header's.
    if (row.size() != cells.header.size())
      throw CsvFormatError("a data row has " + std::to_string(row.size()) + " fields, the header " +
                           std::to_string(cells.header.size()));
  }
  if (cells.rows.empty())
    return {};
  std::vector<std::size_t> positions;
  positions.reserve(key_columns.size());
  for (const auto& column : key_columns) {
    const auto position = cells.position(column);
    if (!position)
      return {};
    positions.push_back(*position);
  }
  // Asking for no key column against a data row is a fault of the caller's reading, as it has
  // always been: no conclusion.
  if (positions.empty())
    throw value::ValueError("max() arg is an empty sequence");
  std::vector<KeyTuple> tuples;
  for (const auto& row : cells.rows) {
    Value::List values;
    values.reserve(positions.size());
    for (const std::size_t p : positions)
      values.emplace_back(row[p]);
    tuples.push_back(Value::tuple(std::move(values)));
  }
  return tuples;
}

// --- JSON ---------------------------------------------------------------------------------------

std::vector<KeyTuple> _key_tuples_from_json(std::string_view content,
                                            const std::vector<std::string>& key_columns) {
  const Value decoded = value::json_loads(_prepare_literal_text(content));
  if (!decoded.is_list())
    return {};
  value::JsonDumpOptions canonical;
  canonical.sort_keys = true;
  canonical.ensure_ascii = true;
  canonical.item_separator = ", ";
  canonical.key_separator = ": ";
  std::vector<KeyTuple> tuples;
  for (const Value& element : decoded.items()) {
    if (!element.is_dict())
      return {};
    Value::List cells;
    cells.reserve(key_columns.size());
    for (const auto& column : key_columns) {
      // The member the source's row reads for the column.
      const std::optional<Value> member = _inline_json_member(element, column);
      if (!member)
        return {};
      cells.push_back(member->is_list() || member->is_dict()
                          ? Value(value::json_dumps(*member, canonical))
                          : *member);
    }
    tuples.push_back(Value::tuple(std::move(cells)));
  }
  return tuples;
}

} // namespace tarnvale::translator::static_analyses
