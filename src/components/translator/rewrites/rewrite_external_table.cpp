#include "components/translator/rewrites/rewrite_external_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "components/parser/utils.h"
#include "components/registry/features.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/feature_captions.h"
#include "components/translator/query_literal_forms.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "sqltree/errors.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::FeaturePtr;
using datamodel::Location;
using datamodel::RowField;
using datamodel::RowType;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

namespace {

shared::Locations locations(const std::vector<Location>& location) {
  return shared::make_locations(location);
}

std::string printed_texts(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + value::py_str_repr(items[i]);
  return out + "]";
}

std::string printed_exprs(const std::vector<ExprPtr>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + (items[i] ? items[i]->repr() : std::string("None"));
  return out + "]";
}

std::vector<ExprPtr> inner(const ExprPtr& e, LocalFeatures& lf) {
  if (!e)
    return {};
  auto list = e->get_inner_exprs(&lf);
  return list ? *list : std::vector<ExprPtr>{};
}

Value texts_value(const std::vector<std::string>& items) {
  return Value::list(Value::List(items.begin(), items.end()));
}

std::string identifier(std::string_view name, std::optional<LanguageEnum> language) {
  return language ? quelm_identifier_to_flexible_sql(name, *language) : std::string(name);
}

std::string render_pair(std::string_view tmpl, std::string_view k1, const Value& v1,
                        std::string_view k2, const Value& v2) {
  return shared::TemplateCompiled(tmpl).render({{std::string(k1), v1}, {std::string(k2), v2}});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SQL text the user wrote

std::string source_sql_dialect(LanguageEnum language) {
  std::string name;
  try {
    name = value::str_lower(shared::get_sqlglot_name(language));
  } catch (const ApplicationException&) {
    return "";
  }
  const std::vector<std::string> known = sqltree::dialect_names();
  return std::find(known.begin(), known.end(), name) != known.end() ? name : "";
}

std::string parse_one_query(std::string_view sql, LanguageEnum language, std::string_view code,
                            std::string_view message, const std::vector<Location>& location) {
  const std::string dialect = source_sql_dialect(language);
  auto fail = [&](const std::string& hint) {
    return UserException(std::string(code), std::string(message), locations(location),
                         Value::dict({{"hint", Value(hint)}}));
  };
  // One statement or the parser's error, which names the place of a second statement.
  sqltree::NodePtr statement;
  auto read = [&](std::string_view text) {
    // The library would read the character into a name or a text and write it again as it is.
    refuse_nul_in_sql_text(text, "The SQL text of a source", language, locations(location));
    try {
      statement = sqltree::parse_one(text, dialect);
    } catch (const sqltree::Error& e) {
      throw fail(e.what());
    }
  };
  read(sql);
  // A query written as one string literal ('SELECT ...') stands for the query it holds.
  if (statement->is_string()) {
    const std::string held = statement->name();
    read(held);
  }
  // A VALUES list is a query where DuckDB reads it (its columns are col0, col1, ...); the other
  // engines name no column of it that a binding could select.
  if (statement->is(sqltree::Kind::Values) && dialect != "duckdb")
    throw fail("a VALUES list is read as a query on DuckDB only; write SELECT ... UNION ALL "
               "SELECT ... with named columns");
  if (!statement->is(sqltree::Kind::Query) && !statement->is(sqltree::Kind::Values))
    throw fail("the statement is not a query");
  // The request carries no values for query parameters: one left in the SQL would reach the
  // engine unbound.
  if (const sqltree::NodePtr parameter =
          statement->find({sqltree::Kind::Placeholder, sqltree::Kind::Parameter})) {
    const std::string text = parameter->sql(dialect);
    throw UserException("SQL-SOURCE-PARAMETER-NOT-SUPPORTED",
                        "SQL sources take no query parameters: nothing binds " +
                            value::py_str_repr(text) +
                            "; write the value into the query, or bind an INPUT() feature to it "
                            "with FOR.",
                        locations(location), Value::dict({{"parameter", Value(text)}}));
  }
  return statement->sql(dialect);
}

std::string reparse_user_query(std::string_view sql, LanguageEnum language, std::string_view code,
                               std::string_view message, const std::vector<Location>& location) {
  std::string text(sql);
  for (std::size_t pos = 0; (pos = text.find("''", pos)) != std::string::npos; ++pos)
    text.erase(pos, 1);
  return parse_one_query(text, language, code, message, location);
}

namespace {

// A table name as the back end writes it, read by parts in the request's quoting (the reader
// BIND_COLUMNS's TABLE source uses): each part quoted where the back end needs it, so that a
// quoted part holding a ")" or a quote names that very table, and nothing beside the name is SQL.
std::string table_reference(std::string_view name, LanguageEnum language, std::string_view feature,
                            LocalFeatures& lf) {
  auto fail = [&](const std::string& hint) {
    return UserException(
        "EXTERNAL-TABLE-INVALID-TABLE-NAME",
        "EXTERNAL_COLUMNS() table source must name one table when defining " +
            feature_label(feature, &lf) + ".",
        locations(datamodel::param_name_to_location(feature, "source_content", lf)),
        Value::dict({{"hint", Value(hint)}}));
  };
  // The parse refuses a text of several words; a definition made elsewhere is held to it too.
  if (parser::holds_several_words(name))
    throw fail("the name is not one table reference: it holds several words");
  const std::optional<std::vector<std::string>> parts = table_name_parts(name);
  if (!parts)
    throw fail("the name is not one table reference: an empty part, a quote left open or text "
               "beside a quoted part");
  if (parts->size() > parser::MAX_TABLE_NAME_PARTS)
    throw fail("a table name has at most a catalog, a schema and a table");
  std::string out;
  for (const std::string& part : *parts)
    out += (out.empty() ? "" : ".") + sql_identifier(part, language);
  return out;
}

// A view reference: "%" and a feature name, which the later stages look up by name. The name is
// held to the characters a reference is read with (letters, digits, "_", "." and "@"), so that
// nothing after it can be taken for SQL.
void check_view_name(std::string_view name, std::string_view feature, LocalFeatures& lf) {
  const std::vector<char32_t> cps = value::decode_utf8(name);
  const bool ok = !cps.empty() && std::all_of(cps.begin(), cps.end(), [](char32_t c) {
    return value::py_isalnum(c) || c == U'_' || c == U'.' || c == U'@';
  });
  if (!ok)
    throw UserException(
        "EXTERNAL-TABLE-INVALID-VIEW-NAME",
        "EXTERNAL_COLUMNS() view source must name one view when defining " +
            feature_label(feature, &lf) + ".",
        locations(datamodel::param_name_to_location(feature, "source_content", lf)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Select items and ON conditions

std::vector<std::string>
_build_select_items_with_aliases(const std::vector<std::string>& source_columns,
                                 const std::vector<std::string>& aliases,
                                 const std::optional<std::vector<TypePtr>>& column_types,
                                 const std::optional<std::vector<std::string>>& bound_columns,
                                 std::optional<LanguageEnum> language) {
  std::set<std::string> bound;
  if (bound_columns)
    bound.insert(bound_columns->begin(), bound_columns->end());
  std::vector<TypePtr> types =
      column_types ? *column_types : std::vector<TypePtr>(source_columns.size());
  const std::size_t n = std::min({source_columns.size(), aliases.size(), types.size()});
  std::vector<std::string> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& col = source_columns[i];
    const std::string& alias = aliases[i];
    // Names are written as identifiers of the dialect: a plain name stays as it is, any other is
    // quoted, so that a column name never reads as SQL. The source's column is read under the
    // name the request wrote; the alias keeps the form the row's field takes.
    const std::string source = quelm_name_as_named(col);
    const std::string col_sql = identifier(source, language);
    const std::string alias_sql = identifier(alias, language);
    if (language && types[i] && bound.contains(col))
      items.push_back(
          TEMPLATE_CAST_ITEM().render({{"col", Value(col_sql)},
                                       {"col_type", Value(types[i]->serialize(*language))},
                                       {"alias", Value(alias_sql)}}));
    else if (col == alias && source == col)
      items.push_back(col_sql);
    else
      items.push_back(render_pair("{{ col }} AS {{ alias }}", "col", Value(col_sql), "alias",
                                  Value(alias_sql)));
  }
  return items;
}

namespace {

// Positions of `needle` in `item` outside quoted identifiers ("..." and `...`), so that a column
// name written as a quoted identifier never counts as part of the item's own syntax.
std::vector<std::size_t> find_outside_quotes(std::string_view item, std::string_view needle) {
  std::vector<std::size_t> out;
  char quote = 0;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (quote) {
      if (c == quote) {
        if (i + 1 < item.size() && item[i + 1] == quote)
          ++i;
        else
          quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '`') {
      quote = c;
      continue;
    }
    if (item.substr(i, needle.size()) == needle)
      out.push_back(i);
  }
  return out;
}

} // namespace

std::vector<std::string>
_apply_aliases_to_select_items(const std::vector<std::string>& base_select_items,
                               const std::vector<std::string>& aliases,
                               const std::vector<TypePtr>& column_types, LanguageEnum language) {
  std::vector<std::string> converted;
  converted.reserve(aliases.size());
  for (const auto& a : aliases)
    converted.push_back(quelm_identifier_to_flexible_sql(a, language));
  const std::size_t n = std::min({base_select_items.size(), converted.size(), column_types.size()});
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& item = base_select_items[i];
    const std::string& alias = converted[i];
    if (item == alias) {
      out.push_back(item);
      continue;
    }
    const std::vector<std::size_t> as_positions = find_outside_quotes(item, " AS ");
    if (item.starts_with("CAST(") && find_outside_quotes(item, "JSON_PARSE").empty() &&
        find_outside_quotes(item, "(").size() == 1) {
      const std::size_t open = item.find('(') + 1;
      std::size_t as = std::string::npos;
      for (std::size_t p : as_positions)
        if (p >= open) {
          as = p;
          break;
        }
      const std::string col =
          item.substr(open, as == std::string::npos ? std::string::npos : as - open);
      if (language == LanguageEnum::TRINO)
        out.push_back(_trino_inline_cast_item(col, column_types[i], alias));
      else
        out.push_back(
            TEMPLATE_CAST_ITEM().render({{"col", Value(col)},
                                         {"col_type", Value(column_types[i]->serialize(language))},
                                         {"alias", Value(alias)}}));
      continue;
    }
    if (!as_positions.empty()) {
      out.push_back(item.substr(0, as_positions.back()) + " AS " + alias);
      continue;
    }
    out.push_back(
        render_pair("{{ item }} AS {{ alias }}", "item", Value(item), "alias", Value(alias)));
  }
  return out;
}

std::string _render_literal_on_condition(std::string_view bound_col, const Value& literal_value,
                                         const TypePtr& col_type,
                                         std::optional<LanguageEnum> language) {
  Value value = literal_value;
  if (col_type && col_type->is_date() && (value.is_str() || value.is_date() || value.is_datetime()))
    value = Value(date_literal_payload_for_quelm(value));
  if (!value.is_str()) {
    std::string text = value.is_bool() ? (value.as_bool() ? "true" : "false") : value.str();
    return render_pair("SELF.{{ col }}={{ value }}", "col", Value(bound_col), "value", Value(text));
  }
  std::string text = value.as_str();
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
      s.replace(pos, from.size(), to);
    return s;
  };
  if (language == LanguageEnum::BIGQUERY) {
    text = replace_all(text, "\\", "\\\\");
    text = replace_all(text, "'", "\\'");
  } else {
    if (language == LanguageEnum::SNOWFLAKE)
      text = replace_all(text, "\\", "\\\\");
    text = replace_all(text, "'", "''");
  }
  if (language == LanguageEnum::TRINO && col_type) {
    if (col_type->is_date())
      return render_pair("SELF.{{ col }}=DATE '{{ value }}'", "col", Value(bound_col), "value",
                         Value(text));
    if (col_type->is_timestamp())
      return render_pair("SELF.{{ col }}=TIMESTAMP '{{ value }}'", "col", Value(bound_col), "value",
                         Value(text));
  }
  return render_pair("SELF.{{ col }}='{{ value }}'", "col", Value(bound_col), "value", Value(text));
}

std::vector<std::string> _build_on_conditions(const std::vector<std::string>& bound_columns,
                                              const std::vector<ExprPtr>& bound_feature_exprs,
                                              std::string_view feature_name,
                                              LocalFeatures& local_features,
                                              const ColumnTypesByName& column_types_by_bound_col,
                                              std::optional<LanguageEnum> language) {
  std::unordered_map<std::string, TypePtr> types; // a repeated name keeps its last type
  for (const auto& [name, t] : column_types_by_bound_col)
    types[name] = t;
  auto type_of = [&](const std::string& col) -> TypePtr {
    auto it = types.find(col);
    return it == types.end() ? nullptr : it->second;
  };
  // A text literal keeps its quotes doubled, as the query language writes it; the condition
  // compares the text it holds, each quote once, which the rendering escapes again.
  auto held_value = [](const ExprPtr& literal) {
    Value v = literal->get_value();
    if (!v.is_str())
      return v;
    std::string text = v.as_str();
    for (std::size_t pos = 0; (pos = text.find("''", pos)) != std::string::npos; ++pos)
      text.erase(pos, 1);
    return Value(std::move(text));
  };
  std::vector<std::string> out;
  const std::size_t n = std::min(bound_columns.size(), bound_feature_exprs.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& col = bound_columns[i];
    const ExprPtr& expr = bound_feature_exprs[i];
    const TypePtr col_type = type_of(col);
    if (expr && expr->is_literal()) {
      out.push_back(_render_literal_on_condition(col, held_value(expr), col_type, language));
      continue;
    }
    if (expr && expr->is_identifier()) {
      const std::string name = expr->get_value_str();
      if (local_features.contains(name)) {
        const FeaturePtr f = local_features.get(name);
        const ExprPtr held = f ? f->param("value") : nullptr;
        // A folded EVAL_CONST is a constant of the request even where it is also selected, and
        // so computed in a layer of its own after the source that reads it.
        if (f && f->function == "VALUE" && held && held->is_literal() &&
            (feature_is_foldable_closed(name, local_features) ||
             local_features.is_folded_constant(name))) {
          out.push_back(_render_literal_on_condition(col, held_value(held), col_type, language));
          continue;
        }
      }
      out.push_back(render_pair("SELF.{{ col }}=%{{ feat_name }}", "col", Value(col), "feat_name",
                                Value(name)));
      continue;
    }
    throw UserException(
        "EXTERNAL-TABLE-UNSUPPORTED-BOUND-EXPRESSION",
        "BIND TO only accepts literals or feature identifiers that resolve to single values; "
        "column " +
            value::py_str_repr(col) + " uses a complex expression when defining " +
            feature_label(feature_name, &local_features) + ".",
        locations(datamodel::feature_name_to_location(feature_name, local_features)));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Inline sources

namespace {

std::vector<std::u32string> split_lines(const std::u32string& s) {
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == U'\n') {
      lines.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return lines;
}

// The longest run of blanks and tabs that every line with other characters starts with, removed;
// lines of blanks and tabs only become empty.
std::string dedent(std::string_view text) {
  const auto cps = value::decode_utf8(text);
  std::vector<std::u32string> lines = split_lines(std::u32string(cps.begin(), cps.end()));
  std::optional<std::u32string> common;
  for (auto& line : lines) {
    const std::size_t lead = line.find_first_not_of(U" \t");
    if (lead == std::u32string::npos) {
      line.clear();
      continue;
    }
    const std::u32string prefix = line.substr(0, lead);
    if (!common) {
      common = prefix;
      continue;
    }
    std::size_t k = 0;
    while (k < common->size() && k < prefix.size() && (*common)[k] == prefix[k])
      ++k;
    common->resize(k);
  }
  std::u32string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      out += U'\n';
    const std::size_t cut = (common && !lines[i].empty()) ? common->size() : 0;
    out += lines[i].substr(cut);
  }
  return value::encode_utf8(out);
}

using DsvFault = InlineDsvFault;

// Records of delimited text: quoted fields with doubled quotes, no escape character.
std::vector<std::vector<std::string>> read_delimited(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  enum class State { RECORD_START, FIELD_START, UNQUOTED, QUOTED, AFTER_QUOTE, AFTER_CR };
  State state = State::RECORD_START;
  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    records.push_back(std::move(record));
    record.clear();
    state = State::RECORD_START;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
    case State::AFTER_CR:
      if (c == '\r')
        break;
      if (c == '\n') {
        end_record();
        break;
      }
      throw DsvFault{"new-line character seen in unquoted field"};
    case State::RECORD_START:
      if (c == '\n') {
        end_record();
        break;
      }
      if (c == '\r') {
        state = State::AFTER_CR;
        break;
      }
      [[fallthrough]];
    case State::FIELD_START:
      if (c == '"') {
        state = State::QUOTED;
        break;
      }
      state = State::UNQUOTED;
      [[fallthrough]];
    case State::UNQUOTED:
    case State::AFTER_QUOTE:
      if (c == delimiter) {
        end_field();
        state = State::FIELD_START;
      } else if (c == '\n') {
        end_field();
        end_record();
      } else if (c == '\r') {
        end_field();
        state = State::AFTER_CR;
      } else {
        field += c;
        state = State::UNQUOTED;
      }
      break;
    case State::QUOTED:
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          state = State::AFTER_QUOTE;
        }
      } else {
        field += c;
      }
      break;
    }
  }
  if (state == State::AFTER_CR)
    records.push_back(std::move(record));
  else if (state != State::RECORD_START) {
    end_field();
    records.push_back(std::move(record));
  }
  return records;
}

std::string kind_name(const Value& v) {
  if (v.is_list())
    return "list";
  if (v.is_dict())
    return "dict";
  if (v.is_str())
    return "str";
  if (v.is_bool())
    return "bool";
  if (v.is_int())
    return "int";
  if (v.is_float())
    return "float";
  if (v.is_none())
    return "NoneType";
  return std::string(v.type_name());
}

// Whether a text of the value (itself, an element, a field or a member name) holds U+0000: no
// SQL text literal carries that character, and a back end reading one ends the literal there.
bool holds_nul(const Value& v) {
  if (v.is_str())
    return v.as_str().find('\0') != std::string::npos;
  if (v.is_list() || v.is_tuple()) {
    for (const Value& item : v.items())
      if (holds_nul(item))
        return true;
    return false;
  }
  if (v.is_dict()) {
    const auto entries = v.as_dict().entries();
    for (const auto& [key, item] : entries)
      if (holds_nul(key) || holds_nul(item))
        return true;
  }
  return false;
}

FromAndItems finish(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<std::string>& source_columns,
                    const std::vector<TypePtr>& column_types, LanguageEnum language) {
  if (language != LanguageEnum::BIGQUERY)
    return _inline_values_clause_and_select_items(rows, source_columns, column_types, language);
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  // The array's rows must share one STRUCT type, and a bare NULL is an INT64 there: beside a row
  // holding a text in that field the array has no type. A NULL is written as the type its
  // column's other cells have, a text for a column of texts cast later.
  std::vector<std::string> typed_nulls(n);
  for (std::size_t i = 0; i < n; ++i) {
    bool texts = false;
    for (const auto& r : rows)
      if (i < r.size() && r[i] != "NULL") {
        texts = r[i].starts_with('\'');
        break;
      }
    typed_nulls[i] = "CAST(NULL AS " +
                     (texts ? std::string("STRING") : column_types[i]->serialize(language)) + ")";
  }
  Value::List row_values;
  for (const auto& r : rows) {
    std::vector<std::string> cells = r;
    for (std::size_t i = 0; i < cells.size() && i < n; ++i)
      if (cells[i] == "NULL")
        cells[i] = typed_nulls[i];
    row_values.push_back(texts_value(cells));
  }
  Value::List columns;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < n; ++i) {
    // Field names are written as identifiers, like every other column name of the sub-query.
    const std::string name = quelm_identifier_to_flexible_sql(source_columns[i], language);
    columns.push_back(Value::tuple({Value(name), Value(column_types[i]->serialize(language))}));
    items.push_back(name);
  }
  std::string from = TEMPLATE_BIGQUERY_UNNEST().render(
      {{"rows", Value::list(std::move(row_values))}, {"columns", Value::list(std::move(columns))}});
  return {std::move(from), std::move(items)};
}

} // namespace

