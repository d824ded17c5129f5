// Operators and predicates: the factories of infix, prefix and postfix operators, of the quantified
// LIKE, BETWEEN and IN predicates and of the casts.
//
// The factory's level becomes the operands' contexts, so an operand is parenthesised exactly when
// it binds more loosely than the operator (or equally, on the right); the core parenthesises the
// whole form when its own context asks for it.
#include <algorithm>
#include <iterator>

#include "components/registry/features.h"
#include "components/translator/format/format_query.h"
#include "components/translator/format/helpers.h"
#include "components/translator/format/helpers_detail.h"
#include "components/translator/format/jterm_format_detail.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::format {

using namespace helpers_detail;
using value::Value;

namespace {

Prec level_or(std::optional<Prec> prec, Prec fallback) {
  return prec.value_or(fallback);
}

// The comments an operand carries: those the parse attached inline under `key`, then the
// trailing line comments of the unnamed feature behind it (skipping texts already listed when
// `dedupe`).
std::vector<std::string> operand_comments(const Value& inline_comments, std::string_view key,
                                          const ExprPtr& operand, LocalFeatures* lf, bool dedupe) {
  std::vector<std::string> out;
  if (const Value* listed = detail::detail_entry(inline_comments, key);
      listed && !listed->is_none()) {
    for (const Value& c : listed->iterate()) {
      if (!c.is_str())
        throw value::TypeError("inline_operand_comments must hold texts, not " +
                               std::string(c.type_name()));
      out.push_back(c.as_str());
    }
  }
  for (std::string& c : _expr_trailing_line_comments(operand, lf))
    if (!dedupe || std::find(out.begin(), out.end(), c) == out.end())
      out.push_back(std::move(c));
  return out;
}

// A line comment runs to the end of its line: a comment after one starts the next line, or the
// two would read back as one.
DocPtr joined_comments(const std::vector<std::string>& comments) {
  std::vector<DocPtr> parts;
  bool after_line_comment = false;
  for (const std::string& c : comments) {
    if (after_line_comment) {
      parts.push_back(hardline());
      parts.push_back(text("        " + c));
    } else {
      parts.push_back(text(" " + c));
    }
    after_line_comment = c.starts_with("--");
  }
  return concat(parts);
}

Value inline_comments_of(const Value& details) {
  const Value* v = detail::detail_entry(details, "inline_operand_comments");
  if (!v || v->is_none())
    return Value::dict();
  if (!v->is_dict())
    throw value::TypeError("inline_operand_comments must be a dict, not " +
                           std::string(v->type_name()));
  return *v;
}

// Whether the document writes a line comment anywhere.
bool holds_line_comment(const DocPtr& doc) {
  for (std::vector<const Doc*> stack{doc.get()}; !stack.empty();) {
    const Doc* d = stack.back();
    stack.pop_back();
    if (d->ends_in_line_comment())
      return true;
    if (d->contents())
      stack.push_back(d->contents().get());
    for (const DocPtr& part : d->parts())
      stack.push_back(part.get());
  }
  return false;
}

// left OP right, broken before the operator; with comments the operator always starts a new line
// (a line comment runs to the end of its line). `op` is the operator's document; `right_leading`
// are the comments written between the operator and its right operand.
DocPtr infix_layout(const DocPtr& left, std::vector<std::string> left_comments, const DocPtr& op,
                    const DocPtr& right, std::vector<std::string> right_comments,
                    const std::vector<std::string>& right_leading = {}) {
  // Only one line comment fits between the left operand and the operator (a comment on a line of
  // its own there is not read back): the others take block form on that line, where a new parse
  // files them with the left operand again. After the right operand they were read as its own,
  // and a line comment of its own then had no place. A line comment holding "*/" has no block
  // form: it goes last, and the comments after a second such follow the right operand.
  const auto keeps_line = [](const std::string& c) {
    return c.starts_with("--") && c.find("*/") != std::string::npos;
  };
  std::stable_partition(left_comments.begin(), left_comments.end(),
                        [&](const std::string& c) { return !keeps_line(c); });
  const auto first_line = std::find_if(left_comments.begin(), left_comments.end(), keeps_line);
  for (auto c = left_comments.begin(); c != first_line; ++c)
    if (c->starts_with("--") && (std::next(c) != left_comments.end()))
      *c = _to_block_comment(*c);
  if (first_line != left_comments.end() && std::next(first_line) != left_comments.end()) {
    right_comments.insert(right_comments.begin(), std::next(first_line), left_comments.end());
    left_comments.erase(std::next(first_line), left_comments.end());
  }
  // Block comments after the right operand stay on its last line, before a line comment it ends
  // with (after one they would stand on a line of their own). A new parse finds them with the
  // code that ends there, inside the operand: the layout is the one the operator has without
  // them.
  std::vector<DocPtr> blocks;
  std::erase_if(right_comments, [&](const std::string& c) {
    if (c.starts_with("--"))
      return false;
    blocks.push_back(text(" " + c));
    return true;
  });
  DocPtr right_doc =
      blocks.empty() ? right : insert_before_final_line_comment(right, concat(blocks));
  // The comments before the right operand stay between the operator and it, where a new parse
  // files them with the right operand again: on the operator's line, a line comment ending it.
  std::vector<DocPtr> after;
  bool line_start = false;
  for (const std::string& c : right_leading) {
    after.push_back(text(line_start ? "        " : " "));
    // On a line of its own its later lines stand under its first, at the operator's column: at
    // the item's they read as no operand's.
    const std::vector<std::string> lines = _comment_print_lines(c);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0)
        after.insert(after.end(), {hardline(), text(line_start ? "        " : "")});
      after.push_back(text(lines[i]));
    }
    line_start = c.starts_with("--");
    if (line_start)
      after.push_back(hardline());
  }
  after.push_back(text(line_start ? "        " : " "));
  const bool leading_lines = std::any_of(right_leading.begin(), right_leading.end(),
                                         [](const std::string& c) { return c.starts_with("--"); });
  const DocPtr after_op = concat(after);
  // An operand whose own line comment breaks it over lines (the left one ending in one, the
  // right one holding one with code after it) has the operator laid out as a comment of the
  // operator's would: a new parse may file the comment with either.
  const bool operand_ends_a_line =
      left->ends_in_line_comment() || (!right_doc->flat_width() && holds_line_comment(right_doc));
  if (left_comments.empty() && right_comments.empty() && !operand_ends_a_line && !leading_lines)
    return group(concat({left, line(), op, after_op, right_doc}));
  std::vector<DocPtr> parts = {left};
  if (!left_comments.empty())
    parts.push_back(joined_comments(left_comments));
  parts.push_back(hardline());
  parts.push_back(text("        "));
  parts.push_back(op);
  parts.push_back(after_op);
  parts.push_back(right_doc);
  if (!right_comments.empty())
    parts.push_back(joined_comments(right_comments));
  return group(concat(parts));
}

} // namespace

