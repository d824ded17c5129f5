// The BIND functions of a FOR clause: BIND_VALUE, BIND_VALUES, BIND_COLUMNS, BIND_SQL, BIND_SQL_OR
// and BIND_KEYSET. The features being bound are never part of the call's text.
#include "components/translator/format/helpers.h"
#include "components/translator/format/helpers_detail.h"

namespace tarnvale::translator::format {

using namespace helpers_detail;
using value::Value;

namespace {

DocPtr bind_value(const FormatterArgs& a) {
  return group(concat({text("BIND_VALUE("), rec_commented(a, "value"), text(")")}));
}

DocPtr bind_values(const FormatterArgs& a) {
  return keyword_call("BIND_VALUES", rec(a, par(a, "array")));
}

DocPtr bind_columns(const FormatterArgs& a) {
  const ExprPtr listed = par(a, "columns");
  const std::vector<DocPtr> columns = bare_all(a, elements_or_self(a, listed));
  // A column's line comment follows the column; the comma then starts the next line.
  std::vector<CommentedOperand> items;
  for (std::size_t i = 0; i < columns.size(); ++i)
    items.push_back({columns[i], listed_operand_comments(a, _param_is_array(listed)
                                                                ? "__variadic_" + std::to_string(i)
                                                                : std::string("columns"))});
  const ExprPtr source_type = par(a, "source_type");
  const ExprPtr source_content = par(a, "source_content");
  const DocPtr footer = _render_source_footer(source_type, source_content, a.recurse);
  return group(concat({text("BIND_COLUMNS("),
                       indent(concat({hardline(), commented_join(items, true), footer})),
                       hardline(), text(")")}));
}

DocPtr bind_sql(const FormatterArgs& a) {
  // The query text stands as stored, on one stretch.
  return concat({text("BIND_SQL("), _render_bare_value(par(a, "query"), a.recurse), text(")")});
}

// The table clause of one alternative: names split at commas, blanks and empty pieces dropped.
DocPtr tables_clause(const ExprPtr& entry, bool lowercase) {
  const std::string written = strip(value_text(entry));
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= written.size()) {
    const std::size_t comma = written.find(',', start);
    const std::size_t stop = comma == std::string::npos ? written.size() : comma;
    std::string name = strip(std::string_view(written).substr(start, stop - start));
    if (!name.empty())
      names.push_back(lowercase ? lower(name) : name);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  if (names.empty())
    return EMPTY;
  if (names.size() == 1)
    return text(" FOR TABLE " + names.front());
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i)
    joined += (i ? ", " : "") + names[i];
  return text(" FOR TABLES (" + joined + ")");
}

DocPtr bind_sql_or(const FormatterArgs& a) {
  const std::vector<ExprPtr> queries = elements_or_self(a, par(a, "queries"));
  const ExprPtr tables = par(a, "tables_per_query");
  const std::vector<ExprPtr> table_entries =
      ne(a, tables) && _param_is_array(tables) ? inner(a, tables) : std::vector<ExprPtr>{};
  const bool lowercase = _lowercase_identifiers_from_recurse(a.recurse);

  std::vector<DocPtr> alternatives;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    DocPtr alt = concat({text("QUERY ("), _render_bare_value(queries[i], a.recurse), text(")")});
    if (i < table_entries.size() && !table_entries[i]->is_empty())
      alt = concat({alt, tables_clause(table_entries[i], lowercase)});
    alternatives.push_back(alt);
  }
  DocPtr keyset = EMPTY;
  if (const ExprPtr name = par(a, "keyset_name"); ne(a, name))
    // The parameter holds the name itself, its quotes already read: quotes and blanks at its
    // ends belong to the name.
    if (const std::string n = value_text(name); !n.empty()) {
      // A quote inside the name is doubled, so that the literal reads back as this name.
      std::string quoted;
      for (char c : n)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
      keyset = text(", FOR KEYSET '" + quoted + "'");
    }
  return group(concat({text("BIND_SQL_OR("),
                       indent(concat({hardline(), join_with_comma_line(alternatives), keyset})),
                       hardline(), text(")")}));
}

DocPtr bind_keyset(const FormatterArgs& a) {
  std::vector<DocPtr> parts = {text("@BIND_KEYSET("), rec(a, par(a, "keyset_or_source"))};
  if (const ExprPtr params = par(a, "params"); ne(a, params)) {
    parts.push_back(text(", "));
    parts.push_back(rec(a, params));
  }
  parts.push_back(text(")"));
  return group(concat(parts));
}

} // namespace

TV_READY_FORMATTER(format_bind_value, true, bind_value)
TV_READY_FORMATTER(format_bind_values, false, bind_values)
TV_READY_FORMATTER(format_bind_columns, true, bind_columns)
TV_READY_FORMATTER(format_bind_sql, false, bind_sql)
TV_READY_FORMATTER(format_bind_sql_or, false, bind_sql_or)
TV_READY_FORMATTER(format_bind_keyset, false, bind_keyset)

} // namespace tarnvale::translator::format