namespace {

// A cell the dialect cannot write stands at the inline data, as the data's other refusals do.
template <typename Fail, typename Write> std::string located(const Fail& fail, const Write& write) {
  try {
    return write();
  } catch (const UserException& e) {
    if (e.location && !e.location->empty())
      throw;
    throw fail(e.code.c_str(), e.message);
  }
}

} // namespace

// A declared column arrives as the parse keeps a quoted name, its quotes doubled: the header
// field it reads holds them once.
std::optional<std::size_t> InlineDsvCells::position(std::string_view column) const {
  const std::string wanted = _inline_name_key(quelm_name_as_named(column));
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < header.size(); ++i)
    if (_inline_name_key(header[i]) == wanted)
      found = i;
  return found;
}

std::optional<Value> _inline_json_member(const Value& object, std::string_view column) {
  const std::string wanted = _inline_name_key(quelm_name_as_named(column));
  std::optional<Value> found;
  // The entries are a copy: the member is kept by value, not by a pointer into them.
  for (const auto entries = object.as_dict().entries(); const auto& [name, member] : entries)
    if (name.is_str() && _inline_name_key(name.as_str()) == wanted)
      found = member;
  return found;
}

std::string _inline_dsv_text(std::string_view content) {
  return value::str_strip(dedent(content));
}