// --- Infix, prefix and postfix operators ------------------------------------------------------

Value binary_op(std::string symbol, bool has_digits, std::optional<Prec> prec) {
  const Prec level = level_or(prec, Prec::ATOM);
  const ExprContext left_ctx{level, Side::LEFT}, right_ctx{level, Side::RIGHT};
  return make_fmt("_binary_op_fmt", true, [=](const FormatterArgs& a) {
    const Value details = details_of(a);
    std::string op = symbol;
    if (const Value* written = detail::detail_entry(details, "original_operator");
        written && !written->is_none()) {
      if (!written->is_str())
        throw value::TypeError("original_operator must be a str, not " +
                               std::string(written->type_name()));
      op = written->as_str();
    }
    const Value inline_comments = inline_comments_of(details);
    const ExprPtr left = par(a, "expr1"), right = par(a, "expr2");
    const auto left_comments =
        operand_comments(inline_comments, "expr1", left, a.catalogue(), true);
    const auto right_comments =
        operand_comments(inline_comments, "expr2", right, a.catalogue(), true);
    const ExprPtr digits = has_digits ? par(a, "digits") : nullptr;
    const bool digits_form = digits && ne(a, digits);
    const DocPtr left_doc = rec(a, left, left_ctx);
    const DocPtr op_doc = digits_form ? concat({text(op + "."), rec(a, digits)}) : text(op);
    const DocPtr right_doc = rec(a, right, right_ctx);
    // The precision form leaves comments out; an operand that carries its own line comment still
    // needs the comments layout, or the operator would land inside the comment.
    if (digits_form && _expr_trailing_line_comments(left, a.catalogue()).empty() &&
        _expr_trailing_line_comments(right, a.catalogue()).empty())
      return group(concat({left_doc, line(), op_doc, text(" "), right_doc}));
    return infix_layout(without_own_trailing_comments(a, left, left_doc), left_comments, op_doc,
                        without_own_trailing_comments(a, right, right_doc), right_comments,
                        listed_operand_comments(a, "__leading_expr2"));
  });
}

