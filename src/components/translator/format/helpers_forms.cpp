// Keyword forms of expressions: CASE and parentheses, comparison chains, NULL and EMPTY, the row,
// array and backtick constructors, EXTRACT, and the short keyword calls (INPUT, EVAL_CONST,
// POSITION, the literal injection, constant definitions).
#include "components/translator/format/helpers.h"
#include "components/translator/format/helpers_detail.h"
#include "components/translator/format/jterm_format_detail.h"
#include "components/translator/grammar_functions.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace tarnvale::translator::format {

using namespace helpers_detail;
using value::Value;

namespace {

// --- CASE and parentheses ---------------------------------------------------------------------

// Line comments on lines of their own, each after a line break.
std::vector<DocPtr> own_lines(const std::vector<std::string>& comments) {
  std::vector<DocPtr> out;
  for (const std::string& c : comments) {
    out.push_back(hardline());
    out.push_back(comment_lines(c));
  }
  return out;
}

// CASE [base], the WHEN clauses, the optional ELSE and END: never flat. The clauses are formatted
// first, then the base, then the ELSE value. The parse lists the comments after the n-th
// condition under "__when_" n, written after the condition again, and those after the n-th result
// under "__variadic_" n, written at the end of the n-th clause: the first on the clause's line,
// each further one on a line of its own before the next clause or ELSE (two line comments on one
// line would read back as one). The comments on lines of their own before a clause or the ELSE
// value are read as the leading comments of its operands ("__leading_" key) and are written there
// again.
DocPtr case_body(const FormatterArgs& a, const ExprPtr& base, const std::vector<ExprPtr>& when,
                 const std::vector<ExprPtr>& then) {
  if (when.size() != then.size())
    throw shared::ApplicationException("FORMAT-CASE-CLAUSES-UNEVEN",
                                       "a CASE has " + std::to_string(when.size()) +
                                           " conditions but " + std::to_string(then.size()) +
                                           " results");
  std::vector<DocPtr> clauses;
  for (std::size_t i = 0; i < when.size(); ++i) {
    const std::string key = "__variadic_" + std::to_string(i);
    const CommentedOperand condition = commented_operand(a, "__when_" + std::to_string(i), when[i]);
    CommentedOperand result = commented_operand(a, key, then[i]);
    std::vector<std::string> further;
    // Before END a comment on a line of its own would read back as another item's: there the
    // comments stay on the clause's line.
    const bool followed = i + 1 < when.size() || ne(a, par(a, "else"));
    if (followed && result.comments.size() > 1) {
      further.assign(result.comments.begin() + 1, result.comments.end());
      result.comments.resize(1);
    }
    for (DocPtr& d : own_lines(listed_operand_comments(a, "__leading_" + key)))
      clauses.push_back(std::move(d));
    clauses.push_back(hardline());
    clauses.push_back(
        pieces_layout({{text("WHEN ")}, piece(condition), {text(" THEN ")}, piece(result)}));
    for (DocPtr& d : own_lines(further))
      clauses.push_back(std::move(d));
  }
  std::vector<DocPtr> parts = {text(base ? "CASE " : "CASE")};
  if (base)
    parts.push_back(pieces_layout({piece(commented_operand(a, "when_base", base))}));
  parts.push_back(indent(concat(clauses)));
  if (const ExprPtr otherwise = par(a, "else"); ne(a, otherwise)) {
    std::vector<DocPtr> tail = own_lines(listed_operand_comments(a, "__leading_else"));
    tail.push_back(hardline());
    tail.push_back(
        pieces_layout({{text("ELSE ")}, piece(commented_operand(a, "else", otherwise))}));
    parts.push_back(indent(concat(tail)));
  }
  parts.push_back(hardline());
  parts.push_back(text("END"));
  return group(concat(parts));
}

DocPtr case_when(const FormatterArgs& a) {
  const std::vector<ExprPtr> when = inner(a, par(a, "when"));
  const std::vector<ExprPtr> then = inner(a, par(a, "then"));
  return case_body(a, nullptr, when, then);
}

DocPtr case_when_value(const FormatterArgs& a) {
  const std::vector<ExprPtr> values = inner(a, par(a, "values_to_match"));
  const std::vector<ExprPtr> then = inner(a, par(a, "then"));
  return case_body(a, par(a, "when_base"), values, then);
}

DocPtr parenthesized(const FormatterArgs& a) {
  const CommentedOperand inside = commented_operand(a, "expr", par(a, "expr"), CTX_ROOT);
  // The comments written after the opening parenthesis stay there: before it they would read
  // back as the enclosing code's. Block ones keep the parentheses on one line; when the closing
  // one goes on a line of its own, each stands on a line of its own.
  const std::vector<std::string> leading = listed_operand_comments(a, "__leading_expr");
  const bool broken =
      !inside.comments.empty() || std::any_of(leading.begin(), leading.end(),
                                              [](const auto& c) { return c.starts_with("--"); });
  if (!broken)
    return group(concat({text("(" + (leading.empty() ? "" : comment_text(leading).substr(1) + " ")),
                         inside.doc, text(")")}));
  // The closing parenthesis cannot follow a line comment on its line.
  std::vector<DocPtr> body;
  for (const std::string& c : leading)
    body.insert(body.end(), {hardline(), comment_lines(c)});
  body.insert(body.end(), {hardline(), inside.doc});
  if (!inside.comments.empty())
    body.push_back(comments_doc(inside.comments));
  return group(concat({text("("), indent(concat(body)), hardline(), text(")")}));
}

// --- Comparison chains, NULL and EMPTY --------------------------------------------------------

DocPtr compare_chain(const FormatterArgs& a) {
  const ExprContext operand_ctx{Prec::PREDICATE, Side::LEFT};
  const CommentedOperand left = commented_operand(a, "left", par(a, "left"), operand_ctx);
  std::vector<DocPtr> parts = {left.doc};
  std::vector<Piece> pieces = {piece(left)};
  const std::vector<ExprPtr> operators = inner(a, par(a, "operators"));
  const std::vector<ExprPtr> rights = inner(a, par(a, "rights"));
  const std::vector<ExprPtr> digits = inner(a, par(a, "digits"));
  for (std::size_t i = 0; i < operators.size() && i < rights.size(); ++i) {
    const std::string name = operators[i]->get_value_str();
    std::string symbol = name;
    for (const auto& [function, sym] : _COMPARE_CHAIN_OP_SYMBOLS())
      if (function == name)
        symbol = sym;
    parts.push_back(line());
    std::vector<DocPtr> op;
    if (i < digits.size() && ne(a, digits[i])) {
      op = {text(symbol + "."), rec(a, digits[i], CTX_ROOT), text(" ")};
    } else {
      op = {text(symbol + " ")};
    }
    const CommentedOperand right =
        commented_operand(a, "__variadic_" + std::to_string(i), rights[i], operand_ctx);
    parts.insert(parts.end(), op.begin(), op.end());
    parts.push_back(right.doc);
    pieces.push_back({text(" ")});
    pieces.push_back({concat(op)});
    pieces.push_back(piece(right));
  }
  if (any_comment(pieces))
    return group(pieces_layout(pieces));
  return group(concat(parts));
}

DocPtr null_value(const FormatterArgs& a) {
  if (const ExprPtr type = par(a, "type"); ne(a, type))
    return group(concat({text("NULL("), _render_bare_type(type, a.recurse), text(")")}));
  return text("NULL");
}

// --- Constructors -----------------------------------------------------------------------------

std::string constructor_detail(const Value& details, std::string_view key,
                               std::string_view fallback) {
  if (const Value* v = detail::detail_entry(details, key); v && !v->is_none())
    return v->str();
  return std::string(fallback);
}

// The items one a line when one of them carries a line comment, which then follows the item's
// comma.
DocPtr constructor_layout(const std::string& keyword, bool round,
                          const std::vector<CommentedOperand>& items) {
  return commented_list_layout(keyword + (round ? "(" : "["), items, round ? ")" : "]", true);
}

DocPtr row_constructor(const FormatterArgs& a) {
  const Value details = details_of(a);
  const std::vector<ExprPtr> exprs = inner(a, par(a, "expressions"));
  const ExprPtr fields_param = par(a, "fields");
  const std::vector<ExprPtr> fields = ne(a, fields_param) && fields_param->is_array()
                                          ? inner(a, fields_param)
                                          : std::vector<ExprPtr>{};
  std::vector<CommentedOperand> items;
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    CommentedOperand item = commented_operand(a, "__variadic_" + std::to_string(i), exprs[i]);
    item.leading = listed_operand_comments(a, "__leading___variadic_" + std::to_string(i));
    if (i < fields.size() && !fields[i]->is_empty()) {
      const Value name = fields[i]->get_value();
      if (!name.is_none() && !name.str().empty()) {
        // The value's comments stand before the field's name, where the parse found them.
        item.doc =
            concat({with_comments(item), text(" AS " + quelm_field_name_text(lower(name.str())))});
        item.comments.clear();
      }
    }
    items.push_back(std::move(item));
  }
  return constructor_layout(
      constructor_detail(details, "constructor_keyword", "ROW"),
      constructor_detail(details, "constructor_brackets", "PARENS") == "PARENS", items);
}

