#include "printed_values.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cwchar>
#include <locale.h>
#include <string_view>

#include "components/actions/duckdb_api.h"
#include "value/json.h"
#include "value/value.h"

namespace tarnvale::cli {

namespace {

// What a column's type is to the printer: a leaf printed from its text, or a container of leaves.
struct Shape {
  enum class Kind { SCALAR, TEXT, JSON_VALUE, LIST, STRUCT, MAP };
  Kind kind = Kind::SCALAR;
  std::vector<Shape> children;    // LIST: the element; STRUCT: the fields; MAP: the key, the value
  std::vector<std::string> names; // STRUCT: the field names
  bool decimal = false;           // SCALAR: a DECIMAL, whose text may lack its integer digit
};

struct OwnedType {
  duckdb_logical_type t = nullptr;
  ~OwnedType() {
    if (t)
      duckdb_destroy_logical_type(&t);
  }
};

std::string owned_text(char* text) {
  std::string out = text ? text : "";
  if (text)
    duckdb_free(text);
  return out;
}

Shape shape_of(duckdb_logical_type type) {
  Shape shape;
  switch (duckdb_get_type_id(type)) {
  case DUCKDB_TYPE_LIST:
  case DUCKDB_TYPE_ARRAY: {
    const bool list = duckdb_get_type_id(type) == DUCKDB_TYPE_LIST;
    OwnedType child{list ? duckdb_list_type_child_type(type) : duckdb_array_type_child_type(type)};
    shape.kind = Shape::Kind::LIST;
    shape.children.push_back(shape_of(child.t));
    return shape;
  }
  case DUCKDB_TYPE_STRUCT: {
    shape.kind = Shape::Kind::STRUCT;
    const idx_t n = duckdb_struct_type_child_count(type);
    for (idx_t i = 0; i < n; ++i) {
      OwnedType child{duckdb_struct_type_child_type(type, i)};
      shape.children.push_back(shape_of(child.t));
      shape.names.push_back(owned_text(duckdb_struct_type_child_name(type, i)));
    }
    return shape;
  }
  case DUCKDB_TYPE_MAP: {
    shape.kind = Shape::Kind::MAP;
    OwnedType key{duckdb_map_type_key_type(type)};
    OwnedType value{duckdb_map_type_value_type(type)};
    shape.children.push_back(shape_of(key.t));
    shape.children.push_back(shape_of(value.t));
    return shape;
  }
  case DUCKDB_TYPE_DECIMAL:
    shape.decimal = true;
    return shape;
  case DUCKDB_TYPE_VARCHAR:
    shape.kind = owned_text(duckdb_logical_type_get_alias(type)) == "JSON" ? Shape::Kind::JSON_VALUE
                                                                           : Shape::Kind::TEXT;
    return shape;
  // Kinds whose text is anything a person wrote: printed by the rules of texts.
  case DUCKDB_TYPE_BLOB:
  case DUCKDB_TYPE_ENUM:
  case DUCKDB_TYPE_UNION:
    shape.kind = Shape::Kind::TEXT;
    return shape;
  default:
    return shape;
  }
}

// The SQL of `x`'s printed leaves: the same nesting, each leaf the text the form prints it from.
std::string leaf_sql(const Shape& shape, const std::string& x, PrintForm form, int depth) {
  switch (shape.kind) {
  case Shape::Kind::LIST: {
    const std::string e = fmt::format("tv_e{}", depth);
    return fmt::format("list_transform({}, {} -> {})", x, e,
                       leaf_sql(shape.children[0], e, form, depth + 1));
  }
  case Shape::Kind::STRUCT: {
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < shape.children.size(); ++i)
      fields.push_back(
          fmt::format("f{} := {}", i,
                      leaf_sql(shape.children[i],
                               fmt::format("struct_extract_at({}, {})", x, i + 1), form, depth)));
    return fmt::format("CASE WHEN {} IS NULL THEN NULL ELSE struct_pack({}) END", x,
                       fmt::join(fields, ", "));
  }
  case Shape::Kind::MAP: {
    // A map is read as its entries. JSON names a member by the key's text, as to_json does.
    const std::string e = fmt::format("tv_e{}", depth);
    const std::string key = fmt::format("struct_extract_at({}, 1)", e);
    return fmt::format(
        "list_transform(map_entries({}), {} -> struct_pack(k := {}, v := {}))", x, e,
        form == PrintForm::JSON ? fmt::format("CAST({} AS VARCHAR)", key)
                                : leaf_sql(shape.children[0], key, form, depth + 1),
        leaf_sql(shape.children[1], fmt::format("struct_extract_at({}, 2)", e), form, depth + 1));
  }
  default:
    // to_json writes a JSON value again from what it parsed, its numbers through doubles
    // (12345678.123456789012 as 12345678.12345679), and a DECIMAL of 15 digits or fewer as a
    // double (1.50 as 1.5): both print from their own text, which holds the digits the
    // database was given.
    if (form == PrintForm::JSON && shape.kind != Shape::Kind::JSON_VALUE && !shape.decimal)
      return fmt::format("CAST(to_json({}) AS VARCHAR)", x);
    return fmt::format("CAST({} AS VARCHAR)", x);
  }
}

// The code points of a UTF-8 text (DuckDB's texts are valid UTF-8; a stray byte counts as itself).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 1;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Characters that show nothing, or move the text: control characters, format characters, line
// and paragraph separators.
bool is_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

bool is_blank(char32_t c) {
  return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000 || is_invisible(c);
}

bool reads_as_null(std::string_view s) {
  return s.size() == 4 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'u' && (s[2] | 0x20) == 'l' &&
         (s[3] | 0x20) == 'l';
}

// Whether a text must be quoted to read back as itself: `nested` inside a list, a row or a map,
// where the characters of that form would read as its structure.
bool needs_quotes(std::string_view s, bool nested) {
  if (s.empty() || reads_as_null(s) || s.front() == '\'')
    return true;
  const std::vector<char32_t> cps = code_points(s);
  if (is_blank(cps.front()) || is_blank(cps.back()))
    return true;
  for (char32_t c : cps) {
    if (is_invisible(c))
      return true;
    if (nested && c < 0x80 &&
        std::string_view(",[]{}():='\"").find(static_cast<char>(c)) != std::string_view::npos)
      return true;
  }
  return false;
}

// The text between single quotes, its quotes and backslashes escaped with a backslash, its
// invisible characters written as escapes.
std::string quoted(std::string_view s) {
  std::string out = "'";
  const std::vector<char32_t> cps = code_points(s);
  std::size_t at = 0;
  for (char32_t c : cps) {
    const std::size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    const std::string_view raw = s.substr(at, n);
    at += n;
    if (c == '\'' || c == '\\')
      out += std::string("\\") + static_cast<char>(c);
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (is_invisible(c))
      out += c < 0x80 ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                      : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    else
      out += raw;
  }
  return out + "'";
}

std::string nested_text(const std::string& s) {
  return needs_quotes(s, true) ? quoted(s) : s;
}

bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr std::size_t npos = std::string::npos;

// The JSON text laid out as the document around it (a blank after ':' and ',', none elsewhere
// outside strings), every number token as the database wrote it, but for the digit JSON needs
// before a decimal point (a number written .5 or -.5, which no JSON reader takes). A JSON value is
// the text it was stored with, which DuckDB also takes with a comma before a closing bracket: that
// comma, which DuckDB reads as nothing, is left out. NaN and infinities (in any case) have no
// JSON form: each is printed as its text in a JSON string and named in `not_finite`.
std::string json_spaced(const std::string& text, std::vector<std::string>& not_finite) {
  const auto is_alpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size())
        out += text[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (is_json_blank(c))
      continue;
    const bool sign = c == '-' && i + 1 < text.size();
    if (is_digit(c) || c == '.' || (sign && (is_digit(text[i + 1]) || text[i + 1] == '.'))) {
      // A number, its exponent's letter included, copied as it stands.
      std::size_t end = i + 1;
      while (end < text.size() && (is_digit(text[end]) || std::string_view(".eE+-").find(
                                                              text[end]) != std::string_view::npos))
        ++end;
      std::string number = text.substr(i, end - i);
      i = end - 1;
      const std::size_t point = number.starts_with("-.") ? 1 : number.starts_with(".") ? 0 : npos;
      if (point != npos)
        number.insert(point, "0");
      out += number;
      continue;
    }
    if (is_alpha(c) || (sign && is_alpha(text[i + 1]))) {
      std::size_t end = i + 1;
      while (end < text.size() && is_alpha(text[end]))
        ++end;
      const std::string token = text.substr(i, end - i);
      i = end - 1;
      if (token == "true" || token == "false" || token == "null") {
        out += token;
        continue;
      }
      out += "\"" + token + "\"";
      not_finite.push_back(token);
      continue;
    }
    if (c == ',') {
      std::size_t next = i + 1;
      while (next < text.size() && is_json_blank(text[next]))
        ++next;
      if (next < text.size() && (text[next] == ']' || text[next] == '}'))
        continue;
    }
    out += c;
    if (c == '"')
      in_string = true;
    else if (c == ',' || c == ':')
      out += ' ';
  }
  return out;
}