Value binary_op_named(std::string symbol, std::string left, std::string right,
                      std::optional<Prec> prec) {
  const Prec level = level_or(prec, Prec::ATOM);
  const ExprContext left_ctx{level, Side::LEFT}, right_ctx{level, Side::RIGHT};
  return make_fmt("_binary_op_named_fmt", true, [=](const FormatterArgs& a) {
    const Value inline_comments = inline_comments_of(details_of(a));
    const ExprPtr l = par(a, left), r = par(a, right);
    const auto left_comments = operand_comments(inline_comments, left, l, a.catalogue(), false);
    const auto right_comments = operand_comments(inline_comments, right, r, a.catalogue(), false);
    const DocPtr left_doc = rec(a, l, left_ctx);
    const DocPtr right_doc = rec(a, r, right_ctx);
    return infix_layout(without_own_trailing_comments(a, l, left_doc), left_comments, text(symbol),
                        without_own_trailing_comments(a, r, right_doc), right_comments,
                        listed_operand_comments(a, "__leading_" + right));
  });
}

Value call_named(std::string name, std::string left, std::string right) {
  return make_fmt("_call_named_fmt", false, [=](const FormatterArgs& a) {
    return call_layout(name, {rec(a, par(a, left)), rec(a, par(a, right))});
  });
}

Value unary_prefix(std::string keyword, std::string param, std::optional<Prec> prec) {
  const ExprContext operand_ctx{level_or(prec, Prec::ATOM), Side::OPERAND};
  // A sign stands against its operand; a word or "~" is followed by one blank.
  const std::string head = keyword == "-" || keyword == "+" ? keyword : keyword + " ";
  return make_fmt("_unary_prefix_fmt", true, [=](const FormatterArgs& a) {
    const CommentedOperand operand = commented_operand(a, param, par(a, param), operand_ctx);
    // Two signs written together would read back as a line comment ("--1") or change their
    // reading ("+-"): a sign before an operand that starts with a sign keeps a blank.
    const bool sign = head == "-" || head == "+";
    if (sign) {
      // The parse folds a sign into the number after it, so a sign before an operand that
      // starts with a zero is the outer of two ("- -0", "- -0 .ROUND(1)"): the inner one, lost
      // with the zero's sign, is written again.
      if (head == "-" && first_char(operand.doc) == '0')
        return group(pieces_layout({{text("- -")}, piece(operand)}));
      const std::optional<char> first = first_char(operand.doc);
      if (first && (*first == '-' || *first == '+'))
        return group(pieces_layout({{text(head + " ")}, piece(operand)}));
    }
    return group(pieces_layout({{text(head)}, piece(operand)}));
  });
}

Value postfix_keyword(std::string keyword, std::string param, std::optional<Prec> prec) {
  const ExprContext operand_ctx{level_or(prec, Prec::ATOM), Side::LEFT};
  return make_fmt("_postfix_keyword_fmt", true, [=](const FormatterArgs& a) {
    const CommentedOperand operand = commented_operand(a, param, par(a, param), operand_ctx);
    return group(pieces_layout({piece(operand), {text(" " + keyword)}}));
  });
}

