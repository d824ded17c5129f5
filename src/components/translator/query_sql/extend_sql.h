// The SQL pieces per language that the EXTEND stages share (element access, positions, row
// values, gathering back), so that every form writes them alike.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/utils.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "shared/sql_identifier_canary.h"
#include "value/unicode.h"

namespace tarnvale::translator::extend_detail {

using shared::LanguageEnum;

struct Sql {
  LanguageEnum language;
  IdentifierWriter writer;
  explicit Sql(LanguageEnum l) : language(l), writer(wi_sql_factory(l)) {}
  std::string wi(std::string_view name) const { return writer(name, std::nullopt); }
  // A field of a row value, named as the row's type names it: a database that matches field
  // names case-blind in ASCII letters only finds no other spelling of a name outside ASCII.
  std::string field(const std::string& row, std::string_view name) const {
    return "(" + row + ")." + wi(shared::duckdb_row_type_field_name(name));
  }
  // The element of an array at a 1-based position (NULL at position 0).
  std::string element(const std::string& array, const std::string& position) const {
    switch (language) {
    case LanguageEnum::TRINO:
      return "IF(" + position + " > 0, element_at(" + array + ", " + position + "), NULL)";
    case LanguageEnum::BIGQUERY:
      return array + "[SAFE_OFFSET(" + position + " - 1)]";
    case LanguageEnum::DATAFUSION:
      return "array_element(" + array + ", " + position + ")";
    default:
      return "list_extract(" + array + ", " + position + ")";
    }
  }
  // The positions from `first` to the array's length (none for a NULL array), as a joined table
  // of the column ordinality_num.
  std::string positions(const std::string& array, int first) const {
    const std::string from = std::to_string(first);
    switch (language) {
    case LanguageEnum::TRINO:
      return "CROSS JOIN UNNEST(sequence(" + from + ", COALESCE(cardinality(" + array +
             "), 0))) AS t(ordinality_num)";
    case LanguageEnum::BIGQUERY:
      return "CROSS JOIN UNNEST(GENERATE_ARRAY(" + from + ", COALESCE(ARRAY_LENGTH(" + array +
             "), 0))) AS ordinality_num";
    default:
      return "CROSS JOIN UNNEST(generate_series(" + from + ", COALESCE(array_length(" + array +
             "), 0))) AS t(ordinality_num)";
    }
  }
  // A row value of `values`, whose fields `names` name (DataFusion names them itself).
  std::string row(const std::vector<std::string>& values,
                  const std::vector<std::string>& names) const {
    std::string out;
    if (language == LanguageEnum::DATAFUSION) {
      const std::size_t n = std::min(values.size(), names.size());
      for (std::size_t i = 0; i < n; ++i)
        out += std::string(i ? ",\n\t" : "\n\t") + "'" + escaped(value::str_lower(names[i])) +
               "', " + values[i];
      return "NAMED_STRUCT(" + out + ")";
    }
    for (std::size_t i = 0; i < values.size(); ++i)
      out += std::string(i ? ",\n\t" : "\n\t") + values[i];
    return (language == LanguageEnum::BIGQUERY ? "STRUCT(" : "ROW(") + out + ")";
  }
  // The row value with each BigQuery field named as the row type names it: BigQuery's CAST
  // between struct types whose names differ only in case keeps the names the value has.
  std::string named_row(std::vector<std::string> values,
                        const std::vector<std::string>& names) const {
    if (language == LanguageEnum::BIGQUERY)
      for (std::size_t i = 0; i < std::min(values.size(), names.size()); ++i)
        values[i] += " AS " + wi(value::str_lower(names[i]));
    return row(values, names);
  }
  // The typed row `base` with the `added` fields (name, value) after its own, on DuckDB and
  // BigQuery, which add fields to a row in place: the row's type is not written again.
  std::string inserted(const std::string& base,
                       const std::vector<std::pair<std::string, std::string>>& added) const {
    std::string out;
    if (language == LanguageEnum::DUCKDB) {
      out = "struct_insert(" + base;
      for (const auto& [name, value] : added)
        out += ", " + wi(shared::duckdb_row_type_field_name(name)) + " := " + value;
      return out + ")";
    }
    out = "(SELECT AS STRUCT extend_base.*";
    for (const auto& [name, value] : added)
      out += ", " + value + " AS " + wi(value::str_lower(name));
    return out + " FROM UNNEST([" + base + "]) AS extend_base)";
  }
  std::string empty_array(const std::string& type_sql) const {
    return language == LanguageEnum::TRINO ? "CAST(ARRAY[] AS " + type_sql + ")"
                                           : "CAST([] AS " + type_sql + ")";
  }
  // The row `value` built from the base row `base` (a column), or NULL where the base row is NULL:
  // a NULL row, or a NULL element of an array of rows, has no fields to extend, and the row built
  // of its NULL fields would turn it into a row of NULLs.
  static std::string unless_null(const std::string& base, const std::string& value) {
    return "CASE WHEN " + base + " IS NULL THEN NULL ELSE " + value + " END";
  }
  // The rows of the group gathered in position order, those of position 0 left out; a NULL row
  // stays a NULL element. BigQuery has no FILTER clause, and IGNORE NULLS would drop the NULL
  // rows too: every group holds exactly one row of position 0, which sorts first and is sliced
  // off (ARRAY_SLICE counts from offset 0, -1 being the last element).
  std::string gathered(const std::string& row_value, const std::string& position,
                       bool skip_position_zero) const {
    if (language == LanguageEnum::BIGQUERY)
      return skip_position_zero
                 ? "ARRAY_SLICE(ARRAY_AGG(" + row_value + " ORDER BY " + position + "), 1, -1)"
                 : "ARRAY_AGG(" + row_value + " ORDER BY " + position + ")";
    std::string out = "ARRAY_AGG(" + row_value + " ORDER BY " + position + ")";
    if (skip_position_zero)
      out += " FILTER (WHERE " + position + " > 0)";
    return out;
  }
  // --- Chain rows (extend.h, "Chains")
  // A value of several items without a row type: an anonymous ROW on Trino, read by position;
  // a struct of items i1, i2, ... on DataFusion.
  std::string pack(const std::vector<std::string>& items) const {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += i ? ",\n\t" : "\n\t";
      if (language == LanguageEnum::DATAFUSION)
        out += "'i" + std::to_string(i + 1) + "', ";
      out += items[i];
    }
    return (language == LanguageEnum::DATAFUSION ? "NAMED_STRUCT(" : "ROW(") + out + ")";
  }
  // The item of a packed value at a 1-based position.
  std::string item(const std::string& packed, std::size_t position) const {
    if (language == LanguageEnum::DATAFUSION)
      return "(" + packed + ")." + wi("i" + std::to_string(position));
    return "(" + packed + ")[" + std::to_string(position) + "]";
  }
  static std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
      out += c;
      if (c == '\'')
        out += '\'';
    }
    return out;
  }
};