DocPtr array_constructor(const FormatterArgs& a) {
  const Value details = details_of(a);
  const std::vector<ExprPtr> exprs = inner(a, par(a, "expressions"));
  std::vector<CommentedOperand> items;
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    items.push_back(commented_operand(a, "__variadic_" + std::to_string(i), exprs[i]));
    items.back().leading = listed_operand_comments(a, "__leading___variadic_" + std::to_string(i));
  }
  return constructor_layout(
      constructor_detail(details, "constructor_keyword", "ARRAY"),
      constructor_detail(details, "constructor_brackets", "BRACKETS") != "BRACKETS", items);
}

DocPtr backtick_constructor(const FormatterArgs& a) {
  const std::string written = par(a, "value")->get_value_str();
  std::string out = "`";
  for (std::size_t i = 0; i < written.size(); ++i) {
    out.push_back(written[i]);
    if (written[i] == '\'' && i + 1 < written.size() && written[i + 1] == '\'')
      ++i;
  }
  return text(out + "`");
}

// --- EXTRACT ----------------------------------------------------------------------------------

// A field's line comment is written after the field (and its new name, where the comment may
// also have stood): the items then stand one a line, each comma on the line after the comment.
DocPtr extract(const FormatterArgs& a) {
  const ExprPtr fields = par(a, "fields");
  const ExprPtr as_fields = par(a, "as_fields");
  const bool aliased = ne(a, as_fields);
  std::vector<CommentedOperand> items;
  const auto item = [&](const ExprPtr& name, const ExprPtr& alias, std::vector<std::string> keys) {
    CommentedOperand out{_render_extract_item(name, alias, a.recurse), {}};
    for (const std::string& key : keys)
      for (std::string& c : listed_operand_comments(a, key))
        if (std::find(out.comments.begin(), out.comments.end(), c) == out.comments.end())
          out.comments.push_back(std::move(c));
    return out;
  };
  if (fields->is_array()) {
    const std::vector<ExprPtr> names = inner(a, fields);
    const std::vector<ExprPtr> aliases =
        aliased ? inner(a, as_fields) : std::vector<ExprPtr>(names.size(), nullptr);
    for (std::size_t i = 0; i < names.size() && i < aliases.size(); ++i)
      items.push_back(item(names[i], aliases[i], {"__variadic_" + std::to_string(i)}));
  } else {
    items.push_back(item(fields, aliased ? as_fields : nullptr, {"fields", "as_fields"}));
  }
  const DocPtr base = subscript_head(a, "base", fields->is_array() ? "__variadic_0" : "fields");
  if (any_comment(items))
    return concat({base, commented_join(items, true), text("]")});
  std::vector<DocPtr> docs;
  for (const CommentedOperand& i : items)
    docs.push_back(i.doc);
  if (docs.size() == 1 && !aliased)
    return concat({base, docs.front(), text("]")});
  return group(concat(
      {base, indent(concat({softline(), join_with_comma_line(docs)})), softline(), text("]")}));
}