// DuckDB writes a DECIMAL of no integer digits (DECIMAL(38, 38)) as .5 and -.5; every output
// prints the 0 before the point, as JSON must and as other numbers are printed.
std::string with_integer_digit(const std::string& text) {
  const std::size_t point = text.starts_with("-.") ? 1 : text.starts_with(".") ? 0 : text.npos;
  return point == text.npos ? text : text.substr(0, point) + "0" + text.substr(point);
}

std::string text_at(duckdb_vector vector, idx_t row) {
  auto* s = &static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector))[row];
  return std::string(duckdb_string_t_data(s), duckdb_string_t_length(*s));
}

// One cell, printed from the vectors of `printing_sql`'s result.
struct CellPrinter {
  PrintForm form;
  std::vector<std::string> not_finite;
  bool json_null = false;

  std::string null_word() const { return form == PrintForm::JSON ? "null" : "NULL"; }

  std::optional<std::string> print(const Shape& shape, duckdb_vector vector, idx_t row, bool top) {
    uint64_t* validity = duckdb_vector_get_validity(vector);
    if (validity && !duckdb_validity_row_is_valid(validity, row))
      return std::nullopt;
    auto inner = [&](const Shape& s, duckdb_vector v, idx_t r) {
      return print(s, v, r, false).value_or(null_word());
    };
    switch (shape.kind) {
    case Shape::Kind::LIST: {
      const auto entry = static_cast<duckdb_list_entry*>(duckdb_vector_get_data(vector))[row];
      duckdb_vector child = duckdb_list_vector_get_child(vector);
      std::vector<std::string> items;
      for (idx_t i = 0; i < entry.length; ++i)
        items.push_back(inner(shape.children[0], child, entry.offset + i));
      return fmt::format("[{}]", fmt::join(items, ", "));
    }
    case Shape::Kind::STRUCT: {
      std::vector<std::string> fields;
      bool unnamed = true;
      for (const auto& name : shape.names)
        unnamed = unnamed && name.empty();
      for (std::size_t i = 0; i < shape.children.size(); ++i) {
        const std::string v =
            inner(shape.children[i], duckdb_struct_vector_get_child(vector, i), row);
        if (unnamed)
          fields.push_back(v);
        else if (form == PrintForm::JSON)
          fields.push_back(value::json_dumps(value::Value(shape.names[i])) + ": " + v);
        else
          fields.push_back(quoted(shape.names[i]) + ": " + v);
      }
      // A row without field names is a list of its values in JSON, whose members need names.
      if (unnamed)
        return form == PrintForm::JSON ? fmt::format("[{}]", fmt::join(fields, ", "))
                                       : fmt::format("({})", fmt::join(fields, ", "));
      return fmt::format("{{{}}}", fmt::join(fields, ", "));
    }
    case Shape::Kind::MAP: {
      const auto entry = static_cast<duckdb_list_entry*>(duckdb_vector_get_data(vector))[row];
      duckdb_vector pairs = duckdb_list_vector_get_child(vector);
      duckdb_vector keys = duckdb_struct_vector_get_child(pairs, 0);
      duckdb_vector values = duckdb_struct_vector_get_child(pairs, 1);
      std::vector<std::string> members;
      for (idx_t i = 0; i < entry.length; ++i) {
        const idx_t at = entry.offset + i;
        const std::string v = inner(shape.children[1], values, at);
        if (form == PrintForm::JSON)
          members.push_back(value::json_dumps(value::Value(text_at(keys, at))) + ": " + v);
        else
          members.push_back(inner(shape.children[0], keys, at) + "=" + v);
      }
      return fmt::format("{{{}}}", fmt::join(members, ", "));
    }
    default:
      break;
    }
    const std::string text = text_at(vector, row);
    if (form == PrintForm::JSON) {
      if (shape.decimal)
        return with_integer_digit(text);
      std::string printed = json_spaced(text, not_finite);
      if (shape.kind == Shape::Kind::JSON_VALUE && printed == "null")
        json_null = true;
      return printed;
    }
    if (shape.kind == Shape::Kind::SCALAR)
      return shape.decimal ? with_integer_digit(text) : text;
    if (!top)
      return nested_text(text);
    return form == PrintForm::TABLE ? table_text(text) : text;
  }
};

} // namespace

