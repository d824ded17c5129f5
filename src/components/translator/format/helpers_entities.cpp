// The feature-level constructs: EXTEND, RELATED and RELATED_EXTEND, CARRY, TRANSFORM and RECURSE.
//
// Every operand stands inside the construct's own brackets or keywords, so it is formatted at the
// root. Nested queries (TRANSFORM and RECURSE bodies) are handed to `recurse`, which re-formats
// a query literal one level deeper.
#include "QuelmLexer.h"
#include "components/registry/features.h"
#include "components/translator/format/helpers.h"
#include "components/translator/format/helpers_detail.h"
#include "components/translator/format/jterm_format_detail.h"
#include "libs/antlr/quelm_parse.h"
#include "value/unicode.h"

namespace tarnvale::translator::format {

using namespace helpers_detail;
using value::Value;

namespace {

bool is_name_token(std::size_t type) {
  return type == QuelmLexer::IDENTIFIER || type == QuelmLexer::QUOTED_IDENTIFIER ||
         type == QuelmLexer::DIGIT_IDENTIFIER;
}

// An ON form's WITH or ON text laid out as the formatter writes an expression elsewhere, from the
// text the parse kept (its letters outside quotes upper-cased): names lower-cased when the request
// lower-cases identifiers (a quoted one inside its quotes), called names, keywords, literals and
// operators (and BASE) as they stand, each run of blanks one blank, and a line comment in block
// form so that the text stays on one line (one holding "*/" keeps its line). Only letter case,
// blanks and the comment markers change, none of which the text's reading depends on.
std::string laid_out_opaque_text(const std::string& held, bool lowercase) {
  if (quelm::find_invalid_utf8(held))
    return held;
  std::vector<quelm::LexedToken> tokens;
  try {
    tokens = quelm::lex_all(held);
  } catch (const std::exception&) {
    return held;
  }
  // The default-channel token after each, for the calls.
  std::vector<std::size_t> next_type(tokens.size(), antlr4::Token::EOF);
  for (std::size_t i = tokens.size(), seen = antlr4::Token::EOF; i-- > 0;) {
    next_type[i] = seen;
    if (tokens[i].channel == antlr4::Token::DEFAULT_CHANNEL)
      seen = tokens[i].type;
  }
  std::string out;
  bool line_kept = false; // the last comment kept its line end
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const quelm::LexedToken& t = tokens[i];
    if (t.type == antlr4::Token::EOF)
      break;
    if (t.type == QuelmLexer::WS) {
      if (!line_kept)
        out += ' ';
      else
        out += t.text;
      continue;
    }
    line_kept = false;
    if (t.type == QuelmLexer::SIMPLE_COMMENT) {
      std::string comment = value::str_strip(t.text);
      if (comment.find("*/") == std::string::npos) {
        out += _to_block_comment(comment);
        // The line end it held parted it from what follows: a blank does now.
        if (i + 1 < tokens.size() && tokens[i + 1].type != QuelmLexer::WS &&
            tokens[i + 1].type != antlr4::Token::EOF)
          out += ' ';
      } else {
        out += t.text;
        line_kept = true;
      }
      continue;
    }
    // A dotted name followed by "(" is a call: its parts keep their case.
    bool called = false;
    if (is_name_token(t.type)) {
      std::size_t j = i;
      while (j + 2 < tokens.size() && tokens[j + 1].type == QuelmLexer::DOT &&
             is_name_token(tokens[j + 2].type))
        j += 2;
      called = next_type[j] == QuelmLexer::LEFT_PAREN;
    }
    // BASE names the row being extended, as the stage reads it in any case: it keeps its word.
    const bool base_row = t.type == QuelmLexer::IDENTIFIER && t.text == "BASE";
    if (lowercase && is_name_token(t.type) && !called && !base_row)
      out += value::str_lower(t.text);
    else
      out += t.text;
  }
  return value::str_strip(out);
}

// The text of an ON form's WITH or ON literal: the literal holds it with every single quote
// doubled.
DocPtr opaque_text(const FormatterArgs& a, const ExprPtr& expr) {
  if (!expr)
    throw value::TypeError("an expression is needed, not None");
  const std::string held = expr->get_value().str();
  std::string out;
  for (std::size_t i = 0; i < held.size(); ++i) {
    out += held[i];
    if (held[i] == '\'' && i + 1 < held.size() && held[i + 1] == '\'')
      ++i;
  }
  return text(laid_out_opaque_text(out, !a.recurse.is_none() &&
                                            _lowercase_identifiers_from_recurse(a.recurse)));
}

// Items with their new field names, paired up to the shorter list; bare in the ON form (the
// parser keeps their source text), formatted otherwise. The comments the core lists for the n-th
// item under "__variadic_" n follow its value, before the name, where the parse found them.
std::vector<DocPtr> named_items(const FormatterArgs& a, const std::vector<ExprPtr>& items,
                                const std::vector<ExprPtr>& names, bool bare) {
  std::vector<DocPtr> out;
  for (std::size_t i = 0; i < items.size() && i < names.size(); ++i) {
    DocPtr item = bare ? opaque_text(a, items[i]) : rec(a, items[i]);
    if (const std::vector<std::string> comments =
            listed_operand_comments(a, "__variadic_" + std::to_string(i));
        !comments.empty())
      item = concat({item, comments_doc(comments)});
    if (names[i]->is_not_empty())
      item = concat({item, text(" AS "), _render_bare_value(names[i], a.recurse)});
    out.push_back(item);
  }
  return out;
}

// The items joined by commas; an item that ends in a comment takes the comma onto the next line.
// With `leading`, an item takes the comments the core lists under "__leading_" "__variadic_" n
// before it, where a new parse files them with it again: after the first, on lines of their own;
// before the first, right after the keyword or parenthesis before it, a line comment ending that
// line.
DocPtr commented_items(const FormatterArgs& a, const std::vector<DocPtr>& items,
                       bool leading = false) {
  std::vector<CommentedOperand> commented;
  for (std::size_t i = 0; i < items.size(); ++i) {
    commented.push_back({items[i], {}});
    if (leading && i > 0)
      commented.back().leading =
          listed_operand_comments(a, "__leading___variadic_" + std::to_string(i));
  }
  const DocPtr joined = commented_join(commented);
  const std::vector<std::string> first = leading && !items.empty()
                                             ? listed_operand_comments(a, "__leading___variadic_0")
                                             : std::vector<std::string>{};
  if (first.empty())
    return joined;
  std::vector<DocPtr> parts;
  for (const std::string& c : first) {
    parts.push_back(comment_lines(c));
    parts.push_back(c.starts_with("--") ? hardline() : text(" "));
  }
  parts.push_back(joined);
  return concat(parts);
}

DocPtr extend(const FormatterArgs& a) {
  const ExprPtr base = par(a, "base");
  const ExprPtr on_condition = par(a, "on_condition");
  const bool on_form = ne(a, on_condition);
  const std::vector<ExprPtr> item_exprs = inner(a, par(a, on_form ? "on_fields" : "features"));
  const std::vector<ExprPtr> names = inner(a, par(a, "as_fields"));
  const std::vector<DocPtr> items = named_items(a, item_exprs, names, on_form);
  const std::vector<ExprPtr> binding_fields = inner(a, par(a, "binding_fields"));
  const std::vector<ExprPtr> binding_features = inner(a, par(a, "binding_features"));

  if (is_chained(a)) {
    std::vector<DocPtr> args = {commented_items(a, items, !on_form)};
    if (!binding_fields.empty()) {
      args.push_back(text(" VIA "));
      args.push_back(join_with_comma_line(bare_all(a, binding_fields)));
      if (!binding_features.empty()) {
        args.push_back(text(" BIND TO "));
        args.push_back(join_with_comma_line(rec_all(a, binding_features)));
      }
    }
    if (on_form) {
      args.push_back(text(" ON "));
      args.push_back(opaque_text(a, on_condition));
    }
    const DocPtr arguments = concat(args);
    return group(concat({rec(a, base), text(chain_text(a)), text("EXTEND("),
                         indent(concat({softline(), arguments})), softline(), text(")")}));
  }

  // The comments after the opening parenthesis stand on lines of their own before the base, where
  // a new parse gives them to it again.
  std::vector<DocPtr> body;
  for (const std::string& c : listed_operand_comments(a, "__leading_base")) {
    body.push_back(comment_lines(c));
    body.push_back(hardline());
  }
  for (DocPtr d : {rec(a, base), hardline(), text("WITH "), commented_items(a, items, !on_form)})
    body.push_back(std::move(d));
  if (!binding_fields.empty()) {
    body.push_back(hardline());
    body.push_back(text("VIA "));
    body.push_back(join_with_comma_line(bare_all(a, binding_fields)));
    if (!binding_features.empty()) {
      body.push_back(text(" BIND TO "));
      body.push_back(join_with_comma_line(rec_all(a, binding_features)));
    }
  }
  if (on_form) {
    body.push_back(hardline());
    body.push_back(text("ON "));
    body.push_back(opaque_text(a, on_condition));
  }
  return group(
      concat({text("EXTEND("), indent(concat({hardline(), concat(body)})), hardline(), text(")")}));
}

DocPtr carry(const FormatterArgs& a) {
  const ExprPtr base = par(a, "base");
  const std::vector<ExprPtr> values = inner(a, par(a, "add"));
  const std::vector<ExprPtr> names = inner(a, par(a, "as_fields"));
  const std::vector<DocPtr> items = named_items(a, values, names, false);
  return keyword_call("CARRY",
                      concat({commented_items(a, items), line(), text("INTO "), rec(a, base)}));
}

DocPtr transform(const FormatterArgs& a) {
  std::vector<DocPtr> body = {rec_commented(a, "from"), line(), text("USING ("),
                              rec(a, par(a, "raw_query")), text(")")};
  std::vector<CommentedOperand> settings;
  // The properties come out in one order, whatever order the query used.
  for (const auto& [param, keyword] : {std::pair<const char*, const char*>{"by", "KEY = "},
                                       {"method", "METHOD = "},
                                       {"imports", "IMPORT = "}}) {
    if (const ExprPtr v = par(a, param); ne(a, v)) {
      CommentedOperand setting = commented_operand(a, param, v);
      setting.doc = concat({text(keyword), setting.doc});
      settings.push_back(std::move(setting));
    }
  }
  if (!settings.empty()) {
    body.push_back(line());
    if (any_comment(settings)) {
      body.push_back(text("WITH "));
      body.push_back(commented_list_layout("(", settings, ")"));
    } else {
      std::vector<DocPtr> docs;
      for (const CommentedOperand& setting : settings)
        docs.push_back(setting.doc);
      body.insert(body.end(), {text("WITH ("), join_with_comma_line(docs), text(")")});
    }
  }
  // The comments after the opening parenthesis stay before the rows: before the call they would
  // read back as the enclosing code's.
  return opened_keyword_call(a, "TRANSFORM", "from", concat(body));
}

DocPtr recurse_form(const FormatterArgs& a) {
  const DocPtr query = _recurse_expr_with_where_display(a.recurse, par(a, "raw_query"), "WHILE");
  // A query whose last line ends in a line comment breaks the line itself: a second break would
  // leave a blank line before MAX_LEVEL or VIA.
  const bool query_ends_line = query->is(DocKind::CONCAT) && !query->parts().empty() &&
                               query->parts().back()->is(DocKind::HARDLINE);
  const auto next_line = [&](const std::vector<DocPtr>& parts) {
    return parts.size() == 1 && query_ends_line ? EMPTY : line();
  };
  std::vector<DocPtr> parts = {query};
  if (const ExprPtr via = par(a, "via_fields"); ne(a, via)) {
    std::vector<DocPtr> clause = {text("VIA "), _format_recurse_via_bind_follow_list_doc(
                                                    via, a.recurse, a.catalogue(), true)};
    if (const ExprPtr bind = par(a, "bind_features"); ne(a, bind)) {
      clause.push_back(text(" BIND TO "));
      clause.push_back(
          _format_recurse_via_bind_follow_list_doc(bind, a.recurse, a.catalogue(), false));
    }
    // The grammar requires FOLLOW wherever VIA stands.
    clause.push_back(line());
    clause.push_back(text("FOLLOW "));
    clause.push_back(_format_recurse_via_bind_follow_list_doc(par(a, "follow_features"), a.recurse,
                                                              a.catalogue(), false));
    parts.push_back(next_line(parts));
    parts.push_back(concat(clause));
  }
  if (const ExprPtr max_level = par(a, "max_level"); ne(a, max_level)) {
    parts.push_back(next_line(parts));
    parts.push_back(
        concat({text("MAX_LEVEL "), with_comments(commented_operand(a, "max_level", max_level))}));
  }
  const DocPtr body = indent(concat({softline(), concat(parts)}));
  if (a.form() == shared::StylisticFormEnum::OPERATOR) {
    // As a TRANSFORM's rows, the seed keeps the comments after the opening parenthesis.
    return opened_keyword_call(
        a, "RECURSE", "from",
        concat({rec_commented(a, "from"), line(), text("USING ("), body, softline(), text(")")}));
  }
  // Chained: the core writes the seed and the chaining operator in front.
  return group(concat({text("RECURSE("), body, softline(), text(")")}));
}

} // namespace