InlineDsvCells _read_inline_dsv(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> records = read_delimited(text, delimiter);
  InlineDsvCells cells;
  if (records.empty())
    return cells;
  cells.header = std::move(records.front());
  for (std::size_t r = 1; r < records.size(); ++r) {
    for (auto& field : records[r])
      field = value::str_strip(field);
    cells.rows.push_back(std::move(records[r]));
  }
  return cells;
}

namespace {

std::optional<Value> written_value_fitting(const Value& v, const TypePtr& type,
                                           LanguageEnum language);

// An empty field is the text '' in a text column; in a column of any other type no value is
// written there, so it reads as NULL: an empty text cast to a number, a date or an array is
// refused by the database when the query runs.
// A number written with digits (not "inf" or "nan") whose magnitude no double holds.
bool finite_number_out_of_range(const std::string& field) {
  std::size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
    ++i;
  if (i < field.size() && (field[i] == '+' || field[i] == '-'))
    ++i;
  if (i == field.size() || !(std::isdigit(static_cast<unsigned char>(field[i])) || field[i] == '.'))
    return false;
  char* end = nullptr;
  const double d = std::strtod(field.c_str(), &end);
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
    ++end;
  return *end == '\0' && std::isinf(d);
}

Value dsv_cell(const std::string& field, const TypePtr& column_type) {
  if (value::str_strip(field).empty() && column_type && !column_type->is_varchar())
    return Value();
  return Value(field);
}

} // namespace

FromAndItems _parse_dsv_to_source(std::string_view dsv_content,
                                  const std::vector<std::string>& source_columns,
                                  const std::vector<TypePtr>& column_types,
                                  std::string_view feature_name,
                                  const std::vector<Location>& location, LanguageEnum language,
                                  std::string_view format_name, LocalFeatures* local_features) {
  const char delimiter = format_name == "TSV" ? '\t' : ',';
  const std::string text = _inline_dsv_text(dsv_content);
  const std::string end = _message_end(feature_name, local_features);
  const std::string fmt_name(format_name);
  auto fail = [&](const char* code, const std::string& message) {
    return UserException(code, message + end, locations(location));
  };
  if (text.empty())
    throw fail("EXTERNAL-COLUMNS-INLINE-EMPTY",
               "EXTERNAL_COLUMNS() inline " + fmt_name +
                   " payload must not be empty after dedenting and trimming");
  InlineDsvCells cells;
  try {
    cells = _read_inline_dsv(text, delimiter);
  } catch (const DsvFault& f) {
    throw fail("EXTERNAL-COLUMNS-INLINE-PARSE-ERROR",
               fmt_name + " parsing failed for EXTERNAL_COLUMNS() inline data; parser reported: " +
                   f.description);
  }
  if (cells.rows.empty())
    throw fail("EXTERNAL-COLUMNS-INLINE-NO-DATA",
               "EXTERNAL_COLUMNS() inline " + fmt_name +
                   " must include at least one data row after the header line");
  const std::vector<std::string>& header = cells.header;
  std::vector<std::string> missing;
  for (const auto& col : source_columns)
    if (!cells.position(col))
      missing.push_back(col);
  if (!missing.empty())
    throw fail("EXTERNAL-COLUMNS-INLINE-MISSING-COLUMNS",
               _TMPL_DSV_MISSING_COLUMNS().render({{"format_name", Value(fmt_name)},
                                                   {"missing", texts_value(missing)},
                                                   {"header", texts_value(header)}}));
  for (std::size_t r = 0; r < cells.rows.size(); ++r)
    if (cells.rows[r].size() != header.size())
      throw fail("EXTERNAL-COLUMNS-INLINE-COLUMN-MISMATCH",
                 "Each " + fmt_name + " data row must have the same column count as the header (" +
                     std::to_string(header.size()) + "); row " + std::to_string(r + 1) + " has " +
                     std::to_string(cells.rows[r].size()));
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  std::vector<std::size_t> positions;
  for (std::size_t c = 0; c < n; ++c)
    positions.push_back(*cells.position(source_columns[c]));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(cells.rows.size());
  for (const auto& record : cells.rows) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < n; ++c) {
      const std::string& field = record[positions[c]];
      if (field.find('\0') != std::string::npos)
        throw fail("EXTERNAL-COLUMNS-INLINE-NUL-CHARACTER",
                   "EXTERNAL_COLUMNS() inline " + fmt_name + " value of column " +
                       value::py_str_repr(header[positions[c]]) +
                       " holds the character U+0000, which no SQL text can hold");
      // A number written past the largest double would reach the database as an infinity the
      // text never wrote (the JSON form refuses it as out of range); "inf" itself stays one.
      if (column_types[c]->is_xxxfloat() && finite_number_out_of_range(field))
        throw fail("EXTERNAL-COLUMNS-INLINE-VALUE-NOT-OF-TYPE",
                   "EXTERNAL_COLUMNS() inline " + fmt_name + " value " + value::py_str_repr(field) +
                       " of column " + value::py_str_repr(header[positions[c]]) + " is no " +
                       column_types[c]->serialize(LanguageEnum::QUELM) + ": Number out of range");
      const std::optional<Value> fitting =
          written_value_fitting(dsv_cell(field, column_types[c]), column_types[c], language);
      if (!fitting)
        throw fail("EXTERNAL-COLUMNS-INLINE-VALUE-NOT-OF-TYPE",
                   "EXTERNAL_COLUMNS() inline " + fmt_name + " value " + value::py_str_repr(field) +
                       " of column " + value::py_str_repr(header[positions[c]]) + " is no " +
                       column_types[c]->serialize(LanguageEnum::QUELM) +
                       (language == LanguageEnum::BIGQUERY ? " for SQL dialect BIGQUERY" : ""));
      row.push_back(located(
          fail, [&] { return _inline_source_value_to_sql(*fitting, language, column_types[c]); }));
    }
    rows.push_back(std::move(row));
  }
  return finish(rows, source_columns, column_types, language);
}