std::string table_text(const std::string& text) {
  return needs_quotes(text, false) ? quoted(text) : text;
}

std::size_t text_width(const std::string& text) {
  // The terminal's widths are those of a UTF-8 locale, whatever locale the process runs in.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t before = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
  std::size_t width = 0;
  for (char32_t c : code_points(text)) {
    const int w = utf8 ? wcwidth(static_cast<wchar_t>(c)) : 1;
    width += w < 0 ? 1 : static_cast<std::size_t>(w);
  }
  if (utf8)
    uselocale(before);
  return width;
}

std::string printing_sql(const PrintedQuery& query, const std::vector<duckdb_logical_type>& types) {
  std::vector<std::string> names, printed;
  for (std::size_t c = 0; c < types.size(); ++c) {
    const std::string column = fmt::format("tv_c{}", c + 1);
    names.push_back(column);
    printed.push_back(leaf_sql(shape_of(types[c]), column, query.form, 1));
  }
  return fmt::format("SELECT {} FROM {} AS tv_rows({})", fmt::join(printed, ", "), query.table,
                     fmt::join(names, ", "));
}

Rows printed_rows(const PrintedQuery& query, const std::vector<duckdb_logical_type>& types,
                  duckdb_result& result, std::vector<std::string>& warnings) {
  Rows rows;
  rows.columns = query.columns;
  std::vector<Shape> shapes;
  for (duckdb_logical_type t : types)
    shapes.push_back(shape_of(t));
  const idx_t chunks = duckdb_result_chunk_count(result);
  for (idx_t k = 0; k < chunks; ++k) {
    duckdb_data_chunk chunk = duckdb_result_get_chunk(result, k);
    struct ChunkGuard {
      duckdb_data_chunk& c;
      ~ChunkGuard() { duckdb_destroy_data_chunk(&c); }
    } guard{chunk};
    const idx_t size = duckdb_data_chunk_get_size(chunk);
    for (idx_t r = 0; r < size; ++r) {
      std::vector<std::optional<std::string>> row;
      for (std::size_t c = 0; c < shapes.size(); ++c) {
        CellPrinter printer{query.form, {}, false};
        row.push_back(printer.print(shapes[c], duckdb_data_chunk_get_vector(chunk, c), r, true));
        const std::size_t number = rows.cells.size() + 1;
        if (!printer.not_finite.empty())
          warnings.push_back(fmt::format(
              "CLI-VALUE-NOT-JSON: The value of column {} in row {} holds {}, which JSON cannot "
              "hold as a number; it is printed as text: {}",
              rows.columns[c], number, fmt::join(printer.not_finite, ", "), *row.back()));
        if (printer.json_null)
          warnings.push_back(fmt::format(
              "CLI-VALUE-JSON-NULL: The value of column {} in row {} holds the JSON null, which "
              "prints as null as a SQL NULL does: {}",
              rows.columns[c], number, row.back().value_or("null")));
      }
      rows.cells.push_back(std::move(row));
    }
  }
  return rows;
}

} // namespace tarnvale::cli
