// Parameterised features and definitions: VARIANT, MACRO, calls of macros and user-defined
// functions, UDF definitions, prepared statements and the index functions.
#include <algorithm>
#include <map>

#include "components/translator/format/helpers.h"
#include "components/translator/format/helpers_detail.h"

namespace tarnvale::translator::format {

using namespace helpers_detail;
using value::Value;

namespace {

// One feature or an array of features, each formatted.
std::vector<DocPtr> feature_items(const FormatterArgs& a, const ExprPtr& param) {
  return rec_all(a, param->is_array() ? inner(a, param) : std::vector<ExprPtr>{param});
}

// The names of a MACRO's USING list or a VARIANT's REPLACING list, each with the comments written
// beside it after it, in block form: the names are joined on one line, where a line comment would
// swallow what follows it (one holding "*/" ends its line instead).
std::vector<DocPtr> listed_names(const FormatterArgs& a, const ExprPtr& param) {
  std::vector<DocPtr> names = feature_items(a, param);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::vector<std::string> comments =
        listed_operand_comments(a, "__listed_" + std::to_string(i));
    if (comments.empty())
      continue;
    std::vector<DocPtr> parts = {names[i]};
    for (const std::string& c : comments) {
      const bool keeps_line = c.starts_with("--") && c.find("*/") != std::string::npos;
      parts.push_back(text(" " + (keeps_line ? c : _to_block_comment(c))));
      if (keeps_line)
        parts.push_back(hardline());
    }
    names[i] = concat(parts);
  }
  return names;
}

// The base of a VARIANT or a MACRO after the comments written after the opening parenthesis,
// where they stay (before the call they would read back as the enclosing code's).
DocPtr definition_base(const FormatterArgs& a) {
  std::vector<DocPtr> parts;
  for (const std::string& c : listed_operand_comments(a, "__leading_base"))
    parts.insert(parts.end(), {comment_lines(c), c.starts_with("--") ? hardline() : text(" ")});
  parts.push_back(with_comments(commented_operand(a, "base", par(a, "base"))));
  return concat(parts);
}

// A VARIANT's replacements, each between the comments written before it (after the WITH or the
// comma) and those written after it, in block form: the list is joined on one line.
std::vector<DocPtr> commented_replacements(const FormatterArgs& a) {
  const ExprPtr param = par(a, "replacement");
  const std::vector<ExprPtr> values =
      param->is_array() ? inner(a, param) : std::vector<ExprPtr>{param};
  const auto block = [](const std::string& c) {
    const bool keeps_line = c.starts_with("--") && c.find("*/") != std::string::npos;
    return keeps_line ? concat({text(c), hardline()}) : text(_to_block_comment(c));
  };
  std::vector<DocPtr> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string key = param->is_array() ? "__variadic_" + std::to_string(i) : "replacement";
    std::vector<DocPtr> parts;
    for (const std::string& c : listed_operand_comments(a, "__leading_" + key))
      parts.insert(parts.end(), {block(c), text(" ")});
    const CommentedOperand value = commented_operand(a, key, values[i]);
    parts.push_back(value.doc);
    for (const std::string& c : value.comments)
      parts.insert(parts.end(), {text(" "), block(c)});
    out.push_back(concat(parts));
  }
  return out;
}

DocPtr variant(const FormatterArgs& a) {
  const DocPtr base = with_comments(commented_operand(a, "base", par(a, "base")));
  // The lists are joined by fixed text: no break falls between two replaced features.
  const DocPtr origins = intersperse(text(", "), listed_names(a, par(a, "origin")));
  const DocPtr replacements = intersperse(text(", "), commented_replacements(a));
  // The comments after the opening parenthesis stay before the base, the call's first code.
  return opened_keyword_call(
      a, "VARIANT", "base",
      concat({base, text(" REPLACING "), origins, text(" WITH "), replacements}));
}

DocPtr macro(const FormatterArgs& a) {
  const std::vector<DocPtr> inputs = listed_names(a, par(a, "inputs"));
  const DocPtr base = definition_base(a);
  // After a line comment that opens it, the body stands one level in, as VARIANT's does.
  const std::vector<std::string> leading = listed_operand_comments(a, "__leading_base");
  if (std::any_of(leading.begin(), leading.end(),
                  [](const auto& c) { return c.starts_with("--"); }))
    return opened_keyword_call(a, "MACRO", "base",
                               concat({with_comments(commented_operand(a, "base", par(a, "base"))),
                                       text(" USING "), join_with_comma_line(inputs)}));
  return concat({text("MACRO("), base, text(" USING "), join_with_comma_line(inputs), text(")")});
}