DocPtr _format_related(const FormatterArgs& a, std::string_view related_name) {
  DocPtr binding = EMPTY;
  if (const ExprPtr features = par(a, "binding_features"); ne(a, features))
    binding = concat({text(" BIND TO "), join_with_comma_line(rec_all(a, inner(a, features)))});
  DocPtr on_part;
  // RELATED_EXTEND takes no ON condition: its definition holds no such parameter.
  if (related_name == "RELATED")
    if (const ExprPtr on = par(a, "on"); ne(a, on))
      on_part = concat({text(" ON "), rec(a, on)});
  const DocPtr add = rec_commented(a, "add");
  const std::string head = std::string(related_name) + "(";

  if (is_chained(a)) {
    // A chained call has no ON form: the predicate is not written.
    const DocPtr base = rec(a, par(a, "base"));
    return group(concat({base, text(chain_text(a)), text(head),
                         indent(concat({softline(), add, binding})), softline(), text(")")}));
  }
  // Without a base the call is written as it was, with no VIA: a VIA with nothing after it
  // would not read back.
  const ExprPtr base = par(a, "base");
  const DocPtr args = on_part        ? concat({add, on_part})
                      : !ne(a, base) ? concat({add, binding})
                                     : concat({add, text(" VIA "), rec(a, base), binding});
  return group(concat({text(head), indent(concat({softline(), args})), softline(), text(")")}));
}