Value postfix_keyword_typed(std::string keyword, std::optional<Prec> prec) {
  const ExprContext operand_ctx{level_or(prec, Prec::ATOM), Side::LEFT};
  return make_fmt("_postfix_keyword_typed_fmt", true, [=](const FormatterArgs& a) {
    const CommentedOperand operand = commented_operand(a, "expr", par(a, "expr"), operand_ctx);
    if (const ExprPtr type = par(a, "type"); ne(a, type))
      return group(pieces_layout(
          {piece(operand), {text(" " + keyword + "::")}, {_render_bare_type(type, a.recurse)}}));
    return group(pieces_layout({piece(operand), {text(" " + keyword)}}));
  });
}

Value binary_keyword(std::string keyword, std::string left, std::string right,
                     std::optional<Prec> prec) {
  const Prec level = level_or(prec, Prec::ATOM);
  const ExprContext left_ctx{level, Side::LEFT}, right_ctx{level, Side::RIGHT};
  return make_fmt("_binary_keyword_fmt", true, [=](const FormatterArgs& a) {
    const CommentedOperand l = commented_operand(a, left, par(a, left), left_ctx);
    const CommentedOperand r = commented_operand(a, right, par(a, right), right_ctx);
    return infix_layout(l.doc, l.comments, text(keyword), r.doc, r.comments,
                        listed_operand_comments(a, "__leading_" + right));
  });
}

// --- Quantified LIKE, BETWEEN, IN and casts ---------------------------------------------------

std::optional<DocPtr> _like_quantified_patterns_keyword_parens(const Value& recurse, const Value& p,
                                                               LocalFeatures* lf,
                                                               const ExprContext& right_ctx) {
  const ExprPtr patterns = detail::call_p(p, "patterns");
  datamodel::ExprList items;
  try {
    items = registry::get_inner_exprs_universal(patterns, lf);
  } catch (const shared::ApplicationException&) {
    return std::nullopt;
  }
  if (!items || items->empty())
    return std::nullopt;
  std::vector<DocPtr> docs;
  for (const ExprPtr& e : *items)
    docs.push_back(detail::call_recurse(recurse, e, right_ctx));
  return group(concat({text("("), indent(concat({softline(), join_with_comma_line(docs)})),
                       softline(), text(")")}));
}

Value like_quantified_format(std::string like_keyword, std::string quantifier,
                             std::optional<Prec> prec) {
  const ExprContext operand_ctx{level_or(prec, Prec::PREDICATE), Side::LEFT};
  return make_fmt("_like_quantified_fmt", true, [=](const FormatterArgs& a) {
    const ExprContext pattern_ctx{operand_ctx.prec, Side::RIGHT};
    DocPtr patterns;
    std::vector<CommentedOperand> items;
    try {
      const datamodel::ExprList listed =
          registry::get_inner_exprs_universal(par(a, "patterns"), a.catalogue());
      if (listed)
        for (std::size_t i = 0; i < listed->size(); ++i)
          items.push_back(
              commented_operand(a, "__variadic_" + std::to_string(i), (*listed)[i], pattern_ctx));
    } catch (const shared::ApplicationException&) {
      items.clear();
    }
    if (!items.empty())
      patterns = commented_list_layout("(", items, ")", true);
    else
      patterns = rec(a, par(a, "patterns"), pattern_ctx);
    const CommentedOperand value = commented_operand(a, "expr1", par(a, "expr1"), operand_ctx);
    std::vector<Piece> pieces = {
        piece(value), {text(" " + like_keyword + " " + quantifier + " ")}, {patterns}};
    std::optional<CommentedOperand> escape;
    if (const ExprPtr e = par(a, "escape"); ne(a, e)) {
      escape = commented_operand(a, "escape", e);
      pieces.push_back({text(" ESCAPE ")});
      pieces.push_back(piece(*escape));
    }
    if (any_comment(pieces))
      return group(pieces_layout(pieces));
    std::vector<DocPtr> parts = {value.doc, line(), text(like_keyword + " " + quantifier + " "),
                                 patterns};
    if (escape) {
      parts.push_back(line());
      parts.push_back(text("ESCAPE "));
      parts.push_back(escape->doc);
    }
    return group(concat(parts));
  });
}