namespace {

// The range of an integer column; none for one whose range the check leaves to the database.
std::optional<std::pair<std::int64_t, std::int64_t>> integer_range(const TypePtr& type) {
  const std::string name = type->serialize(LanguageEnum::QUELM);
  if (name == "TINYINT")
    return std::pair<std::int64_t, std::int64_t>{-128, 127};
  if (name == "SMALLINT")
    return std::pair<std::int64_t, std::int64_t>{-32768, 32767};
  if (name == "INT" || name == "INTEGER")
    return std::pair<std::int64_t, std::int64_t>{-2147483648LL, 2147483647LL};
  if (name == "BIGINT")
    return std::pair<std::int64_t, std::int64_t>{std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max()};
  return std::nullopt;
}

// Scanned by hand rather than by a regular expression, whose matching recurses once a character
// and would overflow the stack on a long text from the request.
std::size_t digits_at(std::string_view text, std::size_t i, bool hex = false) {
  const std::size_t start = i;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) ||
                             (hex && std::isxdigit(static_cast<unsigned char>(text[i])))))
    ++i;
  return i - start;
}

std::string_view unblanked(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view unsigned_part(std::string_view text) {
  text = unblanked(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    text.remove_prefix(1);
  return text;
}

bool whole_number_text(std::string_view text) {
  text = unsigned_part(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return digits_at(text, 2, true) == text.size() - 2;
  return !text.empty() && digits_at(text, 0) == text.size();
}

bool number_text(std::string_view text) {
  text = unsigned_part(text);
  const std::string lower = value::str_lower(text);
  if (lower == "inf" || lower == "infinity" || lower == "nan")
    return true;
  std::size_t i = digits_at(text, 0);
  const std::size_t whole = i;
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    fraction = digits_at(text, i + 1);
    i += 1 + fraction;
  }
  if (whole == 0 && fraction == 0)
    return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    const std::size_t exponent = digits_at(text, i);
    if (exponent == 0)
      return false;
    i += exponent;
  }
  return i == text.size();
}

// The texts each database casts to a boolean, in any case and without blanks around them.
bool boolean_text(std::string_view text, LanguageEnum language) {
  const std::string lower = value::str_lower(text);
  if (lower == "true" || lower == "false")
    return true;
  if (language == LanguageEnum::BIGQUERY)
    return false;
  if (lower == "t" || lower == "f" || lower == "1" || lower == "0")
    return true;
  if (language == LanguageEnum::TRINO)
    return false;
  return lower == "yes" || lower == "no" || lower == "y" || lower == "n";
}

// A number text as a DECIMAL(width, scale) writes it: plain digits with the column's fraction
// digits, rounded half away from zero as every back end rounds a cast; none for no number or one
// with more whole digits than the column holds. Written so, an exponent (which Trino does not
// read) and a rounding the back ends might take apart never reach the database.
std::optional<std::string> decimal_text(std::string_view text, std::int64_t width,
                                        std::int64_t scale) {
  text = unblanked(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t i = digits_at(text, 0);
  std::string digits(text.substr(0, i));
  std::int64_t point = static_cast<std::int64_t>(i);
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = digits_at(text, i + 1);
    digits += text.substr(i + 1, fraction);
    i += 1 + fraction;
  }
  if (digits.empty())
    return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool down = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      down = text[i++] == '-';
    const std::size_t n = digits_at(text, i);
    if (n == 0)
      return std::nullopt;
    // An exponent past the text's own length moves every digit out of any column or to zero.
    std::int64_t exponent = 0;
    for (std::size_t k = i; k < i + n; ++k)
      exponent = std::min<std::int64_t>(exponent * 10 + (text[k] - '0'), 1'000'000);
    point += down ? -exponent : exponent;
    i += n;
  }
  if (i != text.size())
    return std::nullopt;
  const std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, zeros);
  point -= static_cast<std::int64_t>(zeros);
  if (digits.empty() || point < -scale - 1) {
    point = 0;
    digits.clear();
  }
  if (point > width - scale + 1)
    return std::nullopt;
  // The digits from the first whole one to the column's last fraction one, and the next.
  std::string whole, fraction;
  for (std::int64_t k = std::min<std::int64_t>(point, 0); k < point + 0; ++k)
    whole += k < 0 || k >= static_cast<std::int64_t>(digits.size()) ? '0' : digits[k];
  for (std::int64_t k = point; k < point + scale + 1; ++k)
    fraction += k < 0 || k >= static_cast<std::int64_t>(digits.size()) ? '0' : digits[k];
  const bool up = fraction.back() >= '5';
  fraction.pop_back();
  std::string kept = whole + fraction;
  if (up) {
    std::size_t k = kept.size();
    while (k > 0 && kept[k - 1] == '9')
      kept[--k] = '0';
    if (k == 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[k - 1];
  }
  std::string integral = kept.substr(0, kept.size() - static_cast<std::size_t>(scale));
  while (!integral.empty() && integral.front() == '0')
    integral.erase(0, 1);
  if (static_cast<std::int64_t>(integral.size()) > width - scale)
    return std::nullopt;
  const std::string fractional = kept.substr(kept.size() - static_cast<std::size_t>(scale));
  const bool zero = integral.empty() && fractional.find_first_not_of('0') == std::string::npos;
  return std::string(negative && !zero ? "-" : "") + (integral.empty() ? "0" : integral) +
         (scale > 0 ? "." + fractional : "");
}

// A number of one or two digits and its end; none when there is none there.
std::optional<int> small_number_at(std::string_view text, std::size_t& i, std::size_t most) {
  const std::size_t n = std::min(digits_at(text, i), most + 1);
  if (n == 0 || n > most)
    return std::nullopt;
  const int out = std::stoi(std::string(text.substr(i, n)));
  i += n;
  return out;
}

// "YYYY-M-D" at the start of the text as a calendar day written YYYY-MM-DD, and its end; none for
// no such day (2024-02-30, month 13), which the back ends refuse or, once cut to its first ten
// characters on the serving runtime, read apart.
std::optional<std::string> calendar_day_at(std::string_view text, std::size_t& i) {
  if (digits_at(text, 0) != 4 || text.size() < 5 || text[4] != '-')
    return std::nullopt;
  const int year = std::stoi(std::string(text.substr(0, 4)));
  i = 5;
  const std::optional<int> month = small_number_at(text, i, 2);
  if (!month || i >= text.size() || text[i] != '-')
    return std::nullopt;
  ++i;
  const std::optional<int> day = small_number_at(text, i, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (!day || year < 1 || *month < 1 || *month > 12 || *day < 1)
    return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (*day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0))
    return std::nullopt;
  return fmt::format("{:04d}-{:02d}-{:02d}", year, *month, *day);
}

// "H:M[:S[.fraction]]" of a day at `i` written HH:MM:SS[.fraction], the form BigQuery asks for
// (it reads no time without its seconds); none for no such time (an hour past 23, a minute or
// second past 59) or more fraction digits than the microseconds every back end keeps.
std::optional<std::string> time_of_day_at(std::string_view text, std::size_t& i) {
  const std::optional<int> hour = small_number_at(text, i, 2);
  if (!hour || *hour > 23 || i >= text.size() || text[i] != ':')
    return std::nullopt;
  ++i;
  const std::optional<int> minute = small_number_at(text, i, 2);
  if (!minute || *minute > 59)
    return std::nullopt;
  int second = 0;
  std::string fraction;
  if (i < text.size() && text[i] == ':') {
    ++i;
    const std::optional<int> s = small_number_at(text, i, 2);
    if (!s || *s > 59)
      return std::nullopt;
    second = *s;
    if (i < text.size() && text[i] == '.') {
      const std::size_t n = digits_at(text, i + 1);
      if (n == 0 || n > 6)
        return std::nullopt;
      fraction = std::string(text.substr(i, n + 1));
      i += 1 + n;
    }
  }
  return fmt::format("{:02d}:{:02d}:{:02d}", *hour, *minute, second) + fraction;
}

// What follows a time of day as its zone: "Z", "UTC", an offset or a zone name, which the
// database reads; anything else is no part of a timestamp.
bool zone_text(std::string_view rest) {
  rest = unblanked(rest);
  if (rest.empty())
    return true;
  if (rest.front() == '+' || rest.front() == '-') {
    std::size_t i = 1;
    const std::size_t hours = digits_at(rest, i);
    if (hours == 0 || hours > 4)
      return false;
    i += hours;
    if (i < rest.size() && rest[i] == ':') {
      if (digits_at(rest, i + 1) != 2)
        return false;
      i += 3;
    }
    return i == rest.size();
  }
  return std::isalpha(static_cast<unsigned char>(rest.front())) &&
         std::all_of(rest.begin(), rest.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/' || c == '+' ||
                  c == '-';
         });
}