// The sizes of the trees of a chain row of `count` values: the powers of two that sum to it,
// largest first.
inline std::vector<std::size_t> chain_tree_sizes(std::size_t count) {
  std::vector<std::size_t> out;
  for (std::size_t bit = std::size_t{1} << (sizeof(std::size_t) * 8 - 1); bit; bit >>= 1)
    if (count & bit)
      out.push_back(bit);
  return out;
}

// The trees of a chain row being written: each the SQL of one perfect binary tree of values and
// the number of values it holds.
struct ChainTrees {
  std::vector<std::pair<std::string, std::size_t>> trees;
  // The trees of the chain row `row` of `count` values, each read from it once.
  static ChainTrees read(const Sql& sql, const std::string& row, std::size_t count) {
    ChainTrees out;
    const std::vector<std::size_t> sizes = chain_tree_sizes(count);
    for (std::size_t i = 0; i < sizes.size(); ++i)
      out.trees.emplace_back(sql.item(row, i + 1), sizes[i]);
    return out;
  }
  // One more value after the others: two trees of one size become one of twice the size.
  void push(const Sql& sql, std::string value) {
    trees.emplace_back(std::move(value), 1);
    while (trees.size() > 1 && trees[trees.size() - 2].second == trees.back().second) {
      auto right = std::move(trees.back());
      trees.pop_back();
      auto& left = trees.back();
      left.first = sql.pack({left.first, right.first});
      left.second *= 2;
    }
  }
  std::string write(const Sql& sql) const {
    std::vector<std::string> items;
    for (const auto& tree : trees)
      items.push_back(tree.first);
    return sql.pack(items);
  }
};

// The value at the 0-based `index` of the chain row `row` of `count` values.
inline std::string chain_value(const Sql& sql, const std::string& row, std::size_t count,
                               std::size_t index) {
  const std::vector<std::size_t> sizes = chain_tree_sizes(count);
  std::size_t first = 0;
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    if (index >= first + sizes[t]) {
      first += sizes[t];
      continue;
    }
    std::string out = sql.item(row, t + 1);
    const std::size_t offset = index - first;
    for (std::size_t bit = sizes[t] >> 1; bit; bit >>= 1)
      out = sql.item(out, (offset & bit) ? 2 : 1);
    return out;
  }
  throw shared::ApplicationException("EXTEND-CHAIN-ROW-INDEX",
                                     "A chain row of " + std::to_string(count) +
                                         " values has no value at index " + std::to_string(index));
}

} // namespace tarnvale::translator::extend_detail