std::string strip_chars(std::string s, std::string_view chars) {
  const std::size_t begin = s.find_first_not_of(chars);
  if (begin == std::string::npos)
    return "";
  const std::size_t end = s.find_last_not_of(chars);
  return s.substr(begin, end - begin + 1);
}

DocPtr extract_from_date(const FormatterArgs& a) {
  const Value details = details_of(a);
  std::string unit;
  if (const Value* written = detail::detail_entry(details, "extract_date_unit_text");
      written && written->truthy())
    unit = strip(written->str());
  if (unit.empty()) {
    if (const ExprPtr u = par(a, "unit"); ne(a, u)) {
      const std::string s = u->get_value_str();
      if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'')
        unit = s.substr(1, s.size() - 2);
      else if (const Value v = u->get_value(); !v.is_none())
        unit = strip_chars(strip(v.str()), "'\"");
    }
  }
  if (unit.empty())
    unit = "YEAR";
  const CommentedOperand timestamp = commented_operand(a, "timestamp", par(a, "timestamp"));
  if (any_comment(std::vector<CommentedOperand>{timestamp}))
    return group(
        pieces_layout({{text("EXTRACT(" + unit + " FROM ")}, piece(timestamp), {text(")")}}));
  return group(concat({text("EXTRACT("), text(unit), text(" FROM "), timestamp.doc, text(")")}));
}