// A DATE text as every back end reads it alike; none for a text that is no calendar day.
std::optional<std::string> date_text(std::string_view text) {
  text = unblanked(text);
  std::size_t i = 0;
  std::optional<std::string> day = calendar_day_at(text, i);
  return day && i == text.size() ? day : std::nullopt;
}

// Whether a zone written after a time is UTC: "Z", "UTC" or an offset of zeros.
bool utc_zone_text(std::string_view rest) {
  rest = unblanked(rest);
  const std::string upper = value::str_upper(rest);
  if (rest.empty() || upper == "Z" || upper == "UTC")
    return true;
  return (rest.front() == '+' || rest.front() == '-') && rest.size() > 1 &&
         std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c == '0' || c == ':'; });
}

// A TIMESTAMP text with its day written YYYY-MM-DD, its time HH:MM:SS and its zone as it stands;
// none for a text whose day or time of day does not exist (2024-02-30, 24:00:01) or that is no
// timestamp. A column without a time zone takes none but UTC: DuckDB drops an offset that
// BigQuery applies, and refuses a zone name BigQuery reads. A column with one keeps a zone
// written, and takes UTC where none is: each database would read the time in its session's zone.
std::optional<std::string> timestamp_text(std::string_view text, bool with_time_zone) {
  text = unblanked(text);
  std::size_t i = 0;
  std::optional<std::string> day = calendar_day_at(text, i);
  if (!day)
    return std::nullopt;
  if (i == text.size())
    return with_time_zone ? zoned_timestamp_payload(*day) : *day;
  const char separator = text[i];
  if (separator != ' ' && separator != 'T')
    return std::nullopt;
  ++i;
  const std::optional<std::string> time = time_of_day_at(text, i);
  if (!time || !(with_time_zone ? zone_text(text.substr(i)) : utc_zone_text(text.substr(i))))
    return std::nullopt;
  // A blank between day and time, which Trino's cast reads where it reads no T.
  const std::string written = *day + ' ' + *time + std::string(text.substr(i));
  return with_time_zone ? zoned_timestamp_payload(written) : written;
}

// An INTERVAL text in the form the back end reads: DuckDB and the serving runtime read amounts in
// words but no ISO-8601 duration, BigQuery reads an ISO-8601 duration or its canonical
// "Y-M D H:M:S.F" but no words, and Trino's literal is written later from words or an ISO-8601
// duration. None for a
// text that is no interval, or one too long to be one (the day-and-time reading is a regular
// expression, whose matching recurses once a character).
std::optional<std::string> interval_text(std::string_view text, LanguageEnum language) {
  if (text.size() > 256)
    return std::nullopt;
  std::optional<IntervalPartsList> read = _parse_interval_parts_for_trino_tsv(text);
  const std::string_view held = unblanked(text);
  // A time of day alone ("02:00:00", "-36:30:00.5"), which DuckDB reads as hours, minutes and
  // seconds and Trino's literal is not written from.
  bool clock = false;
  if (!read) {
    std::size_t i = !held.empty() && held.front() == '-' ? 1 : 0;
    const std::size_t hours = digits_at(held, i);
    std::int64_t amounts[4] = {0, 0, 0, 0};
    bool ok = hours > 0 && hours <= 9;
    if (ok)
      amounts[0] = std::stoll(std::string(held.substr(i, hours)));
    i += hours;
    for (int k = 1; ok && k < 3; ++k) {
      ok = i < held.size() && held[i] == ':';
      const std::optional<int> n = ok ? small_number_at(held, ++i, 2) : std::nullopt;
      ok = n && *n <= 59;
      if (ok)
        amounts[k] = *n;
    }
    if (ok && i < held.size() && held[i] == '.') {
      const std::size_t n = digits_at(held, i + 1);
      ok = n > 0 && n <= 6;
      if (ok)
        amounts[3] = std::stoll((std::string(held.substr(i + 1, n)) + "00000").substr(0, 6));
      i += 1 + n;
    }
    if (!ok || i != held.size())
      return std::nullopt;
    const std::int64_t sign = held.front() == '-' ? -1 : 1;
    read = IntervalPartsList{
        0, 0, 0, sign * amounts[0], sign * amounts[1], sign * amounts[2], 0, sign * amounts[3], 0};
    clock = true;
  }
  IntervalPartsList parts = *read;
  parts.resize(9, 0);
  const bool iso = !held.empty() && (held.front() == 'P' || held.front() == 'p');
  using I = __int128;
  const I months = I{parts[0]} * 12 + parts[1];
  const I days = parts[2];
  const I micros = I{parts[3]} * 3'600'000'000 + I{parts[4]} * 60'000'000 +
                   I{parts[5]} * 1'000'000 + I{parts[6]} * 1'000 + parts[7] + parts[8] / 1'000;
  const auto as_text = [](I n) {
    const bool negative = n < 0;
    std::string out;
    do {
      const int digit = static_cast<int>(n % 10);
      out.insert(out.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
      n /= 10;
    } while (n != 0);
    return (negative ? "-" : "") + out;
  };
  const auto magnitude = [](I n) { return n < 0 ? -n : n; };
  if (language == LanguageEnum::BIGQUERY) {
    const I whole_seconds = magnitude(micros) / 1'000'000;
    const I fraction = magnitude(micros) % 1'000'000;
    return std::string(months < 0 ? "-" : "") + as_text(magnitude(months) / 12) + "-" +
           as_text(magnitude(months) % 12) + " " + as_text(days) + " " + (micros < 0 ? "-" : "") +
           as_text(whole_seconds / 3600) + ":" + as_text(whole_seconds / 60 % 60) + ":" +
           as_text(whole_seconds % 60) +
           (fraction ? fmt::format(".{:06d}", static_cast<int>(fraction)) : "");
  }
  if (!iso && !clock)
    return std::string(text);
  return as_text(months) + " months " + as_text(days) + " days " + as_text(micros) +
         " microseconds";
}

// A value written into a column it does not fit (a text that is no number in a number
// column, a fraction in an integer one, a number out of the column's range, a text no database
// reads as a boolean) fails only when the query runs, and on some back ends not at all (DuckDB
// rounds 1.5 into an integer column): it is refused at the source. A whole number written as
// 2.0 is the integer it is. A decimal, a day or a time is written in one form every back end
// reads alike, once it is known to fit; a DATE, TIMESTAMP or INTERVAL column takes a text alone.
// The other columns are left to the database's cast.
std::optional<Value> written_value_fitting(const Value& v, const TypePtr& type,
                                           LanguageEnum language) {
  // The text NULL is written as SQL's NULL, which every column holds.
  if (v.is_none() || !type ||
      (v.is_str() && value::str_upper(value::str_strip(v.as_str())) == "NULL"))
    return v;
  if (type->is_xxxint()) {
    const auto range = integer_range(type);
    if (v.is_bool())
      return std::nullopt;
    if (v.is_float()) {
      const double d = v.as_float();
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
      const Value whole(static_cast<std::int64_t>(d));
      return written_value_fitting(whole, type, language);
    }
    if (v.is_int()) {
      if (!range)
        return v;
      try {
        const std::int64_t n = v.as_int();
        return n >= range->first && n <= range->second ? std::optional(v) : std::nullopt;
      } catch (const value::OverflowError&) {
        return std::nullopt;
      }
    }
    if (v.is_str()) {
      if (!whole_number_text(v.as_str()))
        return std::nullopt;
      // A decimal text is checked against the column's range as the number it writes.
      std::string_view digits = unblanked(v.as_str());
      if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
      std::int64_t n = 0;
      if (!range || digits.find_first_of("xX") != std::string_view::npos)
        return v;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (error != std::errc() || end != digits.data() + digits.size() || n < range->first ||
          n > range->second)
        return std::nullopt;
      return v;
    }
    return v;
  }
  if (type->is_decimal()) {
    if (v.is_bool() || !(v.is_int() || v.is_float() || v.is_decimal() || v.is_str()))
      return v.is_bool() ? std::nullopt : std::optional(v);
    const auto& scalar = static_cast<const datamodel::ScalarType&>(*type);
    const auto [default_width, default_scale] = datamodel::get_decimal_default_width_and_scale();
    const std::optional<std::string> text =
        decimal_text(v.is_str() ? v.as_str() : v.str(), scalar.width.value_or(default_width),
                     scalar.scale.value_or(default_scale));
    return text ? std::optional(Value(*text)) : std::nullopt;
  }
  if (type->is_date() || type->is_timestamp()) {
    if (!v.is_str())
      return std::nullopt;
    const std::optional<std::string> text =
        type->is_date()
            ? date_text(v.as_str())
            : timestamp_text(
                  v.as_str(),
                  static_cast<const datamodel::ScalarType&>(*type).with_time_zone.value_or(false));
    return text ? std::optional(Value(*text)) : std::nullopt;
  }
  if (type->is_interval()) {
    if (!v.is_str())
      return std::nullopt;
    const std::optional<std::string> text = interval_text(v.as_str(), language);
    return text ? std::optional(Value(*text)) : std::nullopt;
  }
  if (type->is_xxxfloat()) {
    if (v.is_bool())
      return std::nullopt;
    if (v.is_str())
      return number_text(v.as_str()) ? std::optional(v) : std::nullopt;
    return v;
  }
  if (type->is_boolean()) {
    if (v.is_int() && !v.is_bool())
      return (v.as_int() == 0 || v.as_int() == 1) && language != LanguageEnum::BIGQUERY
                 ? std::optional(v)
                 : std::nullopt;
    if (v.is_float())
      return std::nullopt;
    if (v.is_str())
      return boolean_text(v.as_str(), language) ? std::optional(v) : std::nullopt;
  }
  return v;
}

} // namespace

