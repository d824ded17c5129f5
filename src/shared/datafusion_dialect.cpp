#include "shared/datafusion_dialect.h"

#include <cctype>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "shared/sql_words.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/errors.h"

namespace tarnvale::shared {
namespace {

using sqltree::Generator;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

// A Boolean node whose value is exactly `value`. A missing node, a node of another kind (a string
// 'DESC', a column, a parameter) and a Boolean whose value is not a truth value are neither.
bool is_boolean(const NodePtr& node, bool value) {
  if (!node || node->kind() != Kind::Boolean)
    return false;
  const sqltree::Arg* v = node->arg("this");
  const bool* b = v ? std::get_if<bool>(v) : nullptr;
  return b && *b == value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Identifiers that are quoted print in lower case: the runtime folds the names of its columns
// and fields, and a quoted name would otherwise keep the case it was written in.
std::string identifier_sql(Generator& g, const Node& n) {
  std::string name = n.text("this");
  if (n.flag("quoted") || g.dialect().can_quote(name, g.options().identify)) {
    std::string escaped;
    for (char c : lower(name)) {
      escaped += c;
      if (c == '"')
        escaped += '"';
    }
    return "\"" + escaped + "\"";
  }
  return name;
}

std::string datatype_sql(Generator& g, const Node& n) {
  if (n.is_type({"ARRAY"})) {
    if (n.expressions().empty())
      return "ARRAY";
    return "ARRAY<" + g.expressions(n, "expressions", /*flat=*/true) + ">";
  }
  return g.inherited(n);
}

std::string arrayslice_sql(Generator& g, const Node& n) {
  // A step without an end would stand in the end's place of array_slice(list, start, end,
  // stride) and slice a different range; no builder of the engine makes such a node.
  if (n.has("step") && !n.has("end"))
    throw sqltree::Error(sqltree::kErrUnsupported,
                         "An array slice with a step but no end has no faithful form in " +
                             g.dialect().name());
  return g.func("array_slice", {n.this_().get(), n.node("start").get(), n.node("end").get(),
                                n.node("step").get()});
}

std::string sortarray_sql(Generator& g, const Node& n) {
  bool descending = is_boolean(n.node("asc"), false);
  bool nulls_first = is_boolean(n.node("nulls_first"), true);
  auto direction = sqltree::literal_string(descending ? "DESC" : "ASC");
  auto nulls = sqltree::literal_string(nulls_first ? "NULLS FIRST" : "NULLS LAST");
  return g.func("array_sort", {n.this_().get(), direction.get(), nulls.get()});
}

// x << k and x >> k as x * 2^k and x / 2^k: the runtime has no shift operators on BIGINT.
std::string shift_sql(Generator& g, const Node& n, const char* op) {
  auto power = sqltree::make(Kind::Pow, {{"this", sqltree::literal_number(std::int64_t{2})},
                                         {"expression", n.expression()}});
  auto factor = sqltree::cast(power, sqltree::DataType::make("BIGINT"), false);
  const auto operand = [](std::string text) {
    return datafusion_reads_as_one_operand(text) ? text : "(" + text + ")";
  };
  return "CAST(" + operand(g.sql(n, "this")) + " " + op + " " + operand(g.sql(*factor)) +
         " AS BIGINT)";
}

// array_contains gives false, not NULL, for a NULL value sought; the query language's
// membership is NULL then.
std::string arraycontains_sql(Generator& g, const Node& n) {
  NodePtr value = n.expression();
  auto contains =
      sqltree::anonymous("array_contains", {n.this_() ? n.this_()->copy() : sqltree::null(),
                                            value ? value->copy() : sqltree::null()});
  auto test = sqltree::make(Kind::Is, {{"this", value ? value->copy() : sqltree::null()},
                                       {"expression", sqltree::null()}});
  auto tree = sqltree::case_()->when(test, sqltree::null(), false)->else_(contains, false);
  return g.sql(*tree);
}

bool is_comparison(const Node& n) {
  switch (n.kind()) {
  case Kind::EQ:
  case Kind::NEQ:
  case Kind::GT:
  case Kind::GTE:
  case Kind::LT:
  case Kind::LTE:
    return true;
  default:
    return false;
  }
}

std::string array_sql(Generator& g, const Node& n) {
  const NodeList& items = n.expressions();
  if (!items.empty() && items.front()->kind() == Kind::Select)
    return g.func("make_array", {items.front().get()});
  // make_array(a = b) would read as a named argument in the runtime's parser. The parentheses
  // are written as a parenthesis node prints, without copying the element into one.
  std::vector<std::string> args;
  args.reserve(items.size());
  for (const auto& item : items)
    args.push_back(is_comparison(*item) ? g.wrap(g.sql(*item)) : g.sql(*item));
  return g.func_texts("make_array", args);
}

std::string struct_sql(Generator& g, const Node& n) {
  std::vector<std::string> args;
  std::size_t index = 0;
  for (const auto& item : n.expressions()) {
    ++index;
    std::string name;
    const Node* value = nullptr;
    if (item->kind() == Kind::PropertyEQ) {
      NodePtr key = item->this_();
      if (key &&
          ((key->kind() == Kind::Literal && key->is_string()) || key->kind() == Kind::Identifier))
        name = key->text("this");
      else
        name = item->name();
      value = item->expression().get();
    } else if (item->kind() == Kind::Alias) {
      name = item->alias();
      value = item->this_().get();
    } else {
      name = "field_" + std::to_string(index);
      value = item.get();
    }
    args.push_back(g.quote_string(name));
    if (value) // an absent value is left out, as the call form leaves out absent arguments
      args.push_back(g.sql(*value));
  }
  return g.func_texts("named_struct", args);
}

} // namespace

bool datafusion_reads_as_one_operand(std::string_view text) {
  if (text.empty())
    return false;
  std::size_t i = 0;
  const auto word = [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  };
  // A string literal alone.
  if (text.front() == '\'') {
    for (i = 1; i < text.size(); ++i)
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'')
          ++i;
        else
          return i + 1 == text.size();
      }
    return false;
  }
  // A name or a number, its parts quoted or not.
  while (i < text.size() && (word(text[i]) || text[i] == '"')) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
      }
      if (i == text.size())
        return false;
    }
    ++i;
  }
  if (i == text.size())
    return std::isalnum(static_cast<unsigned char>(text.front())) || text.front() == '_' ||
           text.front() == '"';
  if (text[i] != '(')
    return false;
  // The bracket opened at i closes at the end of the text.
  int depth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = text.find(c, i + 1);
      if (end == std::string_view::npos)
        return false;
      i = end;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1 == text.size();
    }
  }
  return false;
}