// --- Keyword calls and constants --------------------------------------------------------------

DocPtr input(const FormatterArgs& a) {
  return group(concat({text("INPUT("), _render_bare_type(par(a, "type"), a.recurse), text(")")}));
}

// A query parameter reads back only in its numbered form: "$" and its position.
DocPtr input_parameter(const FormatterArgs& a) {
  return text("$" + par(a, "position")->get_value().str());
}

// The name of a constant defined in the catalogue, as its definition prints it, by the name read
// upper-cased and without its quotes (how a formula finds it).
std::map<std::string, std::string> constant_spellings(const FormatterArgs& a) {
  std::map<std::string, std::string> out;
  LocalFeatures* lf = a.catalogue();
  if (!lf)
    return out;
  const bool lowercase = _lowercase_identifiers_from_recurse(a.recurse);
  for (const auto& [id, feature] : lf->iter_all()) {
    if (!feature || feature->query_clause != shared::QueryClauseEnum::CONST)
      continue;
    const ExprPtr* name = nullptr;
    if (feature->function == "CONST_DEFINITION") {
      name = feature->params.find("name");
    } else if (feature->function == POTENTIAL_MACRO_OR_UDF) {
      const ExprPtr* called = feature->params.find("function");
      if (called && *called && (*called)->get_value_str() == "CONST_DEFINITION")
        name = feature->params.find("position_0");
    }
    if (!name || !*name)
      continue;
    const std::string written = (*name)->get_value().str();
    out.emplace(value::str_upper(written),
                quelm_field_name_text(lowercase ? value::str_lower(written) : written));
  }
  return out;
}

// The source text of a formula with each name of a constant, bare or quoted, written as the
// constant's definition prints it: the parse keeps the formula's names upper-cased, and the
// definition and its uses would otherwise print in two spellings. Quoted texts, fields after a
// ".", called functions and other names are left as they are.
std::string respell_constants(std::string_view formula,
                              const std::map<std::string, std::string>& spellings) {
  std::string out;
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t i = 0;
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '\'' || c == '`') {
      std::size_t j = i + 1;
      while (j < formula.size() && formula[j] != c)
        ++j;
      out.append(formula.substr(i, std::min(j + 1, formula.size()) - i));
      i = j + 1;
      continue;
    }
    std::size_t end = i;
    std::string bare;
    if (c == '"') {
      end = i + 1;
      while (end < formula.size() &&
             !(formula[end] == '"' && (end + 1 >= formula.size() || formula[end + 1] != '"')))
        end += formula[end] == '"' ? 2 : 1;
      if (end >= formula.size()) {
        out.append(formula.substr(i));
        break;
      }
      for (std::size_t k = i + 1; k < end; ++k) {
        bare.push_back(formula[k]);
        if (formula[k] == '"')
          ++k;
      }
      ++end;
    } else if (name_char(c) && !std::isdigit(static_cast<unsigned char>(c)) &&
               (i == 0 || !name_char(formula[i - 1]))) {
      while (end < formula.size() && name_char(formula[end]))
        ++end;
      bare = std::string(formula.substr(i, end - i));
    } else {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t before = out.find_last_not_of(" \t\n\r");
    const std::size_t after = formula.find_first_not_of(" \t\n\r", end);
    const bool other = (before != std::string::npos && out[before] == '.') ||
                       (after != std::string_view::npos && formula[after] == '(');
    const auto it = other ? spellings.end() : spellings.find(value::str_upper(bare));
    out.append(it != spellings.end() ? it->second : std::string(formula.substr(i, end - i)));
    i = end;
  }
  return out;
}