// The negation is written inside the predicate, after the value (x NOT LIKE ANY (...)): that is
// the form the parser reads back as the negated quantified call. A NOT in front of the value
// would read back as NOT applied to the plain quantified LIKE, another feature.
Value not_like_quantified_format(std::string like_keyword, std::string quantifier,
                                 std::optional<Prec> prec) {
  const Value inner_fmt = like_quantified_format("NOT " + like_keyword, quantifier, prec);
  return make_fmt("_not_like_quantified_fmt", true, [inner_fmt](const FormatterArgs& a) {
    return _call_formatting_function(inner_fmt, a.recurse, a.p, a.ne, a.local_features,
                                     a.stylistic_form, a.chaining_operator, details_of(a));
  });
}

Value between_like(std::string keyword, std::optional<Prec> prec) {
  const ExprContext operand_ctx{level_or(prec, Prec::PREDICATE), Side::LEFT};
  return make_fmt("_between_like_fmt", true, [=](const FormatterArgs& a) {
    DocPtr head = text(keyword);
    if (const ExprPtr digits = par(a, "digits"); ne(a, digits))
      head = concat({text(keyword + "."), rec(a, digits)});
    const CommentedOperand value = commented_operand(a, "expr", par(a, "expr"), operand_ctx);
    const CommentedOperand lower = commented_operand(a, "lower", par(a, "lower"));
    const CommentedOperand upper = commented_operand(a, "upper", par(a, "upper"));
    const std::vector<Piece> pieces = {piece(value), {text(" ")},     {concat({head, text(" ")})},
                                       piece(lower), {text(" AND ")}, piece(upper)};
    if (any_comment(pieces))
      return group(pieces_layout(pieces));
    return group(
        concat({value.doc, line(), head, text(" "), lower.doc, line(), text("AND "), upper.doc}));
  });
}

Value in_list_like(std::string keyword, std::optional<Prec> prec) {
  const ExprContext operand_ctx{level_or(prec, Prec::PREDICATE), Side::LEFT};
  return make_fmt("_in_list_like_fmt", true, [=](const FormatterArgs& a) {
    const ExprPtr list = par(a, "list_of_exprs");
    std::vector<CommentedOperand> items;
    // Signature messages stand one placeholder for the whole list.
    if (list && list->type_name() == "_PlaceholderExpr") {
      items.push_back({rec(a, list), {}});
    } else {
      const std::vector<ExprPtr> exprs = inner(a, list);
      for (std::size_t i = 0; i < exprs.size(); ++i) {
        const std::string key = "__variadic_" + std::to_string(i);
        items.push_back(commented_operand(a, key, exprs[i]));
        items.back().leading = listed_operand_comments(a, "__leading_" + key);
      }
    }
    const CommentedOperand value = commented_operand(a, "expr", par(a, "expr"), operand_ctx);
    return group(pieces_layout({piece(value),
                                {text(" " + keyword + " ")},
                                {commented_list_layout("(", items, ")", true)}}));
  });
}

Value cast_like(std::string name) {
  return make_fmt("_cast_like_fmt", true, [name](const FormatterArgs& a) {
    const DocPtr type = _render_bare_type(par(a, "as_type"), a.recurse);
    const CommentedOperand value = commented_operand(a, "expr", par(a, "expr"));
    if (name == "CAST_PG")
      return group(pieces_layout({piece(value), {text("::")}, {type}}));
    // Those written after the opening parenthesis, before the value: there again, a line comment
    // ending its line.
    std::vector<DocPtr> body;
    for (const std::string& c : listed_operand_comments(a, "__leading_expr")) {
      body.push_back(comment_lines(c));
      body.push_back(c.starts_with("--") ? hardline() : text(" "));
    }
    body.push_back(pieces_layout({piece(value), {text(" AS ")}, {type}}));
    return keyword_call(name, concat(body));
  });
}

} // namespace tarnvale::translator::format