std::optional<Value> _inline_key_value(const Value& cell, const TypePtr& type) {
  // A NULL is left as written: it matches no key, and no two spellings of it are merged.
  if (!type || cell.is_none() ||
      (cell.is_str() && (unblanked(cell.as_str()).empty() ||
                         value::str_upper(value::str_strip(cell.as_str())) == "NULL")))
    return std::nullopt;
  // A JSON number or boolean in a text column is written as its text: 1 and "1" are one key.
  if (type->is_varchar()) {
    if (cell.is_str() || !(cell.is_int() || cell.is_float() || cell.is_bool()))
      return std::nullopt;
    const std::string literal = _escape_sql_string(cell, LanguageEnum::DUCKDB);
    return Value(literal.substr(1, literal.size() - 2));
  }
  // true, "true", "t" and 1 are one key of a boolean column.
  if (type->is_boolean()) {
    const std::optional<Value> fitting = written_value_fitting(cell, type, LanguageEnum::DUCKDB);
    if (!fitting)
      return std::nullopt;
    if (fitting->is_bool())
      return fitting;
    if (fitting->is_int())
      return Value(fitting->as_int() != 0);
    if (!fitting->is_str())
      return std::nullopt;
    const std::string lower = value::str_lower(unblanked(fitting->as_str()));
    if (lower == "true" || lower == "t" || lower == "1" || lower == "yes" || lower == "y")
      return Value(true);
    if (lower == "false" || lower == "f" || lower == "0" || lower == "no" || lower == "n")
      return Value(false);
    return std::nullopt;
  }
  if (!type->is_xxxint() && !type->is_xxxfloat() && !type->is_decimal() && !type->is_date() &&
      !type->is_timestamp())
    return std::nullopt;
  const std::optional<Value> fitting = written_value_fitting(cell, type, LanguageEnum::DUCKDB);
  if (!fitting || !fitting->is_str())
    return fitting;
  std::string_view text = unblanked(fitting->as_str());
  if (type->is_xxxint()) {
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = unsigned_part(text);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits.remove_prefix(2);
      base = 16;
    }
    std::int64_t n = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    if (error != std::errc() || end != digits.data() + digits.size())
      return fitting;
    return Value(negative ? -n : n);
  }
  if (type->is_xxxfloat()) {
    const std::string owned(text);
    char* end = nullptr;
    const double d = std::strtod(owned.c_str(), &end);
    return end == owned.c_str() + owned.size() ? Value(d) : *fitting;
  }
  // A decimal, a day or a time is written in one form already.
  return fitting;
}

namespace {

// The offset of the first \\u escape inside a string of the JSON text that stands for half a
// surrogate pair without its other half, or npos. No text holds such a half: the decoder wrote
// U+FFFD in its place, a character the payload never held.
std::size_t lone_surrogate_escape(std::string_view text) {
  const auto unit = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
      return -1;
    long code = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0)
        return -1;
      code = code * 16 + digit;
    }
    return code;
  };
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      in_string = !in_string;
    } else if (in_string && text[i] == '\\') {
      const long code = unit(i);
      if (code >= 0xD800 && code <= 0xDBFF) {
        const long low = unit(i + 6);
        if (low < 0xDC00 || low > 0xDFFF)
          return i;
        i += 11;
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return i;
      } else {
        ++i;
      }
    }
  }
  return std::string_view::npos;
}

} // namespace

FromAndItems _parse_json_to_source(std::string_view json_content,
                                   const std::vector<std::string>& source_columns,
                                   const std::vector<TypePtr>& column_types,
                                   std::string_view feature_name,
                                   const std::vector<Location>& location, LanguageEnum language,
                                   LocalFeatures* local_features) {
  const std::string text = value::str_strip(json_content);
  const std::string end = _message_end(feature_name, local_features);
  auto fail = [&](const char* code, const std::string& message) {
    return UserException(code, message + end, locations(location));
  };
  if (text.empty())
    throw fail("EXTERNAL-COLUMNS-JSON-EMPTY",
               "EXTERNAL_COLUMNS() JSON literal must not be empty after trimming");
  Value decoded;
  try {
    decoded = value::json_loads_in_range(text);
  } catch (const value::ValueError& e) {
    throw fail("EXTERNAL-COLUMNS-JSON-PARSE-ERROR",
               std::string("EXTERNAL_COLUMNS() inline JSON is not valid JSON; decoder reported: ") +
                   e.what());
  }
  if (const std::size_t at = lone_surrogate_escape(text); at != std::string_view::npos)
    throw fail("EXTERNAL-COLUMNS-JSON-PARSE-ERROR",
               "EXTERNAL_COLUMNS() inline JSON is not valid JSON; decoder reported: the escape " +
                   text.substr(at, 6) + " is half a surrogate pair without its other half (char " +
                   std::to_string(value::codepoint_length(std::string_view(text).substr(0, at))) +
                   ")");
  if (!decoded.is_list())
    throw fail("EXTERNAL-COLUMNS-JSON-NOT-ARRAY",
               "EXTERNAL_COLUMNS() JSON literal must be an array of objects; got " +
                   kind_name(decoded));
  const Value::List& objects = decoded.items();
  if (objects.empty())
    throw fail("EXTERNAL-COLUMNS-JSON-EMPTY-ARRAY",
               "EXTERNAL_COLUMNS() JSON array must contain at least one object");
  // Lower-cased key -> the key as last written.
  std::unordered_map<std::string, std::string> lookup;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i].is_dict())
      throw fail("EXTERNAL-COLUMNS-JSON-NOT-OBJECT",
                 "Each element of the EXTERNAL_COLUMNS() JSON array must be an object; index " +
                     std::to_string(i) + " has type " + kind_name(objects[i]));
    for (const Value& k : objects[i].as_dict().keys())
      lookup[_inline_name_key(k.as_str())] = k.as_str();
  }
  auto key_of = [&](const std::string& col) -> std::optional<std::string> {
    auto it = lookup.find(_inline_name_key(quelm_name_as_named(col)));
    return it == lookup.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  std::vector<std::string> missing;
  for (const auto& col : source_columns)
    if (!key_of(col))
      missing.push_back(col);
  if (!missing.empty()) {
    std::set<std::string> keys;
    for (const auto& e : lookup)
      keys.insert(e.second);
    throw fail("EXTERNAL-COLUMNS-JSON-MISSING-KEYS",
               _TMPL_JSON_MISSING_KEYS().render(
                   {{"missing", texts_value(missing)},
                    {"keys", texts_value(std::vector<std::string>(keys.begin(), keys.end()))}}));
  }
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  // A number with a fraction read as a double loses the digits past its precision, which a
  // DECIMAL column holds: those columns read the payload's numbers as written.
  Value exact;
  for (std::size_t c = 0; c < n; ++c)
    if (column_types[c] && column_types[c]->is_decimal()) {
      exact = value::json_loads_exact(text);
      break;
    }
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < objects.size(); ++r) {
    const Value& obj = objects[r];
    std::vector<std::string> row;
    for (std::size_t c = 0; c < n; ++c) {
      const std::optional<Value> v = _inline_json_member(obj, source_columns[c]);
      std::optional<Value> as_written =
          exact.is_list() && column_types[c]->is_decimal()
              ? _inline_json_member(exact.items()[r], source_columns[c])
              : v;
      // An array or an object is no decimal: it goes to the database's cast as in any other
      // number column, written as read, since the exact reading's numbers have no JSON text.
      if (as_written && (as_written->is_list() || as_written->is_dict()))
        as_written = v;
      if (v && holds_nul(*v))
        throw fail("EXTERNAL-COLUMNS-JSON-NUL-CHARACTER",
                   "EXTERNAL_COLUMNS() JSON value of key '" +
                       key_of(source_columns[c]).value_or(source_columns[c]) +
                       "' holds the character U+0000 (\\u0000), which no SQL text can hold");
      // JSON writes a missing value as null: an empty text in a column that is not text is a
      // value of the wrong type, which the database would refuse only when the query runs.
      if (v && v->is_str() && value::str_strip(v->as_str()).empty() && column_types[c] &&
          !column_types[c]->is_varchar())
        throw fail("EXTERNAL-COLUMNS-JSON-VALUE-NOT-OF-TYPE",
                   "EXTERNAL_COLUMNS() JSON value \"" + v->as_str() + "\" of key '" +
                       key_of(source_columns[c]).value_or(source_columns[c]) + "' is no " +
                       column_types[c]->serialize(LanguageEnum::QUELM) +
                       "; write null for a missing value");
      const std::optional<Value> fitting =
          written_value_fitting(as_written ? *as_written : Value(), column_types[c], language);
      if (!fitting)
        throw fail("EXTERNAL-COLUMNS-JSON-VALUE-NOT-OF-TYPE",
                   "EXTERNAL_COLUMNS() JSON value " + value::json_dumps(*v) + " of key '" +
                       key_of(source_columns[c]).value_or(source_columns[c]) + "' is no " +
                       column_types[c]->serialize(LanguageEnum::QUELM) +
                       (language == LanguageEnum::BIGQUERY ? " for SQL dialect BIGQUERY" : ""));
      row.push_back(located(
          fail, [&] { return _inline_source_value_to_sql(*fitting, language, column_types[c]); }));
    }
    rows.push_back(std::move(row));
  }
  return finish(rows, source_columns, column_types, language);
}