DocPtr eval_const(const FormatterArgs& a) {
  const ExprPtr formula = par(a, "formula");
  // A literal formula is its source text: written bare, never lowered, its constants named as
  // they are defined.
  DocPtr written;
  if (ne(a, formula) && formula->is_literal()) {
    const std::map<std::string, std::string> spellings = constant_spellings(a);
    written = spellings.empty() ? _render_bare_value(formula)
                                : text(respell_constants(formula->get_value().str(), spellings));
  } else {
    written = rec(a, formula);
  }
  return keyword_call(
      "EVAL_CONST", concat({written, text(" AS "), _render_bare_type(par(a, "type"), a.recurse)}));
}

DocPtr position(const FormatterArgs& a) {
  const CommentedOperand search = commented_operand(a, "search", par(a, "search"));
  const CommentedOperand in = commented_operand(a, "expr", par(a, "expr"));
  return keyword_call("POSITION", pieces_layout({piece(search), {text(" IN ")}, piece(in)}));
}

DocPtr at_literal(const FormatterArgs& a) {
  const CommentedOperand expr = commented_operand(a, "expr", par(a, "expr"));
  if (any_comment({expr}))
    return commented_list_layout("@eval_as_literal(", {expr}, ")", true);
  return group(concat({text("@eval_as_literal("), expr.doc, text(")")}));
}

DocPtr const_definition(const FormatterArgs& a) {
  // A constant's name is an identifier like any other: written in the case the references to it
  // are written in, and quoted where it would not read back bare (a keyword, a "/"). It is one
  // name, never a path: one holding a "." is quoted whole, as the grammar reads no dotted name
  // there.
  const std::string written = par(a, "name")->get_value().str();
  const DocPtr name = text(quelm_field_name_text(
      _lowercase_identifiers_from_recurse(a.recurse) ? value::str_lower(written) : written));
  return group(
      concat({name, text(" := "), with_comments(commented_operand(a, "value", par(a, "value")))}));
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& _COMPARE_CHAIN_OP_SYMBOLS() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"LESS_THAN", "<"},    {"LESS_THAN_OR_EQUALS", "<="},
      {"GREATER_THAN", ">"}, {"GREATER_THAN_OR_EQUALS", ">="},
      {"EQUALS", "="},       {"NOT_EQUALS", "!="}};
  return table;
}

DocPtr _render_extract_item(const ExprPtr& field, const ExprPtr& as_field, const Value& recurse) {
  const DocPtr name = _render_bare_value(field, recurse);
  if (!as_field || !as_field->is_not_empty())
    return name;
  return concat({name, text(" AS "), _render_bare_value(as_field, recurse)});
}

TV_READY_FORMATTER(format_case_when, true, case_when)
TV_READY_FORMATTER(format_case_when_value, true, case_when_value)
TV_READY_FORMATTER(format_parenthesized, true, parenthesized)
TV_READY_FORMATTER(format_compare_chain, true, compare_chain)
TV_READY_FORMATTER(format_null, false, null_value)
TV_READY_FORMATTER(format_empty, false, [](const FormatterArgs&) { return text("EMPTY"); })
TV_READY_FORMATTER(format_row_constructor, true, row_constructor)
TV_READY_FORMATTER(format_array_constructor, true, array_constructor)
TV_READY_FORMATTER(format_backtick_constructor, false, backtick_constructor)
TV_READY_FORMATTER(format_extract, true, extract)
TV_READY_FORMATTER(format_extract_from_date, true, extract_from_date)
TV_READY_FORMATTER(format_input, false, input)
TV_READY_FORMATTER(format_input_parameter, false, input_parameter)
TV_READY_FORMATTER(format_eval_const, false, eval_const)
TV_READY_FORMATTER(format_position, true, position)
TV_READY_FORMATTER(format_at_literal, true, at_literal)
TV_READY_FORMATTER(format_const_definition, true, const_definition)

} // namespace tarnvale::translator::format