DocPtr _format_recurse_via_bind_follow_list_doc(const ExprPtr& param, const Value& recurse,
                                                LocalFeatures* local_features,
                                                bool bare_field_literals) {
  LocalFeatures empty_catalogue;
  LocalFeatures* lf = local_features ? local_features : &empty_catalogue;
  std::vector<ExprPtr> elements;
  try {
    if (datamodel::ExprList list = registry::get_inner_exprs_universal(param, lf))
      elements = *list;
  } catch (const std::exception&) {
    // A list that cannot be expanded is written as the parameter itself.
  }
  if (elements.empty() && param && param->is_array()) {
    try {
      if (datamodel::ExprList list = param->get_inner_exprs(lf))
        elements = *list;
    } catch (const std::exception&) {
    }
  }
  if (elements.empty())
    return detail::call_recurse(recurse, param, std::nullopt);
  std::vector<DocPtr> docs;
  for (const ExprPtr& e : elements)
    docs.push_back(bare_field_literals ? _render_bare_value(e, recurse)
                                       : detail::call_recurse(recurse, e, std::nullopt));
  return join_with_comma_line(docs);
}

TV_READY_FORMATTER(format_extend, true, extend)
TV_READY_FORMATTER(format_related, true,
                   [](const FormatterArgs& a) { return _format_related(a, "RELATED"); })
TV_READY_FORMATTER(format_related_extend, true,
                   [](const FormatterArgs& a) { return _format_related(a, "RELATED_EXTEND"); })
TV_READY_FORMATTER(format_carry, true, carry)
TV_READY_FORMATTER(format_transform, true, transform)
TV_READY_FORMATTER(format_recurse, true, recurse_form)

} // namespace tarnvale::translator::format