// ---------------------------------------------------------------------------------------------
// The external table rewrite

namespace {

LanguageEnum language_of(const LocalFeatures& lf) {
  return lf.get_language().value_or(LanguageEnum::DUCKDB);
}

std::vector<std::string> texts_of(const std::vector<ExprPtr>& exprs) {
  std::vector<std::string> out;
  out.reserve(exprs.size());
  for (const auto& e : exprs)
    out.push_back(e->get_value_str());
  return out;
}

} // namespace

void rewrite_external_table(LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_full_closure_if_holding(
           datamodel::functions_among({"EXTERNAL_COLUMNS"}))) {
    if (!feature || feature->function != "EXTERNAL_COLUMNS" || local_features.is_off_closure(name))
      continue;
    rewrite_external_table_feature(name, feature, local_features);
  }
}

void rewrite_external_table_feature(const std::string& name, const datamodel::FeaturePtr& feature,
                                    LocalFeatures& local_features) {
  const LanguageEnum language = language_of(local_features);
  {
    auto param = [&](std::string_view p) {
      return registry::get_feature_param(name, p, local_features);
    };
    const ExprPtr source_columns_e = param("source_columns");
    const ExprPtr aliases_e = param("aliases");
    const ExprPtr types_e = param("types");
    const ExprPtr bound_columns_e = param("bound_columns");
    const ExprPtr bound_features_e = param("bound_features");
    const ExprPtr source_type_e = param("source_type");
    const ExprPtr source_content_e = param("source_content");

    const std::vector<std::string> source_columns =
        texts_of(inner(source_columns_e, local_features));
    std::vector<std::optional<std::string>> raw_aliases;
    for (const auto& a : inner(aliases_e, local_features))
      raw_aliases.push_back(a->is_empty() ? std::nullopt
                                          : std::optional<std::string>(a->get_value_str()));
    // A row field is named by its exact spelling: an alias is one already, a column name is
    // kept as the parse keeps a quoted name.
    std::vector<std::string> aliases;
    for (std::size_t i = 0; i < std::min(raw_aliases.size(), source_columns.size()); ++i)
      aliases.push_back(raw_aliases[i] ? *raw_aliases[i] : quelm_name_as_named(source_columns[i]));
    const std::vector<ExprPtr> type_exprs = inner(types_e, local_features);
    std::vector<TypePtr> types;
    for (const auto& t : type_exprs)
      types.push_back(t->get_value_type());
    const std::vector<std::string> bound_columns =
        bound_columns_e->is_empty() ? std::vector<std::string>{}
                                    : texts_of(inner(bound_columns_e, local_features));
    const std::vector<ExprPtr> bound_exprs = bound_features_e->is_empty()
                                                 ? std::vector<ExprPtr>{}
                                                 : inner(bound_features_e, local_features);
    const std::string source_type = source_type_e->get_value_str();
    const std::string source_content = source_content_e->get_value_str();

    if (aliases.size() != source_columns.size())
      throw ApplicationException("EXTERNAL-TABLE-INVALID-COLUMNS",
                                 "Source columns and aliases must have the same length. "
                                 "source_columns=" +
                                     printed_texts(source_columns) +
                                     " aliases=" + printed_texts(aliases));
    if (type_exprs.size() != source_columns.size())
      throw ApplicationException("EXTERNAL-TABLE-INVALID-COLUMNS",
                                 "Source columns and types must have the same length. "
                                 "source_columns=" +
                                     printed_texts(source_columns) +
                                     " type_exprs=" + printed_exprs(type_exprs));
    if (bound_columns.size() != bound_exprs.size())
      throw ApplicationException("EXTERNAL-TABLE-INVALID-COLUMNS",
                                 "Bound columns and bound features must have the same length. "
                                 "bound_columns=" +
                                     printed_texts(bound_columns) +
                                     " bound_feature_exprs=" + printed_exprs(bound_exprs));
    if (bound_columns.empty())
      throw UserException("EXTERNAL-TABLE-NO-BOUND-COLUMNS",
                          "EXTERNAL_COLUMNS() requires at least one BIND TO column when defining " +
                              feature_label(name, &local_features) + ".",
                          locations(datamodel::feature_name_to_location(name, local_features)));

    // A BIND TO column names its column by the alias where it has one: the ON condition compares
    // the sub-query's column of that name, which the column's declared type and cast are of.
    std::vector<std::string> bound_sources;
    for (const auto& bound : bound_columns) {
      std::string source = bound;
      for (std::size_t i = 0; i < aliases.size(); ++i)
        if (raw_aliases[i] &&
            value::str_lower(aliases[i]) == value::str_lower(quelm_name_as_named(bound))) {
          source = source_columns[i];
          break;
        }
      bound_sources.push_back(std::move(source));
    }

    const std::string select_prefix =
        language == LanguageEnum::BIGQUERY ? "SELECT AS STRUCT" : "SELECT";
    std::string function = "EXTERNAL_SQL";
    std::string sql;
    auto render_query = [&](const std::string& prefix, const std::vector<std::string>& items,
                            const std::string& from) {
      return TEMPLATE_SELECT_QUERY().render({{"select_prefix", Value(prefix)},
                                             {"select_items", texts_value(items)},
                                             {"from_clause", Value(from)}});
    };
    if (source_type == "TABLE" || source_type == "VIEW" || source_type == "SQL") {
      const auto items =
          _build_select_items_with_aliases(source_columns, aliases, types, bound_sources, language);
      std::string from;
      if (source_type == "TABLE") {
        from = table_reference(source_content, language, name, local_features);
      } else if (source_type == "VIEW") {
        check_view_name(source_content, name, local_features);
        from = "%" + source_content;
        function = "EXTERNAL_VIEW";
      } else {
        // The block's text is the SQL as written, its string literals with the quotes the SQL
        // reads: the library reads it as it stands, and the query it writes joins the rewrite's
        // own SQL, which the stages paste as it stands.
        const std::string query = parse_one_query(
            source_content, language, "EXTERNAL-TABLE-SQL-PARSE-ERROR",
            "EXTERNAL_COLUMNS() SQL source must be one parseable query when defining " +
                feature_label(name, &local_features) + ".",
            datamodel::param_name_to_location(name, "source_content", local_features));
        from = shared::TemplateCompiled("({{ content }}) AS _source")
                   .render({{"content", Value(query)}});
      }
      sql = render_query("SELECT", items, from);
    } else if (source_type == "CSV" || source_type == "TSV" || source_type == "JSON") {
      const auto location = datamodel::feature_name_to_location(name, local_features);
      FromAndItems parsed =
          source_type == "JSON"
              ? _parse_json_to_source(source_content, source_columns, types, name, location,
                                      language, &local_features)
              : _parse_dsv_to_source(source_content, source_columns, types, name, location,
                                     language, source_type, &local_features);
      const auto items = _apply_aliases_to_select_items(parsed.second, aliases, types, language);
      sql = render_query(select_prefix, items, parsed.first);
    } else {
      throw ApplicationException("EXTERNAL-TABLE-UNKNOWN-SOURCE",
                                 "Unknown source type: " + source_type);
    }

    ColumnTypesByName by_col;
    for (std::size_t i = 0; i < std::min(source_columns.size(), types.size()); ++i)
      by_col.emplace_back(source_columns[i], types[i]);
    for (std::size_t j = 0; j < bound_columns.size(); ++j)
      if (bound_sources[j] != bound_columns[j])
        for (std::size_t i = 0; i < std::min(source_columns.size(), types.size()); ++i)
          if (source_columns[i] == bound_sources[j])
            by_col.emplace_back(bound_columns[j], types[i]);
    const std::vector<std::string> conditions =
        _build_on_conditions(bound_columns, bound_exprs, name, local_features, by_col, language);
    std::string on_condition;
    if (!conditions.empty())
      on_condition = TEMPLATE_ON_CONDITION().render({{"conditions", texts_value(conditions)}});

    datamodel::RowFields fields;
    std::vector<RowField> row_fields;
    for (std::size_t i = 0; i < std::min(aliases.size(), type_exprs.size()); ++i)
      row_fields.emplace_back(aliases[i], type_exprs[i]->get_value_type());
    const TypePtr row_type = std::make_shared<RowType>(datamodel::RowFields(std::move(row_fields)));

    datamodel::Params params;
    params.set("query", Expression::LiteralVarchar(sql));
    params.set("on_condition", on_condition.empty() ? Expression::Empty()
                                                    : Expression::LiteralVarchar(on_condition));
    params.set("type", Expression::LiteralType(row_type));
    params.set("source_table", (source_type == "TABLE" || source_type == "VIEW")
                                   ? Expression::LiteralVarchar(source_content)
                                   : Expression::Empty());
    feature->function = function;
    feature->params = std::move(params);
    if (!feature->properties.is_dict())
      feature->properties = Value::dict();
    feature->properties.as_dict().set(Value("is_impure"), Value(true));
    // The query is the rewrite's own SQL: the external function rewrite wraps it as it stands.
    if (!feature->computed_properties.is_dict())
      feature->computed_properties = Value::dict();
    feature->computed_properties.as_dict().set(Value("sql_generated"), Value(true));
    local_features.set(name, feature);
  }
}

