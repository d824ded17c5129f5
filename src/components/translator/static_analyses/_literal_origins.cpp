#include "components/translator/static_analyses/_literal_origins.h"

#include <algorithm>
#include <unordered_set>

#include "components/registry/features.h"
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

std::vector<std::vector<std::string>> _read_delimited_records(std::string_view text,
                                                              char delimiter) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool in_record = false; // a field has begun on this line
  bool quoted = false;    // inside a quoted field
  bool after_quote = false;
  auto push_char = [&](char c) {
    if (field.size() >= CSV_FIELD_SIZE_LIMIT)
      throw CsvFormatError("field larger than field limit (" +
                           std::to_string(CSV_FIELD_SIZE_LIMIT) + ")");
    field.push_back(c);
  };
  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
    after_quote = false;
  };
  auto end_record = [&] {
    if (in_record)
      end_field();
    records.push_back(std::move(record));
    record.clear();
    in_record = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          push_char('"');
          ++i;
        } else {
          quoted = false;
          after_quote = true;
        }
      } else {
        push_char(c);
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      end_record();
      continue;
    }
    if (c == delimiter) {
      in_record = true;
      end_field();
      continue;
    }
    // A quote opens a quoted field only at the field's start; elsewhere it is text, and text
    // after a closing quote joins the field.
    if (c == '"' && field.empty() && !after_quote) {
      in_record = true;
      quoted = true;
      continue;
    }
    in_record = true;
    push_char(c);
  }
  if (quoted)
    throw CsvFormatError("unexpected end of data");
  if (in_record)
    end_record();
  return records;
}

namespace {

// The positions of the key columns among the header names (first match), or none when one is
// missing.
std::optional<std::vector<std::size_t>> key_positions(const std::vector<std::string>& header_names,
                                                      const std::vector<std::string>& key_columns) {
  std::vector<std::size_t> positions;
  positions.reserve(key_columns.size());
  for (const auto& column : key_columns) {
    const std::string wanted = value::str_lower(column);
    const auto it = std::find(header_names.begin(), header_names.end(), wanted);
    if (it == header_names.end())
      return std::nullopt;
    positions.push_back(static_cast<std::size_t>(it - header_names.begin()));
  }
  return positions;
}

} // namespace

std::vector<KeyTuple> _key_tuples_from_dsv(std::string_view content,
                                           const std::vector<std::string>& key_columns,
                                           char delimiter) {
  const auto records = _read_delimited_records(_prepare_literal_text(content), delimiter);
  if (records.size() < 2)
    return {};
  std::vector<std::string> header_names;
  header_names.reserve(records.front().size());
  for (const auto& cell : records.front())
    header_names.push_back(value::str_lower(value::str_strip(cell)));
  const auto positions = key_positions(header_names, key_columns);
  if (!positions)
    return {};
  std::vector<KeyTuple> tuples;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (positions->empty())
      throw value::ValueError("max() arg is an empty sequence");
    const std::size_t largest = *std::max_element(positions->begin(), positions->end());
    const auto& row = records[r];
    if (row.size() <= largest)
      continue;
    Value::List cells;
    cells.reserve(positions->size());
    for (const std::size_t p : *positions)
      cells.emplace_back(row[p]);
    tuples.push_back(Value::tuple(std::move(cells)));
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
  std::vector<std::string> wanted;
  wanted.reserve(key_columns.size());
  for (const auto& column : key_columns)
    wanted.push_back(value::str_lower(column));
  std::vector<KeyTuple> tuples;
  for (const Value& element : decoded.items()) {
    if (!element.is_dict())
      return {};
    Value folded_members = Value::dict();
    value::DictData& folded = folded_members.as_dict();
    for (const auto& [name, member] : element.as_dict().entries())
      folded.set(Value(value::str_lower(name.as_str())), member);
    Value::List cells;
    cells.reserve(wanted.size());
    for (const auto& column : wanted) {
      const Value* member = folded.find(column);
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