// The positional arguments of a call are stored as "position_0", "position_1", ...: every one the
// call has is printed, however many there are. The parse fills the positions a call form leaves
// open with empty expressions; those print nothing, the others keep their order.
DocPtr potential_macro(const FormatterArgs& a) {
  const std::optional<FeatureName> called = par(a, "function")->get_value_identifier();
  if (!called)
    throw value::TypeError("the called name of a macro or UDF call must be an identifier");
  const DocPtr name = text("\"" + *called + "\"");
  std::vector<CommentedOperand> operands;
  for (std::size_t i = 0;; ++i) {
    const std::string key = "position_" + std::to_string(i);
    ExprPtr arg;
    try {
      arg = par(a, key);
    } catch (const std::exception&) {
      break; // the first position the call does not have ends the list
    }
    if (!arg || !ne(a, arg))
      continue;
    operands.push_back(commented_operand(a, key, arg));
    // An argument is written after the comments before it; a chained call's receiver starts the
    // item, where they are the item's.
    if (!is_chained(a) || operands.size() > 1)
      operands.back().leading = listed_operand_comments(a, "__leading_" + key);
  }
  // An argument's line comment is written with the call, after the argument.
  if (any_comment(operands)) {
    if (is_chained(a) && !operands.empty()) {
      const CommentedOperand receiver = operands.front();
      const std::vector<CommentedOperand> rest(operands.begin() + 1, operands.end());
      std::vector<Piece> pieces = {piece(receiver), {text(chain_text(a, receiver.doc))}};
      pieces.push_back(
          {rest.empty() ? concat({name, text("()")}) : commented_list_layout("", rest, ")", true)});
      if (!rest.empty())
        pieces.back().doc = concat({name, text("("), pieces.back().doc});
      return group(pieces_layout(pieces));
    }
    return commented_list_layout("\"" + *called + "\"(", operands, ")", true);
  }
  std::vector<DocPtr> args;
  for (const CommentedOperand& o : operands)
    args.push_back(o.doc);
  if (is_chained(a)) {
    if (args.empty())
      return concat({name, text("()")});
    const DocPtr receiver = args.front();
    const std::vector<DocPtr> rest(args.begin() + 1, args.end());
    if (rest.empty())
      return group(concat({receiver, text(chain_text(a, receiver)), name, text("()")}));
    return group(
        concat({receiver, text(chain_text(a, receiver)), name, text("("),
                indent(concat({softline(), join_with_comma_line(rest)})), softline(), text(")")}));
  }
  if (args.empty())
    return concat({name, text("()")});
  return group(concat({name, text("("), indent(concat({softline(), join_with_comma_line(args)})),
                       softline(), text(")")}));
}

DocPtr udf(const FormatterArgs& a) {
  std::vector<std::string> names;
  for (const ExprPtr& e : inner(a, par(a, "param_names")))
    names.push_back(upper(value_text(e)));

  std::vector<DocPtr> signatures;
  for (const ExprPtr& entry : inner(a, par(a, "signatures"))) {
    const std::vector<ExprPtr> types = inner(a, entry);
    if (types.size() != names.size() + 1) {
      signatures.push_back(rec(a, entry));
      continue;
    }
    std::vector<DocPtr> params;
    for (std::size_t i = 0; i < names.size(); ++i)
      params.push_back(concat({text(names[i] + " "), _render_bare_type(types[i], a.recurse)}));
    signatures.push_back(concat({text("SIGNATURE ("), join_with_comma_line(params),
                                 text(") RETURNS "), _render_bare_type(types.back(), a.recurse)}));
  }
  std::vector<DocPtr> body;
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (i > 0)
      body.push_back(hardline());
    body.push_back(signatures[i]);
    if (i + 1 < signatures.size())
      body.push_back(COMMA);
  }
  const std::vector<ExprPtr> dialects = inner(a, par(a, "impl_dialects"));
  const std::vector<ExprPtr> sqls = inner(a, par(a, "impl_sqls"));
  for (std::size_t i = 0; i < dialects.size() && i < sqls.size(); ++i) {
    body.push_back(hardline());
    // The body is the dialect's own SQL: neither quoted, escaped nor re-indented.
    body.push_back(text("IMPLEMENTED AS " + upper(value_text(dialects[i])) + " SQL (" +
                        value_text(sqls[i]) + ")"));
  }
  return group(
      concat({text("UDF("), indent(concat({hardline(), concat(body)})), hardline(), text(")")}));
}

DocPtr prepared_statement(const FormatterArgs& a) {
  std::vector<DocPtr> parts = {rec_commented(a, "base")};
  const ExprPtr inputs = par(a, "inputs");
  const ExprPtr positions = par(a, "positions");
  if (ne(a, inputs) && inputs->is_array()) {
    const std::vector<ExprPtr> input_list = inner(a, inputs);
    const std::vector<ExprPtr> position_list =
        ne(a, positions) && positions->is_array() ? inner(a, positions) : std::vector<ExprPtr>{};
    // Inputs grouped by the 1-based parameter position they bind, in ascending position order.
    std::map<std::int64_t, std::vector<DocPtr>> by_position;
    for (std::size_t i = 0; i < input_list.size(); ++i) {
      const std::int64_t position = i < position_list.size() ? position_list[i]->get_value_int()
                                                             : static_cast<std::int64_t>(i) + 1;
      by_position[position].push_back(rec(a, input_list[i]));
    }
    std::vector<DocPtr> items;
    for (const auto& [position, docs] : by_position)
      items.push_back(docs.size() == 1
                          ? docs.front()
                          : group(concat({text("("), join_with_comma_line(docs), text(")")})));
    parts.push_back(line());
    parts.push_back(text("USING "));
    parts.push_back(join_with_comma_line(items));
  }
  if (const ExprPtr level = par(a, "logging_level"); ne(a, level))
    parts.push_back(concat({line(), text("WITH (LOGGING_LEVEL = "), rec(a, level), text(")")}));
  return keyword_call("PREPARED_STATEMENT", concat(parts));
}

} // namespace

Value format_index_function(std::string name) {
  return make_fmt("_format_index_function_fmt", true, [name](const FormatterArgs& a) {
    const DocPtr base = with_comments(commented_operand(a, "base", par(a, "base")));
    return keyword_call(name,
                        concat({base, text(" BY "), _render_bare_value(par(a, "key"), a.recurse)}));
  });
}

TV_READY_FORMATTER(format_variant, true, variant)
TV_READY_FORMATTER(format_macro, true, macro)
TV_READY_FORMATTER(format_potential_macro, true, potential_macro)
TV_READY_FORMATTER(format_udf, false, udf)
TV_READY_FORMATTER(format_prepared_statement, true, prepared_statement)

} // namespace tarnvale::translator::format