// ---------------------------------------------------------------------------------------------
// The bind columns rewrite

namespace {

// The SQL of a source as the user wrote it, quoted (SQL('SELECT ...'), the query it holds) or not,
// is read by the library and written again: what reaches either emitter is exactly one query of
// the dialect, never the text itself, which DuckDB could read as several statements (its comments
// nest, the query language's do not).
std::string rewritten_source_query(const std::string& name, const std::string& content,
                                   LanguageEnum language, std::string_view code,
                                   std::string_view function, LocalFeatures& local_features) {
  return parse_one_query(content, language, code,
                         std::string(function) +
                             "() SQL source must be one parseable query when defining " +
                             feature_label(name, &local_features) + ".",
                         datamodel::feature_name_to_location(name, local_features));
}

// The SQL source's text, whatever expression holds it (the template writes its text), is read and
// written again; what is not one query is refused.
void normalize_sql_source(const std::string& name, const FeaturePtr& feature,
                          const ExprPtr& content_e, LanguageEnum language,
                          LocalFeatures& local_features) {
  if (!content_e)
    return;
  const std::string query =
      rewritten_source_query(name, content_e->get_value_str(), language,
                             "BIND-COLUMNS-SQL-PARSE-ERROR", "BIND_COLUMNS", local_features);
  feature->params.set("source_content", Expression::LiteralVarchar(query));
  local_features.set(name, feature);
}

// Every query of a BIND_SQL_OR: the QUERY(...) blocks the user wrote and the keyset rewrite's
// queries alike, the latter taken from sources (an EXTERNAL_SQL text among them) that nothing
// else has read yet. A query that is not SQL text is refused like one that does not parse.
void normalize_sql_or_queries(const std::string& name, const FeaturePtr& feature,
                              LanguageEnum language, LocalFeatures& local_features) {
  const ExprPtr queries = feature->param("queries");
  if (!queries)
    return;
  std::vector<ExprPtr> rewritten;
  for (const ExprPtr& query : inner(queries, local_features)) {
    Value sql(rewritten_source_query(name, query ? query->get_value_str() : std::string(), language,
                                     "BIND-SQL-OR-SQL-PARSE-ERROR", "BIND_SQL_OR", local_features));
    rewritten.push_back(query && query->is_literal()
                            ? Expression::Literal(std::move(sql), query->get_type())
                            : Expression::Literal(std::move(sql), shared::DataTypeEnum::QUERY));
  }
  feature->params.set("queries", std::make_shared<datamodel::ArrayExpr>(std::move(rewritten)));
  local_features.set(name, feature);
}

// A column bound to a feature that computes its own value would either replace that value
// unseen or leave the column without a type to read it as: the feature must be an INPUT, as for
// every other binding.
void refuse_bound_feature_not_input(const std::string& name, const ExprPtr& features_e,
                                    LocalFeatures& local_features) {
  for (const auto& e : inner(features_e, local_features)) {
    const std::string bound = e->get_value_feature_name().value_or(e->get_value_str());
    if (!local_features.contains(bound))
      continue;
    const FeaturePtr f = local_features.get(bound);
    const std::string function = f && f->function ? *f->function : std::string();
    if (!f || function.empty() || function == "INPUT" || function.starts_with("BIND_"))
      continue;
    std::string type_text = f->feature_type && !f->feature_type->is_unknown()
                                ? f->feature_type->serialize(shared::LanguageEnum::QUELM)
                                : "UNKNOWN";
    if (type_text == "UNKNOWN")
      type_text = "<TYPE OF YOUR INPUT>";
    throw UserException(
        "BOUND-FEATURE-NOT-INPUT",
        "Feature '" + bound +
            "' is bound but not defined as INPUT. When binding an intermediary feature, you must "
            "explicitly define it as an INPUT. Add this definition: " +
            bound + " := INPUT(" + type_text + ")",
        locations(datamodel::feature_name_to_location(name, local_features)));
  }
}

} // namespace

void rewrite_bind_columns(LocalFeatures& local_features) {
  const LanguageEnum language = language_of(local_features);
  for (const auto& [name, feature] : local_features.iter_full_closure_if_holding(
           datamodel::functions_among({"BIND_SQL_OR", "BIND_COLUMNS"}))) {
    if (feature && feature->function == "BIND_SQL_OR") {
      normalize_sql_or_queries(name, feature, language, local_features);
      continue;
    }
    if (!feature || feature->function != "BIND_COLUMNS")
      continue;
    auto param = [&, &name = name](std::string_view p) {
      return registry::get_feature_param(name, p, local_features);
    };
    const ExprPtr columns_e = param("columns");
    const ExprPtr source_type_e = param("source_type");
    const ExprPtr source_content_e = param("source_content");
    const ExprPtr features_e = param("features");
    refuse_bound_feature_not_input(name, features_e, local_features);
    const std::string source_type = source_type_e->get_value_str();
    if (source_type == "SQL") {
      normalize_sql_source(name, feature, source_content_e, language, local_features);
      continue;
    }
    if (source_type != "CSV" && source_type != "TSV" && source_type != "JSON")
      continue;
    const std::vector<std::string> columns = texts_of(inner(columns_e, local_features));
    const std::string content = source_content_e->get_value_str();
    std::vector<std::string> bound_names;
    for (const auto& e : inner(features_e, local_features))
      bound_names.push_back(e->get_value_feature_name().value_or(e->get_value_str()));
    std::vector<TypePtr> types;
    for (const auto& bound : bound_names) {
      const FeaturePtr f = local_features.get(bound);
      if (f && f->function == "INPUT" && f->params.contains("type"))
        types.push_back(f->param("type")->get_value_type());
      else
        types.push_back(registry::get_feature_type(bound, local_features));
    }
    const auto location = datamodel::feature_name_to_location(name, local_features);
    const std::string select_prefix =
        language == LanguageEnum::BIGQUERY ? "SELECT AS STRUCT" : "SELECT";
    FromAndItems parsed = source_type == "JSON"
                              ? _parse_json_to_source(content, columns, types, name, location,
                                                      language, &local_features)
                              : _parse_dsv_to_source(content, columns, types, name, location,
                                                     language, source_type, &local_features);
    const auto items = _apply_aliases_to_select_items(parsed.second, bound_names, types, language);
    const std::string sql = TEMPLATE_SELECT_QUERY().render({{"select_prefix", Value(select_prefix)},
                                                            {"select_items", texts_value(items)},
                                                            {"from_clause", Value(parsed.first)}});
    const ExprPtr nested = feature->param("nested");
    datamodel::Params params;
    params.set("query", Expression::Literal(Value(sql), shared::DataTypeEnum::QUERY));
    params.set("features", features_e);
    params.set("nested",
               nested ? nested : Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
    feature->function = "BIND_SQL";
    feature->params = std::move(params);
    local_features.set(name, feature);
  }
}

void install_external_table_rewrites() {
  datamodel::register_local_features_operation(
      "rewrite_external_table",
      [](LocalFeatures& lf, const value::CallArgs&) -> Value {
        rewrite_external_table(lf);
        return {};
      },
      datamodel::OperationEdits::IN_PLACE, datamodel::functions_among({"EXTERNAL_COLUMNS"}));
  datamodel::register_local_features_operation(
      "rewrite_bind_columns",
      [](LocalFeatures& lf, const value::CallArgs&) -> Value {
        rewrite_bind_columns(lf);
        return {};
      },
      datamodel::OperationEdits::IN_PLACE,
      datamodel::functions_among({"BIND_SQL_OR", "BIND_COLUMNS"}));
}

namespace {
// The catalogue finds the rewrites as soon as they are linked in.
[[maybe_unused]] const bool external_table_rewrites_installed =
    (install_external_table_rewrites(), true);
} // namespace

} // namespace tarnvale::translator