namespace {

std::string paren_sql(Generator& g, const Node& n) {
  if (!n.this_())
    return g.inherited(n);
  std::string inner = g.sql(n, "this");
  if (datafusion_reads_as_one_operand(inner))
    return inner;
  // As the bracket node prints itself.
  return g.pretty() ? "(\n" + g.indent(inner) + "\n)" : "(" + inner + ")";
}

} // namespace

std::shared_ptr<sqltree::Dialect> make_datafusion_dialect() {
  auto d = sqltree::Dialect::derive(kDataFusionName, "postgres");
  d->settings.index_offset = 1;
  // A name spelled as a reserved word is quoted, as in every dialect the engine writes: the
  // runtime's parser refuses ORDER or SELECT as a bare column or field name.
  d->can_quote_hook = [](const sqltree::Dialect&, std::string_view name, bool identify) {
    return identify || (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ||
           shared::is_reserved_sql_word(name);
  };
  // STRUCT(...) reads as the struct type keyword, whatever the parent reads it as.
  d->properties["keyword:STRUCT"] = "STRUCT";
  // The runtime's array_contains gives false for a NULL value sought, which the membership node
  // does not: read as the runtime's own call, text printed by this dialect reads back unchanged.
  d->function_readers["ARRAY_CONTAINS"] = [](const NodeList& args) -> NodePtr {
    return args.size() == 2 ? sqltree::anonymous("ARRAY_CONTAINS", args) : nullptr;
  };

  // The runtime's formats are strftime texts, not the parent's template patterns: a call with a
  // format reads as the runtime's own call, its format text kept as written.
  for (const char* name : {"TO_CHAR", "TO_TIMESTAMP"})
    d->function_readers[name] = [name](const NodeList& args) -> NodePtr {
      return args.size() >= 2 ? sqltree::anonymous(lower(name), args) : nullptr;
    };

  auto& s = d->settings;
  // The runtime's parser reads a struct type only between angle brackets.
  s.struct_delimiter_open = "<";
  s.struct_delimiter_close = ">";
  s.interval_style = sqltree::IntervalStyle::UNIT_AFTER;
  s.try_cast_prefix = "TRY_";
  s.type_mapping.insert_or_assign("TEXT", "VARCHAR");
  s.type_mapping.insert_or_assign("DOUBLE", "DOUBLE");
  s.type_mapping.insert_or_assign("FLOAT", "FLOAT");
  s.type_mapping.insert_or_assign("TIMESTAMPTZ", "TIMESTAMPTZ");
  // The runtime has an 8-bit integer of its own; the parent dialect widens it to SMALLINT, which
  // would hold values a TINYINT refuses.
  s.type_mapping.insert_or_assign("TINYINT", "TINYINT");

  // Calls the runtime names in its own way.
  d->on(Kind::TryCast, [](Generator& g, const Node& n) { return g.cast_sql(n, "TRY_"); });
  struct Renamed {
    Kind kind;
    const char* name;
    bool two_args;
  };
  static constexpr Renamed kRenamed[] = {
      {Kind::IsInf, "isinf", false},
      {Kind::IsNan, "isnan", false},
      {Kind::Sign, "signum", false},
      {Kind::Median, "median", false},
      {Kind::JSONExtract, "json_get_json", true},
      {Kind::JSONExtractScalar, "json_as_text", true},
      {Kind::ArrayFilter, "array_filter", true},
      {Kind::Transform, "array_transform", true},
  };
  for (const Renamed& r : kRenamed)
    d->on(r.kind, [r](Generator& g, const Node& n) {
      if (r.two_args)
        return g.func(r.name, {n.this_().get(), n.expression().get()});
      return g.func(r.name, {n.this_().get()});
    });
  d->on(Kind::AnyValue,
        [](Generator& g, const Node& n) { return g.function_call("first_value", n); });
  d->on(Kind::DateDiff, [](Generator& g, const Node& n) {
    std::string unit = n.text("unit");
    auto unit_literal = sqltree::literal_string(unit.empty() ? "day" : unit);
    return g.func("date_diff", {unit_literal.get(), n.expression().get(), n.this_().get()});
  });

  // Printing of its own.
  d->on(Kind::Lambda,
        [](Generator& g, const Node& n) { return g.lambda_sql(n, "->", /*always_wrap=*/true); });
  // The runtime's parser reads `^` as a XOR: a power is its call, whose arguments need no
  // brackets whatever they hold.
  d->on(Kind::Pow, [](Generator& g, const Node& n) {
    return g.func("power", {n.this_().get(), n.expression().get()});
  });
  d->on(Kind::BitwiseLeftShift, [](Generator& g, const Node& n) { return shift_sql(g, n, "*"); });
  d->on(Kind::BitwiseRightShift, [](Generator& g, const Node& n) { return shift_sql(g, n, "/"); });
  d->on(Kind::ArrayContains, arraycontains_sql);
  d->on(Kind::ArraySlice, arrayslice_sql);
  // The modifiers stay in the text where the common rendering puts them (the Postgres rendering
  // drops or refuses them).
  for (Kind k : {Kind::IgnoreNulls, Kind::RespectNulls})
    d->on(k, [](Generator& g, const Node& n) { return g.base_sql(n); });
  d->on(Kind::Identifier, identifier_sql);
  d->on(Kind::Paren, paren_sql);
  d->on(Kind::DataType, datatype_sql);
  d->on(Kind::Array, array_sql);
  d->on(Kind::SortArray, sortarray_sql);
  d->on(Kind::Struct, struct_sql);
  return d;
}

std::shared_ptr<const sqltree::Dialect> DataFusion() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!sqltree::has_dialect(kDataFusionName))
      sqltree::register_dialect(make_datafusion_dialect());
  });
  return sqltree::get_dialect(kDataFusionName);
}

} // namespace tarnvale::shared
