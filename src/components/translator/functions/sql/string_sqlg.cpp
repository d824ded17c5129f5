#include <algorithm>
#include <cctype>
#include <string>

#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/string.h"
#include "components/translator/operator_chains.h"
#include "shared/better_enum.h"
#include "sqltree/builders.h"
#include "sqltree/generator.h"

namespace tarnvale::translator::functions::sql::string {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;

namespace {

constexpr const char* kHammingLengthsDiffer =
    "HAMMING_DISTANCE needs two strings of the same length";

SqlglotNode number(std::string_view text) {
  return sqltree::literal_number(text);
}
SqlglotNode text(std::string_view t) {
  return sqltree::literal_string(t);
}
SqlglotNode cp(const SqlglotNode& n) {
  return n->copy();
}
SqlglotNode arg(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}
SqlglotNode length(const SqlglotNode& n) {
  return sqltree::make(Kind::Length, {{"this", cp(n)}});
}
SqlglotNode branch(SqlglotNode condition, SqlglotNode value) {
  return sqltree::make(Kind::If, {{"this", std::move(condition)}, {"true", std::move(value)}});
}
SqlglotNode case_of(NodeList ifs, SqlglotNode otherwise) {
  return sqltree::make(Kind::Case, {{"ifs", std::move(ifs)}, {"default", std::move(otherwise)}});
}
SqlglotNode any_null(std::initializer_list<SqlglotNode> operands) {
  NodeList tests;
  for (const SqlglotNode& o : operands)
    tests.push_back(sqltree::is_null(cp(o)));
  return tests.size() == 1 ? tests.front() : sqltree::or_(std::move(tests));
}
SqlglotNode name(std::string_view var) {
  return sqltree::to_identifier(var);
}
std::string language_name(LanguageEnum language) {
  return std::string(shared::member_name(language));
}
[[noreturn]] void refuse(const SqlgBuild& b, std::string code, std::string_view head) {
  b.raise_user_exception(std::move(code), std::string(head) + language_name(b.ctx->base_language) +
                                              " when defining " + b.defining_feature_label() + ".");
}

} // namespace

// --- Shared sub-trees ------------------------------------------------------------------------

SqlglotNode _sqlg_duckdb_int(const SqlglotNode& expr) {
  return sqltree::cast(cp(expr), "INTEGER", "duckdb");
}

SqlglotNode _sqlg_singleton_varchar_array(const SqlgBuild& b, const SqlglotNode& element) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("make_array", {cp(element)});
  return sqltree::make(Kind::Array, {{"expressions", NodeList{cp(element)}}});
}

SqlglotNode _sqlg_split_parts(const SqlgBuild& b, const SqlglotNode& string_expr,
                              const SqlglotNode& delimiter) {
  if (b.ctx->base_language != LanguageEnum::DATAFUSION)
    return sqltree::make(Kind::Split, {{"this", cp(string_expr)}, {"expression", cp(delimiter)}});
  return case_of(
      {branch(sqltree::is_null(cp(string_expr)), sqltree::null()),
       branch(sqltree::eq(cp(string_expr), text("")), sqlg::sqlg_func("make_array", {text("")}))},
      sqlg::sqlg_func("string_to_array", {cp(string_expr), cp(delimiter)}));
}

SqlglotNode _sqlg_split_apply_limit(const SqlgBuild& b, const SqlglotNode& parts,
                                    const SqlglotNode& delimiter, const SqlglotNode& limit_expr) {
  const SqlglotNode n = _sqlg_array_len(b, cp(parts));
  const SqlglotNode whole =
      sqltree::make(Kind::ArrayToString, {{"this", cp(parts)}, {"expression", cp(delimiter)}});
  SqlglotNode head, tail;
  if (b.ctx->base_language == LanguageEnum::DATAFUSION) {
    head =
        _sqlg_df_array_slice(b, cp(parts), number("1"), sqltree::sub(cp(limit_expr), number("1")));
    tail = _sqlg_df_array_slice(b, cp(parts), cp(limit_expr), cp(n));
  } else {
    head = sqltree::make(Kind::ArraySlice, {{"this", cp(parts)},
                                            {"start", number("1")},
                                            {"end", sqltree::sub(cp(limit_expr), number("1"))}});
    tail = sqltree::make(Kind::ArraySlice,
                         {{"this", cp(parts)}, {"start", cp(limit_expr)}, {"end", cp(n)}});
  }
  const SqlglotNode rest =
      sqltree::make(Kind::ArrayToString, {{"this", tail}, {"expression", cp(delimiter)}});
  SqlglotNode capped = sqltree::make(
      Kind::ArrayConcat,
      {{"this", head}, {"expressions", NodeList{_sqlg_singleton_varchar_array(b, rest)}}});
  return case_of(
      {branch(any_null({parts, limit_expr}), sqltree::null()),
       // A limit below 1 leaves no room for the remainder: it caps nothing.
       branch(sqltree::lt(cp(limit_expr), number("1")), sqltree::null()),
       branch(sqltree::lte(cp(n), cp(limit_expr)), cp(parts)),
       branch(sqltree::eq(cp(limit_expr), number("1")), _sqlg_singleton_varchar_array(b, whole))},
      std::move(capped));
}

SqlglotNode _sqlg_strpos_nth(const SqlgBuild& b, const SqlglotNode& string_expr,
                             const SqlglotNode& search, const SqlglotNode& occurrence) {
  SqlglotNode last = sqltree::sub(sqltree::add(length(string_expr), number("1")), length(search));
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    last = _sqlg_df_int(b, last);
  else if (b.ctx->base_language == LanguageEnum::DUCKDB)
    last = _sqlg_duckdb_int(last);
  const SqlglotNode series =
      sqltree::make(Kind::GenerateSeries, {{"start", number("1")}, {"end", last}});
  const SqlglotNode i = sqltree::to_identifier("i");
  const SqlglotNode matches_at = sqltree::eq(
      sqltree::make(Kind::Substring,
                    {{"this", cp(string_expr)}, {"start", cp(i)}, {"length", length(search)}}),
      cp(search));
  const SqlglotNode matches = sqltree::make(
      Kind::ArrayFilter,
      {{"this", series},
       {"expression",
        sqltree::make(Kind::Lambda, {{"this", matches_at}, {"expressions", NodeList{cp(i)}}})}});
  const SqlglotNode hit = _sqlg_array_element_at(b, matches, cp(occurrence));
  return case_of(
      {branch(any_null({string_expr, search, occurrence}), sqltree::null())},
      sqltree::make(Kind::Coalesce, {{"this", hit}, {"expressions", NodeList{number("0")}}}));
}

// --- Splitting and search ---------------------------------------------------------------------

SqlglotNode _sqlg_split(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode d = arg(b, "delimiter");
  const auto limit = b.p("limit");
  // DuckDB's STRING_SPLIT keeps the whole string for a NULL delimiter: there is no split then.
  if (!b.ne(limit)) {
    if (b.ctx->base_language == LanguageEnum::DUCKDB)
      return _sqlg_replace_column(
          _sqlg_form_nodes(duckdb_split_form(), "duckdb", "DUCKDB-FORM-PARSE",
                           "A DuckDB form of the catalogue does not parse.", {s, d}),
          "_TV_STOP", b.stop_text(_SPLIT_EMPTY_DELIMITER));
    if (b.ctx->base_language == LanguageEnum::BIGQUERY)
      return _sqlg_replace_column(_sqlg_bigquery_nodes(bigquery_split_form(), {s, d}), "_TV_STOP",
                                  b.stop_text(_SPLIT_EMPTY_DELIMITER));
    return _sqlg_split_parts(b, s, d);
  }
  const SqlglotNode l = b.recurse(limit);
  // Trino's SPLIT stops the query at a limit below 1, and at one past the INTEGER range, which
  // caps nothing: the first gives NULL, the second is the INTEGER range's end.
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return case_of(
        {branch(sqltree::make(Kind::LT, {{"this", cp(l)}, {"expression", number("1")}}),
                sqltree::null())},
        sqltree::make(Kind::Split,
                      {{"this", s},
                       {"expression", d},
                       {"limit", sqlg::sqlg_func("LEAST", {cp(l), number("2147483647")})}}));
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return _sqlg_replace_column(
        _sqlg_form_nodes(duckdb_split_capped_form(), "duckdb", "DUCKDB-FORM-PARSE",
                         "A DuckDB form of the catalogue does not parse.", {s, d, l}),
        "_TV_STOP", b.stop_text(_SPLIT_EMPTY_DELIMITER));
  return _sqlg_split_apply_limit(b, _sqlg_split_parts(b, s, d), d, l);
}

SqlglotNode _sqlg_split_part(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode d = arg(b, "delimiter");
  const SqlglotNode k = arg(b, "index");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY) {
    // A part past either end is '', a negative index counts from the end; each argument is
    // computed once (a one-row join).
    const SqlglotNode vs = sqltree::column("split_s");
    const SqlglotNode vd = sqltree::column("split_d");
    const SqlglotNode vk = sqltree::column("split_k");
    auto parts = [&] {
      return sqltree::make(Kind::Split, {{"this", cp(vs)}, {"expression", cp(vd)}});
    };
    auto at = [](SqlglotNode array, SqlglotNode index) {
      return sqltree::bracket(array, index, 1, true);
    };
    const SqlglotNode picked =
        sqltree::if_(sqltree::gte(cp(vk), number("0")), at(parts(), cp(vk)),
                     at(sqltree::anonymous("ARRAY_REVERSE", {parts()}), sqltree::neg(cp(vk))));
    const SqlglotNode result = sqltree::if_(
        any_null({vs, vd, vk}), sqltree::null(),
        sqltree::if_(sqltree::eq(cp(vd), text("")),
                     sqlg::sqlg_func("ERROR", {b.stop_text(_SPLIT_PART_EMPTY_DELIMITER)}),
                     sqltree::make(Kind::Coalesce,
                                   {{"this", picked}, {"expressions", NodeList{text("")}}})));
    // A derived table of one row, not value tables of UNNEST, whose names the column qualifier
    // would take for rows.
    const SqlglotNode row =
        sqltree::subquery(sqltree::select({sqltree::alias_(s, "split_s", false, false),
                                           sqltree::alias_(d, "split_d", false, false),
                                           sqltree::alias_(k, "split_k", false, false)}),
                          "", false);
    return sqltree::subquery(sqltree::select({result})->from_(row, false), "", false);
  }
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return _sqlg_replace_column(
        _sqlg_form_nodes(duckdb_split_part_form(), "duckdb", "DUCKDB-FORM-PARSE",
                         "A DuckDB form of the catalogue does not parse.", {s, d, k}),
        "_TV_STOP", b.stop_text(_SPLIT_PART_EMPTY_DELIMITER));
  if (b.ctx->base_language != LanguageEnum::TRINO)
    return sqltree::make(Kind::SplitPart,
                         {{"this", cp(s)}, {"delimiter", cp(d)}, {"part_index", cp(k)}});
  // Trino's own SPLIT_PART refuses an index below 1 and gives NULL past the last part: the part
  // is read from the split text, from the end for a negative index, '' past either end or for 0.
  // The NULL test keeps a NULL input NULL, which the COALESCE alone would turn into ''.
  const SqlglotNode part = sqltree::bracket(
      sqltree::make(Kind::Split, {{"this", cp(s)}, {"expression", cp(d)}}),
      sqltree::make(Kind::Nullif, {{"this", cp(k)}, {"expression", number("0")}}), 1, true);
  return case_of(
      {branch(any_null({s, d, k}), sqltree::null())},
      sqltree::make(Kind::Coalesce, {{"this", part}, {"expressions", NodeList{text("")}}}));
}

SqlglotNode _sqlg_strpos(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode x = arg(b, "search");
  const auto instance = b.p("instance");
  if (!b.ne(instance))
    return sqltree::make(Kind::StrPosition, {{"this", s}, {"substr", x}});
  const SqlglotNode n = b.recurse(instance);
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return sqltree::make(Kind::StrPosition, {{"this", s}, {"substr", x}, {"occurrence", n}});
  return _sqlg_strpos_nth(b, s, x, n);
}

SqlglotNode _sqlg_position(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode x = arg(b, "search");
  return sqltree::make(Kind::StrPosition, {{"this", s}, {"substr", x}});
}

std::string _rr_position_in() {
  return "Diagram(\n"
         "  Sequence(\n"
         "    Terminal(\"POSITION\"),\n"
         "    Terminal(\"(\"),\n"
         "    NonTerminal(\"search\"),\n"
         "    Terminal(\"IN\"),\n"
         "    NonTerminal(\"string\"),\n"
         "    Terminal(\")\"),\n"
         "  )\n"
         ")";
}

std::string _rr_concat_pipe() {
  return "Diagram(\n"
         "  Sequence(\n"
         "    NonTerminal(\"left\"),\n"
         "    Terminal(\"||\"),\n"
         "    NonTerminal(\"right\"),\n"
         "  )\n"
         ")";
}

// --- Characters, concatenation, formatting ---------------------------------------------------

SqlglotNode _sqlg_chr(const SqlgBuild& b) {
  SqlglotNode x = arg(b, "expr");
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    x = _sqlg_duckdb_int(x);
  return sqltree::make(Kind::Chr, {{"expressions", NodeList{x}}});
}

SqlglotNode _sqlg_codepoint(const SqlgBuild& b) {
  const SqlglotNode x = arg(b, "expr");
  const LanguageEnum language = b.ctx->base_language;
  // DuckDB and Trino answer an INTEGER code point.
  if (language == LanguageEnum::DUCKDB)
    return sqltree::cast(sqltree::make(Kind::Ascii, {{"this", x}}), "BIGINT", "duckdb");
  if (language == LanguageEnum::DATAFUSION)
    return sqltree::make(Kind::Ascii, {{"this", x}});
  if (language == LanguageEnum::TRINO) {
    const SqlglotNode first = sqltree::make(
        Kind::Substring, {{"this", x}, {"start", number("1")}, {"length", number("1")}});
    return sqltree::cast(
        sqlg::sqlg_func("codepoint", {sqltree::cast(first, "VARCHAR(1)", "trino")}), "BIGINT",
        "trino");
  }
  if (language == LanguageEnum::BIGQUERY)
    return sqlg::sqlg_func("UNICODE", {x});
  return sqlg::sqlg_func("codepoint", {x});
}

SqlglotNode _sqlg_concat_fn(const SqlgBuild& b) {
  // `a || b || c` nests a join per operator: the pieces of inlined joins are joined in one call.
  const std::vector<sqlg::ExprPtr> pieces =
      chain_operands(b.identifier, {"exprs"}, true, *b.ctx->local_features,
                     [&b](const sqlg::FeatureName& name) { return b.inlines(name); });
  // A call without pieces has no NULL test to join; its value is the empty string.
  if (pieces.empty())
    return text("");
  NodeList lowered;
  for (const auto& piece : pieces)
    lowered.push_back(b.recurse(piece));
  NodeList tests;
  for (const SqlglotNode& x : lowered)
    tests.push_back(sqltree::is_null(cp(x)));
  SqlglotNode any = tests.size() == 1 ? tests.front() : sqltree::or_(std::move(tests));
  const SqlglotNode array = sqltree::make(Kind::Array, {{"expressions", std::move(lowered)}});
  return case_of({branch(std::move(any), sqltree::null())},
                 sqltree::make(Kind::ArrayToString, {{"this", array}, {"expression", text("")}}));
}

SqlglotNode _sqlg_concat_ws_fn(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "delimiter");
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return sqltree::make(Kind::ConcatWs, {{"expressions", NodeList{s, arg(b, "exprs")}}});
  // DuckDB's array_to_string takes only a constant separator and joins with a comma where it is
  // NULL; its concat_ws takes a column, skips NULL pieces and keeps a NULL separator. The serving
  // runtime's array_to_string gives NULL where every piece is NULL, its concat_ws the empty
  // string, as DuckDB's.
  if (b.ctx->base_language == LanguageEnum::DUCKDB ||
      b.ctx->base_language == LanguageEnum::DATAFUSION) {
    if (const auto pieces = b.inner_exprs(b.p("exprs")); pieces && !pieces->empty()) {
      NodeList args{s};
      for (const auto& piece : *pieces)
        args.push_back(b.recurse(piece));
      return sqlg::sqlg_func("concat_ws", std::move(args));
    }
  }
  SqlglotNode joined =
      sqltree::make(Kind::ArrayToString, {{"this", arg(b, "exprs")}, {"expression", cp(s)}});
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return case_of({branch(sqltree::is_null(cp(s)), sqltree::null())}, std::move(joined));
  return joined;
}

namespace {

// One piece of a written C-style format as the rewrites below read it: a run of text, an escaped
// "%%", or a placeholder running from its "%" to its conversion, the first letter or "%" after it
// (a length such as "l" reads as the conversion, leaving the letter after it as text). A
// placeholder the text ends inside is `unfinished`.
struct FormatPiece {
  enum class Kind { TEXT, PERCENT, PLACEHOLDER, UNFINISHED };
  Kind kind = Kind::TEXT;
  std::string_view text;
  // The run of "-+ #0" after the "%", and the width and precision after it (each capped at 1000
  // so that a long run of digits cannot overflow).
  std::string_view flags;
  std::size_t width = 0;
  std::optional<std::size_t> precision;
  // The "*" widths or precisions (each reads a value) and whether an argument index stands in it.
  std::size_t stars = 0;
  bool indexed = false;
  char conversion = 0;
};

std::vector<FormatPiece> read_format_pieces(std::string_view format) {
  std::vector<FormatPiece> pieces;
  const auto digits = [&](std::size_t& i) {
    std::size_t n = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
      n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(format[i++] - '0'), 1000);
    return n;
  };
  for (std::size_t i = 0; i < format.size();) {
    FormatPiece piece;
    const std::size_t begin = i;
    if (format[i] != '%') {
      i = std::min(format.find('%', i), format.size());
      piece.text = format.substr(begin, i - begin);
      pieces.push_back(piece);
      continue;
    }
    if (++i < format.size() && format[i] == '%') {
      piece.kind = FormatPiece::Kind::PERCENT;
      piece.text = format.substr(begin, ++i - begin);
      pieces.push_back(piece);
      continue;
    }
    const std::size_t flags_at = i;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
      ++i;
    piece.flags = format.substr(flags_at, i - flags_at);
    piece.width = digits(i);
    if (i < format.size() && format[i] == '.')
      piece.precision = digits(++i);
    while (i < format.size() && !std::isalpha(static_cast<unsigned char>(format[i])) &&
           format[i] != '%')
      ++i;
    const std::string_view between = format.substr(begin, i - begin);
    piece.stars = static_cast<std::size_t>(std::ranges::count(between, '*'));
    piece.indexed = between.find('$') != std::string_view::npos;
    if (i >= format.size()) {
      piece.kind = FormatPiece::Kind::UNFINISHED;
      piece.text = format.substr(begin);
    } else {
      piece.kind = FormatPiece::Kind::PLACEHOLDER;
      piece.conversion = format[i];
      piece.text = format.substr(begin, ++i - begin);
    }
    pieces.push_back(piece);
  }
  return pieces;
}

// The values a written format reads (each placeholder and each "*" width or precision in it, "%%"
// none, as kBigqueryFormatCountAndOpen counts them when the query runs), and whether a whole
// number (`whole`) is read by %x, %X or %o, which BigQuery prints apart.
struct WrittenReads {
  std::size_t reads = 0;
  bool whole_in_base = false;
};

WrittenReads written_format_reads(std::string_view format, const std::vector<bool>& whole) {
  WrittenReads found;
  for (const auto pieces = read_format_pieces(format); const FormatPiece& piece : pieces) {
    if (piece.kind != FormatPiece::Kind::PLACEHOLDER && piece.kind != FormatPiece::Kind::UNFINISHED)
      continue;
    found.reads += piece.stars;
    if (std::string_view("xXo").find(piece.conversion) != std::string_view::npos &&
        found.reads < whole.size() && whole[found.reads])
      found.whole_in_base = true;
    ++found.reads;
  }
  return found;
}

// The text of whole number `a` under placeholder `s` (BigQuery columns): a negative under %x, %X
// and %o is its 64-bit two's complement with the placeholder's sign flag, prefix, precision, zero
// padding and width applied as DuckDB applies them; the "#" prefix of 0 is left out as DuckDB does.
std::string bigquery_whole_under(const std::string& s, const std::string& a) {
  const std::string c = "_tv_hx_c", g = "_tv_hx_g", w = "_tv_hx_w", p = "_tv_hx_p", d = "_tv_hx_d",
                    sg = "_tv_hx_s", pre = "_tv_hx_x", v = "_tv_hx_v";
  const std::string body = "CONCAT(" + sg + ", " + pre + ", " + d + ")";
  const std::string negative =
      "CASE WHEN STRPOS(" + g + ", '-') > 0 THEN RPAD(" + body + ", GREATEST(" + w + ", LENGTH(" +
      body + ")), ' ') WHEN STRPOS(" + g + ", '0') > 0 THEN CONCAT(" + sg + ", " + pre + ", LPAD(" +
      d + ", GREATEST(" + w + " - LENGTH(" + sg + ") - LENGTH(" + pre + "), LENGTH(" + d +
      ")), '0')) ELSE LPAD(" + body + ", GREATEST(" + w + ", LENGTH(" + body + ")), ' ') END";
  const std::string digit_form = "CONCAT('%', IF(" + c + " IN ('x', 'X', 'o'), " + c + ", 'x'))";
  return "(SELECT IF(" + v + " < 0 AND " + c + " IN ('x', 'X', 'o'), " + negative + ", FORMAT(IF(" +
         v + " = 0 AND " + c +
         " IN ('x', 'X', 'o'), REPLACE(_tv_hx_f, '#', ''), "
         "_tv_hx_f), " +
         v + ")) FROM (SELECT *, IF(STRPOS(" + g + ", '#') = 0 OR (" + c +
         " = 'o' AND STARTS_WITH(" + d + ", '0')), '', IF(" + c + " = 'o', '0', CONCAT('0', " + c +
         "))) AS " + pre + " FROM (SELECT *, LPAD(_tv_hx_r, GREATEST(LENGTH(_tv_hx_r), IFNULL(" +
         p + ", 0)), '0') AS " + d + ", IF(STRPOS(" + g + ", '+') > 0, '+', IF(STRPOS(" + g +
         ", ' ') > 0, ' ', '')) AS " + sg + " FROM (SELECT *, CONCAT(FORMAT(" + digit_form + ", " +
         v + " >> IF(" + c + " = 'o', 3, 4)), FORMAT(" + digit_form + ", " + v + " & IF(" + c +
         " = 'o', 7, 15))) AS _tv_hx_r FROM (SELECT _tv_hx_f, " + v + ", RIGHT(_tv_hx_f, 1) AS " +
         c + ", REGEXP_EXTRACT(_tv_hx_f, '^%([-+ #0]*)') AS " + g +
         ", IFNULL(CAST(NULLIF(REGEXP_EXTRACT(_tv_hx_f, '^%[-+ #0]*([0-9]*)'), '') AS INT64), "
         "0) AS " +
         w + ", CAST(IF(_tv_hx_q = '', '0', _tv_hx_q) AS INT64) AS " + p + " FROM (SELECT " + s +
         " AS _tv_hx_f, " + a + " AS " + v + ", REGEXP_EXTRACT(" + s +
         ", '[.]([0-9]*)[a-zA-Z]$') AS _tv_hx_q))))))";
}

// The text of a written format whose "*" widths or precisions read whole numbers and which prints
// a whole number under %x, %X or %o (BigQuery columns `_tv_fmt_a1`, ... holding the values): each
// placeholder is printed apart, its "*" written as the value read, a negative width as the - flag
// and a negative precision as none, as C reads them. Nullopt where the format reads more values
// than are given, or a "*" of a value that is no whole number.
std::optional<std::string> bigquery_starred_text(std::string_view format,
                                                 const std::vector<bool>& whole, std::size_t n) {
  const auto literal = [](std::string_view text) {
    return sqltree::generate(*sqltree::literal_string(text), "bigquery");
  };
  std::string text;
  std::size_t slot = 0;
  const auto next = [&]() -> std::optional<std::string> {
    if (slot >= n)
      return std::nullopt;
    return "_tv_fmt_a" + std::to_string(++slot);
  };
  for (const auto pieces = read_format_pieces(format); const FormatPiece& piece : pieces) {
    std::string part;
    if (piece.kind == FormatPiece::Kind::TEXT)
      part = literal(piece.text);
    else if (piece.kind == FormatPiece::Kind::PERCENT)
      part = "'%'";
    else if (piece.kind == FormatPiece::Kind::UNFINISHED || piece.indexed)
      return std::nullopt;
    else {
      std::string spec = literal(std::string("%") + std::string(piece.flags));
      const std::string_view rest = piece.text.substr(1 + piece.flags.size());
      std::size_t start = 0;
      for (std::size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] != '*')
          continue;
        const bool places = at > 0 && rest[at - 1] == '.';
        const std::size_t cut = places ? at - 1 : at;
        if (cut > start)
          spec += ", " + literal(rest.substr(start, cut - start));
        start = at + 1;
        if (slot >= whole.size() || !whole[slot])
          return std::nullopt;
        const std::optional<std::string> v = next();
        if (!v)
          return std::nullopt;
        if (places)
          spec += ", IF(" + *v + " < 0, '', CONCAT('.', CAST(" + *v + " AS STRING)))";
        else if (piece.flags.find('-') != std::string_view::npos)
          spec += ", CAST(ABS(" + *v + ") AS STRING)";
        else
          spec += ", IF(" + *v + " < 0, CONCAT('-', CAST(ABS(" + *v + ") AS STRING)), CAST(" + *v +
                  " AS STRING))";
      }
      spec += ", " + literal(rest.substr(start));
      spec = "CONCAT(" + spec + ")";
      const bool in_base =
          std::string_view("xXo").find(piece.conversion) != std::string_view::npos &&
          slot < whole.size() && whole[slot];
      const std::optional<std::string> v = next();
      if (!v)
        return std::nullopt;
      part = in_base ? bigquery_whole_under(spec, *v) : "FORMAT(" + spec + ", " + *v + ")";
    }
    text += (text.empty() ? "" : ", ") + part;
  }
  return "CONCAT(" + (text.empty() ? std::string("''") : text) + ")";
}

} // namespace

std::string bigquery_format_call(const std::string& format_sql,
                                 const std::optional<std::string>& written,
                                 const std::vector<std::string>& values,
                                 const std::vector<bool>& whole, const std::string& star_stop) {
  const std::size_t n = values.size();
  const std::optional<WrittenReads> reads =
      written ? std::optional(written_format_reads(*written, whole)) : std::nullopt;
  if (n == 0 || (reads && !reads->whole_in_base && reads->reads == n)) {
    std::string call = "FORMAT(" + format_sql;
    for (const std::string& value : values)
      call += ", " + value;
    return call + ")";
  }
  // BigQuery's FORMAT writes a negative's minus sign under a placeholder given a "*" as well:
  // such a written format is printed placeholder by placeholder, NULL where a value is NULL.
  if (reads && reads->whole_in_base && written->find('*') != std::string::npos)
    if (const std::optional<std::string> text = bigquery_starred_text(*written, whole, n)) {
      std::string any_null, given;
      for (std::size_t i = 1; i <= n; ++i) {
        const std::string a = "_tv_fmt_a" + std::to_string(i);
        any_null += (i > 1 ? " OR " : "") + a + " IS NULL";
        given += std::string(i > 1 ? ", " : "") + values[i - 1] + " AS " + a;
      }
      return "(SELECT IF(" + any_null + ", NULL, " + *text + ") FROM UNNEST([STRUCT(" + given +
             ")]))";
    }
  // A written format that leaves values over reads each of them through a placeholder printing
  // nothing, and is NULL where one is NULL.
  if (reads && !reads->whole_in_base && reads->reads < n) {
    std::string format = *written, any_null, read, given;
    for (std::size_t i = 1; i <= n; ++i) {
      const std::string a = "_tv_fmt_a" + std::to_string(i);
      any_null += (i > 1 ? " OR " : "") + a + " IS NULL";
      read += ", " + a;
      given += std::string(i > 1 ? ", " : "") + values[i - 1] + " AS " + a;
    }
    for (std::size_t i = reads->reads; i < n; ++i)
      format += "%.0t";
    return "(SELECT IF(" + any_null + ", NULL, FORMAT(" +
           sqltree::generate(*sqltree::literal_string(format), "bigquery") + read +
           ")) FROM UNNEST([STRUCT(" + given + ")]))";
  }
  const auto is_whole = [&](std::size_t i) { return i < whole.size() && whole[i]; };
  // A "*" reads a whole number: where one may stand before a value, each value is printed under
  // the placeholder it ends (`_tv_fmt_r`, a read per "*" and per placeholder, in order), the
  // placeholder's "*" written as the values before it, as C reads them.
  bool starred = false;
  for (std::size_t i = 1; i < n; ++i)
    starred = starred || is_whole(i - 1);
  std::string any_null = "_tv_fmt_f IS NULL", read, given, pieces, star_checks;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string a = "_tv_fmt_a" + std::to_string(i), at = std::to_string(i);
    any_null += " OR " + a + " IS NULL";
    read += ", " + a;
    given += ", " + values[i - 1] + " AS " + a;
    if (!starred) {
      const std::string spec = "_tv_fmt_p[SAFE_OFFSET(" + at + ")]";
      const std::string text =
          is_whole(i - 1) ? bigquery_whole_under(spec, a) : "FORMAT(" + spec + ", " + a + ")";
      pieces += ", IF(_tv_fmt_n >= " + at + ", CONCAT(" + text +
                ", REPLACE(_tv_fmt_l[SAFE_OFFSET(" + at + ")], '%%', '%')), '')";
      continue;
    }
    const std::string r = "_tv_fmt_r[SAFE_OFFSET(" + std::to_string(i - 1) + ")]";
    const std::string base = "_tv_fmt_p[SAFE_OFFSET(" + r + ".i)]";
    const auto width = [&](std::size_t j) {
      const std::string w = "_tv_fmt_a" + std::to_string(j);
      return "IF(" + w + " < 0, CONCAT(IF(STRPOS(" + base + ", '-') > 0, '', '-'), CAST(ABS(" + w +
             ") AS STRING)), CAST(" + w + " AS STRING))";
    };
    const auto places = [&](std::size_t j) {
      const std::string w = "_tv_fmt_a" + std::to_string(j);
      return "IF(" + w + " < 0, '', CONCAT('.', CAST(" + w + " AS STRING)))";
    };
    const bool one = i >= 2 && is_whole(i - 2), two = one && i >= 3 && is_whole(i - 3);
    std::string spec = base;
    if (one) {
      const std::string single = "IF(STRPOS(" + base + ", '.*') > 0, REPLACE(" + base + ", '.*', " +
                                 places(i - 1) + "), REPLACE(" + base + ", '*', " + width(i - 1) +
                                 "))";
      spec = "IF(" + r + ".c = 0, " + base + ", IF(" + r + ".c = 1, " + single +
             (two ? ", REPLACE(REPLACE(" + base + ", '.*', " + places(i - 1) + "), '*', " +
                        width(i - 2) + ")))"
                  : ", NULL))");
    }
    // A placeholder whose "*" would read a value other than a whole number is left to FORMAT.
    star_checks += " AND NOT IFNULL(" + r + ".s = " + r + ".c AND " + r + ".c >= " +
                   (two   ? "3"
                    : one ? "2"
                          : "1") +
                   ", FALSE)";
    const std::string text =
        is_whole(i - 1) ? bigquery_whole_under(spec, a) : "FORMAT(" + spec + ", " + a + ")";
    pieces += ", IF(" + r + ".s = " + r + ".c, CONCAT(" + text +
              ", REPLACE(_tv_fmt_l[SAFE_OFFSET(" + r + ".i)], '%%', '%')), '')";
  }
  const std::string n_text = std::to_string(n);
  const std::string split =
      "SELECT *, " + std::string(kBigqueryFormatCountAndOpen) +
      ", REGEXP_EXTRACT_ALL(CONCAT('%s', _tv_fmt_f), '(%[^a-zA-Z%]*[a-zA-Z])(?:[^%]|%%)*') AS "
      "_tv_fmt_p, REGEXP_EXTRACT_ALL(CONCAT('%s', _tv_fmt_f), "
      "'%[^a-zA-Z%]*[a-zA-Z]((?:[^%]|%%)*)') AS _tv_fmt_l FROM UNNEST([STRUCT(" +
      format_sql + " AS _tv_fmt_f" + given + ")])";
  const std::string covered = "LENGTH(ARRAY_TO_STRING(_tv_fmt_p, '')) + "
                              "LENGTH(ARRAY_TO_STRING(_tv_fmt_l, '')) = LENGTH(_tv_fmt_f) + 2";
  std::string from;
  if (!starred)
    from = "SELECT *, ARRAY_LENGTH(_tv_fmt_p) - 1 AS _tv_fmt_n, " + covered +
           " AND ARRAY_LENGTH(_tv_fmt_p) - 1 <= " + n_text +
           " AND STRPOS(ARRAY_TO_STRING(_tv_fmt_p, ''), '*') = 0 AS _tv_fmt_k FROM (" + split + ")";
  else
    // A "*" is read only as a width after the flags or as a precision.
    from = "SELECT *, " + covered + " AND ARRAY_LENGTH(_tv_fmt_r) <= " + n_text +
           " AND NOT EXISTS(SELECT 1 FROM UNNEST(_tv_fmt_p) AS _tv_fmt_q WHERE STRPOS(_tv_fmt_q, "
           "'*') > 0 AND NOT REGEXP_CONTAINS(_tv_fmt_q, '^%[-+ #0]*([*]|[0-9]*)([.]([*]|[0-9]*))?"
           "[a-zA-Z]$'))" +
           star_checks +
           " AS _tv_fmt_k FROM (SELECT *, ARRAY(SELECT AS STRUCT _tv_fmt_o2 AS i, _tv_fmt_s AS s, "
           "LENGTH(_tv_fmt_q) - LENGTH(REPLACE(_tv_fmt_q, '*', '')) AS c FROM UNNEST(_tv_fmt_p) "
           "AS _tv_fmt_q WITH OFFSET _tv_fmt_o2, UNNEST(GENERATE_ARRAY(0, LENGTH(_tv_fmt_q) - "
           "LENGTH(REPLACE(_tv_fmt_q, '*', '')))) AS _tv_fmt_s WHERE _tv_fmt_o2 > 0 ORDER BY "
           "_tv_fmt_o2, _tv_fmt_s) AS _tv_fmt_r FROM (" +
           split + "))";
  // Where the format's placeholders read a value each, the text is built placeholder by
  // placeholder, each value printed under its own; otherwise (a text that is no format, too few
  // values) BigQuery's FORMAT reads it whole, and fails where it fails.
  // A "*" read when the query runs from a value other than a whole number stops as DuckDB's
  // call stops, where BigQuery's FORMAT would fail with a text of its own: what reads each value
  // is "*" for a width or precision, else its placeholder.
  std::string not_whole;
  for (std::size_t i = 0; i < n; ++i)
    if (!is_whole(i))
      not_whole += (not_whole.empty() ? "" : ", ") + std::to_string(i);
  const std::string star_stops =
      written || not_whole.empty()
          ? ""
          : "IF(EXISTS(SELECT 1 FROM UNNEST(ARRAY(SELECT _tv_fmt_e FROM "
            "UNNEST(REGEXP_EXTRACT_ALL(REPLACE(_tv_fmt_f, '%%', ''), '%[^a-zA-Z%]*[a-zA-Z]')) AS "
            "_tv_fmt_q WITH OFFSET _tv_fmt_o3, UNNEST(ARRAY_CONCAT(REGEXP_EXTRACT_ALL(_tv_fmt_q, "
            "'[*]'), [_tv_fmt_q])) AS _tv_fmt_e WITH OFFSET _tv_fmt_o4 ORDER BY _tv_fmt_o3, "
            "_tv_fmt_o4)) AS _tv_fmt_e WITH OFFSET _tv_fmt_o5 WHERE _tv_fmt_e = '*' AND "
            "_tv_fmt_o5 IN (" +
                not_whole + ")), ERROR(" + star_stop + "), ";
  return "(SELECT IF(" + any_null + ", NULL, " + star_stops +
         "IF(_tv_fmt_k, CONCAT(REPLACE(_tv_fmt_l[OFFSET(0)], " + "'%%', '%')" + pieces +
         "), FORMAT(IF(_tv_fmt_o, _tv_fmt_f, CONCAT(_tv_fmt_f, " + "REPEAT('%.0t', GREATEST(" +
         n_text + " - _tv_fmt_c, 0))))" + read + "))" + (star_stops.empty() ? "" : ")") +
         ") FROM (" + from + "))";
}

std::string duckdb_format_call(const std::string& format_sql,
                               const std::optional<std::string>& written,
                               const std::vector<std::string>& values,
                               const std::vector<bool>& floating) {
  std::vector<std::string> args = values;
  std::string rewritten;
  bool changed = false;
  std::size_t slot = 0;
  const auto literal = [](std::string_view text) {
    return sqltree::generate(*sqltree::literal_string(text), "duckdb");
  };
  for (const auto pieces = written ? read_format_pieces(*written) : std::vector<FormatPiece>();
       const FormatPiece& piece : pieces) {
    if (piece.kind == FormatPiece::Kind::TEXT || piece.kind == FormatPiece::Kind::PERCENT) {
      rewritten += piece.text;
      continue;
    }
    // An argument index or an unfinished placeholder: the format stays.
    if (piece.kind == FormatPiece::Kind::UNFINISHED || piece.indexed) {
      changed = false;
      break;
    }
    if (piece.stars > 0) {
      // Each "*" reads a value before the placeholder's own.
      const std::size_t first = slot;
      slot += piece.stars;
      const bool places = piece.text.find(".*") != std::string_view::npos;
      if ((piece.conversion != 'd' && piece.conversion != 'i') || !places || piece.stars > 2 ||
          slot >= values.size()) {
        rewritten += piece.text;
        ++slot;
        continue;
      }
      // DuckDB prints 0 under %.*d given a precision of 0, where C prints no digit, and keeps the
      // 0 flag beside a precision that is not negative, which C's overrides (as under the -
      // flag or a negative width, which justify to the left).
      const bool starred_width = piece.stars == 2;
      const std::string flags(piece.flags), rest(piece.text.substr(1 + piece.flags.size()));
      std::string bare_flags = flags;
      std::erase(bare_flags, '0');
      const bool dash = flags.find('-') != std::string::npos;
      const std::string sign = flags.find('+') != std::string::npos   ? "+"
                               : flags.find(' ') != std::string::npos ? " "
                                                                      : "";
      const std::string w = "_tv_dw", p = "_tv_dp", x = "_tv_dx";
      std::string blank;
      if (starred_width) {
        const std::string n =
            "CAST(greatest(abs(" + w + "), " + std::to_string(sign.size()) + ") AS INTEGER)";
        const std::string left = "rpad(" + literal(sign) + ", " + n + ", ' ')";
        blank = dash ? left
                     : "CASE WHEN " + w + " < 0 THEN " + left + " ELSE lpad(" + literal(sign) +
                           ", " + n + ", ' ') END";
      } else {
        std::string text = sign;
        if (piece.width > text.size())
          text = dash ? text + std::string(piece.width - text.size(), ' ')
                      : std::string(piece.width - text.size(), ' ') + text;
        blank = literal(text);
      }
      std::string spec = literal("%" + bare_flags + rest);
      if (!dash && bare_flags.size() != flags.size())
        spec = "CASE WHEN " + p + " >= 0" + (starred_width ? " OR " + w + " < 0" : "") + " THEN " +
               spec + " ELSE " + literal("%" + flags + rest) + " END";
      // (DuckDB's greatest passes a NULL width over: printf gives NULL for it.)
      const std::string form = "CASE WHEN " + p + " = 0 AND " + x + " = 0" +
                               (starred_width ? " AND " + w + " IS NOT NULL" : "") + " THEN " +
                               blank + " ELSE printf(" + spec + ", " +
                               (starred_width ? w + ", " : "") + p + ", " + x + ") END";
      std::string bound = "list_transform([" + values[slot] + "], " + x + " -> " + form + ")[1]";
      bound = "list_transform([" + values[slot - 1] + "], " + p + " -> " + bound + ")[1]";
      if (starred_width)
        bound = "list_transform([" + values[first] + "], " + w + " -> " + bound + ")[1]";
      for (std::size_t i = first; i < slot; ++i)
        args[i].clear();
      args[slot++] = bound;
      rewritten += "%s";
      changed = true;
      continue;
    }
    std::string flags(piece.flags);
    const std::size_t width = piece.width;
    const std::optional<std::size_t> precision = piece.precision;
    std::string spec(piece.text);
    const char conversion = piece.conversion;
    const bool decimal = conversion == 'd' || conversion == 'i';
    // DuckDB zero-pads a number under the - flag as well, and one under %d or %i given a
    // precision, where C's - and that precision override the 0 flag (which BigQuery keeps for
    // %o, %x and %X, as DuckDB does).
    if (flags.find('0') != std::string::npos &&
        (flags.find('-') != std::string::npos || (decimal && precision))) {
      std::erase(flags, '0');
      spec = "%" + flags + std::string(piece.text.substr(1 + piece.flags.size()));
      changed = true;
    }
    // C prints no digit of 0 under %d or %i of precision 0, DuckDB a 0: the placeholder's text of
    // 0 is known here.
    if (decimal && precision == 0 && slot < values.size()) {
      std::string text = flags.find('+') != std::string::npos   ? "+"
                         : flags.find(' ') != std::string::npos ? " "
                                                                : "";
      if (width > text.size())
        text = flags.find('-') != std::string::npos ? text + std::string(width - text.size(), ' ')
                                                    : std::string(width - text.size(), ' ') + text;
      args[slot] = "list_transform([" + values[slot] + "], _tv_dx -> CASE WHEN _tv_dx = 0 THEN " +
                   literal(text) + " ELSE printf(" + literal(spec) + ", _tv_dx) END)[1]";
      rewritten += "%s";
      changed = true;
      ++slot;
      continue;
    }
    const bool fixed = conversion == 'f' || conversion == 'F';
    const bool zero = flags.find('0') != std::string::npos;
    if ((fixed || (zero && std::string_view("eEgG").find(conversion) != std::string_view::npos)) &&
        slot < values.size() && slot < floating.size() && floating[slot] &&
        spec.find_first_not_of("%-+ #0123456789.eEfFgG") == std::string::npos) {
      // DuckDB pads an infinity or NaN with zeros after it under the 0 flag, where C pads with
      // blanks before it (after it under -).
      std::string printed = "printf(" + literal(spec) + ", _tv_fx)";
      if (zero) {
        // The width's own zeros stay: only the flags lose theirs.
        std::string bare_flags = flags;
        std::erase(bare_flags, '0');
        const std::string blank = "%" + bare_flags + spec.substr(1 + flags.size());
        printed = "CASE WHEN isfinite(_tv_fx) THEN " + printed + " ELSE printf(" + literal(blank) +
                  ", _tv_fx) END";
      }
      std::string form = printed;
      if (fixed) {
        const std::size_t places = precision.value_or(6);
        const bool hash = flags.find('#') != std::string::npos;
        const std::string sign = std::string("CASE WHEN _tv_fx < 0 THEN '-' ELSE ") +
                                 (flags.find('+') != std::string::npos   ? "'+'"
                                  : flags.find(' ') != std::string::npos ? "' '"
                                                                         : "''") +
                                 " END";
        std::string body = "CAST(CAST(abs(_tv_fx) AS VARINT) AS VARCHAR)";
        if (places > 0 || hash)
          body += " || " + literal("." + std::string(places, '0'));
        // Past 1e30 the digits before the point alone fill 31 places.
        std::string exact = sign + " || " + body;
        if (width > 31) {
          const std::string w = std::to_string(width);
          if (flags.find('-') != std::string::npos)
            exact = "rpad(" + exact + ", CAST(greatest(" + w + ", length(" + exact +
                    ")) AS INTEGER), ' ')";
          else if (zero)
            exact = sign + " || lpad(" + body + ", CAST(greatest(" + w + " - length(" + sign +
                    "), length(" + body + ")) AS INTEGER), '0')";
          else
            exact = "lpad(" + exact + ", CAST(greatest(" + w + ", length(" + exact +
                    ")) AS INTEGER), ' ')";
        }
        form = "CASE WHEN abs(_tv_fx) >= 1e30 AND isfinite(_tv_fx) THEN " + exact + " ELSE " +
               printed + " END";
      }
      args[slot] = "list_transform([" + values[slot] + "], _tv_fx -> " + form + ")[1]";
      rewritten += "%s";
      changed = true;
    } else {
      rewritten += spec;
    }
    ++slot;
  }
  std::string call = "printf(" + (changed ? literal(rewritten) : format_sql);
  for (const std::string& arg : changed ? args : values)
    if (!arg.empty())
      call += ", " + arg;
  return call + ")";
}

std::string duckdb_held_format_call(const std::string& format_sql,
                                    const std::vector<std::string>& values,
                                    const std::vector<bool>& floating,
                                    const std::vector<bool>& whole, const std::string& stop,
                                    const std::string& star_stop) {
  if (values.empty())
    return "printf(" + format_sql + ")";
  const auto literal = [](std::string_view text) {
    return sqltree::generate(*sqltree::literal_string(text), "duckdb");
  };
  // The placeholder shapes, after an optional argument index; "%%" is taken out of the format
  // first, as it prints a percent sign and opens none.
  const std::string head = "%([0-9]+[$])?";
  const std::string width = "([0-9]+|[*])?", places = "([.]([0-9]*|[*]))?";
  const std::string always = head + "([-+ #0]*(-[-+ #0]*0|0[-+ #0]*-)|[-+ #]*0[-+ #0]*" + width +
                             "[.]([0-9]*|[*])[hlLqjzt]*[di]|[-+ #0]*#[-+ #0]*" + width + places +
                             "[hlLqjz]*[gG]|[-+ #0]*#[-+ #0]*" + width + "[.]0*[hlLqjz]*[eEfF])";
  const std::string zero_places = head + "[-+ #0]*" + width + "[.]0*[hlLqjzt]*[di]";
  const std::string star_places = "%[-+ #0]*" + width + "[.][*][hlLqjzt]*[di]";
  const std::string fixed = head + "[-+ #0]*" + width + places + "[hlLqjz]*[fF]";
  const std::string zero_padded = head + "[-+ #]*0[-+ #0]*" + width + places + "[hlLqjz]*[eEfFgG]";
  const std::string text = "replace(_tv_fh, '%%', '')";
  // What reads each value, in order: "*" for a width or precision given as a value, else the
  // placeholder's text; under argument indexes (which printf refuses beside plain placeholders
  // and beside "*") the placeholders naming that value, one after the other. Each entry's shapes
  // are tested once, so that a stop looks only at the placeholder its value meets.
  const std::string placeholders =
      "regexp_extract_all(" + text + ", '%[^a-zA-Z%]*[hlLqjzt]*[a-zA-Z]')";
  const std::string reads =
      "CASE WHEN strpos(" + text + ", '$') > 0 THEN list_transform(range(1, " +
      std::to_string(values.size() + 1) +
      "), _tv_fi -> array_to_string(list_filter(_tv_fps, _tv_fp -> starts_with(_tv_fp, '%' || "
      "CAST(_tv_fi AS VARCHAR) || '$')), '')) ELSE flatten(list_transform(_tv_fps, _tv_fp -> "
      "list_concat(regexp_extract_all(_tv_fp, '[*]'), [_tv_fp]))) END";
  const auto matches = [&](const std::string& on, const std::string& pattern) {
    return "regexp_matches(" + on + ", " + literal(pattern) + ")";
  };
  const std::string shapes = "list_transform(" + reads + ", _tv_fr -> [_tv_fr = '*', " +
                             matches("_tv_fr", zero_places) + ", " +
                             matches("_tv_fr", star_places) + ", " + matches("_tv_fr", fixed) +
                             ", " + matches("_tv_fr", zero_padded) + "])";
  std::string open, close, args, any_null, apart, not_whole;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool is_floating = i < floating.size() && floating[i];
    const bool is_whole = i < whole.size() && whole[i];
    // Each value is bound once to a lambda's parameter, read by the stops and by printf.
    const std::string x = "_tv_fh" + std::to_string(i + 1);
    const std::string shape = "_tv_fk[" + std::to_string(i + 1) + "]";
    open += "list_transform([" + values[i] + "], " + x + " -> ";
    close = ")[1]" + close;
    args += ", " + x;
    any_null += " OR " + x + " IS NULL";
    const auto add = [&](std::string& to, const std::string& condition) {
      to += (to.empty() ? "" : " OR ") + condition;
    };
    if (is_whole) {
      add(apart, "(" + shape + "[2] AND " + x + " = 0)");
      // %.*d given a precision of 0 by the value before prints no digit of 0 either.
      if (i > 0 && i - 1 < whole.size() && whole[i - 1])
        add(apart, "(" + shape + "[3] AND " + x + " = 0 AND _tv_fh" + std::to_string(i) + " = 0)");
    } else {
      // printf reads a width or precision from a whole number alone; BigQuery's FORMAT too.
      add(not_whole, shape + "[1]");
      if (is_floating)
        add(apart, "(" + shape + "[4] AND abs(" + x + ") >= 1e30 AND isfinite(" + x + ")) OR (" +
                       shape + "[5] AND NOT isfinite(" + x + "))");
    }
  }
  // A NULL value gives NULL whatever the format holds, as printf gives it.
  std::string body = "CASE WHEN _tv_fh IS NULL" + any_null + " THEN NULL";
  if (!not_whole.empty())
    body += " WHEN " + not_whole + " THEN error(" + star_stop + ")";
  body += " WHEN " + matches(text, always) + (apart.empty() ? "" : " OR " + apart) +
          " THEN error(" + stop + ") ELSE printf(_tv_fh" + args + ") END";
  return "list_transform([" + format_sql + "], _tv_fh -> list_transform([" + placeholders +
         "], _tv_fps -> list_transform([" + shapes + "], _tv_fk -> " + open + body + close +
         ")[1])[1])[1]";
}

std::string trino_format_call(const std::string& format_sql,
                              const std::optional<std::string>& written,
                              const std::vector<std::string>& values,
                              const std::vector<bool>& whole, const std::vector<bool>& timestamp) {
  const auto literal = [](std::string_view text) {
    return sqltree::generate(*sqltree::literal_string(text), "trino");
  };
  if (values.empty())
    return "format(" + format_sql + ")";
  // Each value is bound once to a lambda's parameter, read by the NULL test and by format.
  std::vector<std::string> args;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string x = "_tv_lp_ft" + std::to_string(i + 1);
    // Java's %s writes a TIMESTAMP as ISO 8601 ("2024-01-15T10:30", its zero seconds left out):
    // it is given the text CAST gives it, which the other back ends print.
    args.push_back(i < timestamp.size() && timestamp[i]
                       ? "IF(regexp_like(CAST(" + x +
                             " AS VARCHAR), '\\.\\d+$'), TRIM('.' FROM "
                             "TRIM('0' FROM CAST(" +
                             x + " AS VARCHAR))), CAST(" + x + " AS VARCHAR))"
                       : x);
  }
  std::string rewritten;
  bool changed = false;
  std::size_t slot = 0;
  for (const auto pieces = written ? read_format_pieces(*written) : std::vector<FormatPiece>();
       const FormatPiece& piece : pieces) {
    if (piece.kind == FormatPiece::Kind::TEXT || piece.kind == FormatPiece::Kind::PERCENT) {
      rewritten += piece.text;
      continue;
    }
    // An argument index or a value given width leaves the slots uncounted: the format stays.
    if (piece.kind == FormatPiece::Kind::UNFINISHED || piece.stars > 0 || piece.indexed) {
      changed = false;
      break;
    }
    const std::string spec(piece.text);
    const char conversion = piece.conversion;
    if (spec.find('#') != std::string::npos &&
        (conversion == 'x' || conversion == 'X' || conversion == 'o') && slot < values.size() &&
        slot < whole.size() && whole[slot]) {
      std::string bare = spec;
      std::erase(bare, '#');
      args[slot] = "IF(" + args[slot] + " = 0, format(" + literal(bare) + ", " + args[slot] +
                   "), format(" + literal(spec) + ", " + args[slot] + "))";
      rewritten += "%s";
      changed = true;
    } else {
      rewritten += spec;
    }
    ++slot;
  }
  std::string call = "format(" + (changed ? literal(rewritten) : format_sql), any_null;
  // Java's format writes "null" for a NULL value, where the other back ends give NULL. (Its
  // format is read once, in the call: a NULL format gives NULL there.)
  for (std::size_t i = 0; i < values.size(); ++i) {
    call += ", " + args[i];
    any_null += (any_null.empty() ? "" : " OR ") + std::string("_tv_lp_ft") +
                std::to_string(i + 1) + " IS NULL";
  }
  std::string body = "IF(" + any_null + ", NULL, " + call + "))";
  for (std::size_t i = values.size(); i-- > 0;)
    body = "TRANSFORM(ARRAY[" + values[i] + "], _tv_lp_ft" + std::to_string(i + 1) + " -> " + body +
           ")[1]";
  return body;
}

SqlglotNode _sqlg_format_fn(const SqlgBuild& b) {
  // The refusal comes first, as every dialect refusal of the catalogue does: an operand that
  // cannot compile must not hide it.
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DATAFUSION)
    refuse(b, "FORMAT-NOT-SUPPORTED-DIALECT",
           "FORMAT()/PRINTF() C-style formatting is not available on DataFusion; got ");
  const SqlglotNode f = arg(b, "format_string");
  NodeList values;
  // DuckDB's printf prints TRUE as 1 under %d, where the other engines fail: a BOOLEAN goes as its
  // text, which %s prints as they do and %d refuses, for a format known only when the query runs.
  for (auto inner = b.inner_exprs(b.p("values")); const auto& v : *inner) {
    const auto type = b.gto(v);
    values.push_back(language == LanguageEnum::DUCKDB && type && type->is_boolean()
                         ? sqltree::cast(b.recurse(v), "VARCHAR", "duckdb")
                         : b.recurse(v));
  }
  // The format as written, when it is a text literal, and the call's arguments in their order.
  const auto written_format = [&]() -> std::optional<std::string> {
    const auto& format = b.p("format_string");
    return format->is_literal() && format->get_value().is_str()
               ? std::optional<std::string>(format->get_value().as_str())
               : std::nullopt;
  };
  const auto format_then_values = [&] {
    NodeList out{f};
    out.insert(out.end(), values.begin(), values.end());
    return out;
  };
  if (language == LanguageEnum::DUCKDB) {
    NodeList args = format_then_values();
    if (b.p("format_string")->is_literal() && b.p("format_string")->get_value().is_str()) {
      std::vector<std::string> names;
      std::vector<bool> floating;
      for (auto inner = b.inner_exprs(b.p("values")); const auto& v : *inner) {
        names.push_back("_TV_P" + std::to_string(names.size() + 2));
        const auto type = b.gto(v);
        floating.push_back(type && type->is_xxxfloat());
      }
      const std::string call =
          duckdb_format_call("_TV_P1", b.p("format_string")->get_value().as_str(), names, floating);
      std::string plain = "printf(_TV_P1";
      for (const std::string& name : names)
        plain += ", " + name;
      if (call != plain + ")")
        return _sqlg_form_nodes(call, "duckdb", "DUCKDB-FORM-PARSE",
                                "A DuckDB form of the catalogue does not parse.", args);
      return sqlg::sqlg_func("printf", std::move(args));
    }
    if (values.empty())
      return sqlg::sqlg_func("printf", std::move(args));
    std::vector<std::string> names;
    std::vector<bool> floating, whole;
    for (auto inner = b.inner_exprs(b.p("values")); const auto& v : *inner) {
      names.push_back("_TV_P" + std::to_string(names.size() + 2));
      const auto type = b.gto(v);
      floating.push_back(type && type->is_xxxfloat());
      whole.push_back(type && type->is_xxxint());
    }
    const SqlglotNode form = _sqlg_form_nodes(
        duckdb_held_format_call("_TV_P1", names, floating, whole, "_TV_STOP", "_TV_STAR_STOP"),
        "duckdb", "DUCKDB-FORM-PARSE", "A DuckDB form of the catalogue does not parse.", args);
    return _sqlg_replace_column(
        _sqlg_replace_column(form, "_TV_STOP", b.stop_text(kDuckdbHeldFormatApart)),
        "_TV_STAR_STOP", b.stop_text(kHeldFormatStarNotWhole));
  }
  if (language == LanguageEnum::BIGQUERY) {
    std::vector<std::string> names{"_TV_P1"};
    std::vector<bool> whole;
    for (auto inner = b.inner_exprs(b.p("values")); const auto& v : *inner) {
      names.push_back("_TV_P" + std::to_string(names.size() + 1));
      const auto type = b.gto(v);
      whole.push_back(type && type->is_xxxint());
    }
    const std::optional<std::string> written = written_format();
    const NodeList args = format_then_values();
    return _sqlg_replace_column(
        _sqlg_bigquery_nodes(
            bigquery_format_call("_TV_P1", written,
                                 std::vector<std::string>(names.begin() + 1, names.end()), whole,
                                 "_TV_STAR_STOP"),
            args),
        "_TV_STAR_STOP", b.stop_text(kHeldFormatStarNotWhole));
  }
  if (language == LanguageEnum::TRINO && !values.empty()) {
    std::vector<std::string> names;
    std::vector<bool> whole, timestamp;
    for (auto inner = b.inner_exprs(b.p("values")); const auto& v : *inner) {
      names.push_back("_TV_P" + std::to_string(names.size() + 2));
      const auto type = b.gto(v);
      whole.push_back(type && type->is_xxxint());
      const auto* scalar = type ? dynamic_cast<const datamodel::ScalarType*>(type.get()) : nullptr;
      timestamp.push_back(type && type->is_timestamp() &&
                          !(scalar && scalar->with_time_zone.value_or(false)));
    }
    const std::optional<std::string> written = written_format();
    const NodeList args = format_then_values();
    return _sqlg_form_nodes(trino_format_call("_TV_P1", written, names, whole, timestamp), "trino",
                            "TRINO-FORM-PARSE", "A Trino form of the catalogue does not parse.",
                            args);
  }
  return sqltree::make(Kind::Format, {{"this", f}, {"expressions", std::move(values)}});
}

// --- Distances, case, length --------------------------------------------------------------------

SqlglotNode _sqlg_hamming_distance(const SqlgBuild& b) {
  const SqlglotNode x = arg(b, "expr1");
  const SqlglotNode y = arg(b, "expr2");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY) {
    // BigQuery has no such function: the same count, over the strings computed once.
    const SqlglotNode a = sqltree::column("ham_a"), z = sqltree::column("ham_b");
    const SqlglotNode i = sqltree::column("ham_i");
    auto char_at = [&](const SqlglotNode& t) {
      return sqltree::anonymous("SUBSTR", {cp(t), cp(i), number("1")});
    };
    auto one_row = [](const SqlglotNode& value, std::string_view alias) {
      return sqltree::alias_(sqltree::unnest({sqltree::array({value})}), alias, true, true, false);
    };
    const SqlglotNode positions = sqltree::alias_(
        sqltree::unnest({sqltree::anonymous("GENERATE_ARRAY", {number("1"), length(a)})}), "ham_i",
        true, true, false);
    const SqlglotNode count = sqltree::subquery(
        sqltree::select({sqltree::anonymous("COUNTIF", {sqltree::neq(char_at(a), char_at(z))})})
            ->from_(positions, false),
        "", false);
    const SqlglotNode body =
        case_of({branch(any_null({a, z}), sqltree::null()),
                 branch(sqltree::neq(length(a), length(z)),
                        sqlg::sqlg_func("ERROR", {b.stop_text(kHammingLengthsDiffer)}))},
                count);
    return sqltree::subquery(sqltree::select({body})
                                 ->from_(one_row(x, "ham_a"), false)
                                 ->join(one_row(y, "ham_b"), nullptr, "", "CROSS", false),
                             "", false);
  }
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return sqlg::sqlg_func("hamming_distance", {x, y});
  // DuckDB's hamming compares bytes: the characters at each position are compared instead.
  // Each string is read from its column (the function declares how often it is written).
  const SqlglotNode p = x, q = y, i = name("_tv_i");
  const auto char_at = [&](const SqlglotNode& t) {
    return sqltree::make(Kind::Substring,
                         {{"this", cp(t)}, {"start", cp(i)}, {"length", number("1")}});
  };
  const SqlglotNode differing = sqltree::make(
      Kind::ArrayFilter,
      {{"this", sqlg::sqlg_func("range", {number("1"), sqltree::add(length(p), number("1"))})},
       {"expression", sqltree::make(Kind::Lambda, {{"this", sqltree::neq(char_at(p), char_at(q))},
                                                   {"expressions", NodeList{cp(i)}}})}});
  const SqlglotNode body =
      case_of({branch(any_null({p, q}), sqltree::null()),
               branch(sqltree::neq(length(p), length(q)),
                      sqlg::sqlg_func("error", {b.stop_text(kHammingLengthsDiffer)}))},
              _sqlg_array_len(b, differing));
  return body;
}

SqlglotNode _sqlg_levenshtein_distance(const SqlgBuild& b) {
  const SqlglotNode x = arg(b, "expr1");
  const SqlglotNode y = arg(b, "expr2");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return sqlg::sqlg_func("EDIT_DISTANCE", {x, y});
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return sqltree::make(Kind::Levenshtein, {{"this", x}, {"expression", y}});
  // DuckDB's levenshtein edits bytes: the table of distances is built over characters, one row
  // for each character of the first string, each row from the one before. list_reduce keeps its
  // accumulator of the elements' type, so the positions are folded as one-element lists.
  // Each string is read from its column (the function declares how often it is written).
  const SqlglotNode p = x, q = y, row = name("_tv_r"), cur = name("_tv_c"), i = name("_tv_i"),
                    j = name("_tv_j");
  const auto lambda2 = [](const SqlglotNode& body, const SqlglotNode& acc, const SqlglotNode& x) {
    return sqltree::make(Kind::Lambda, {{"this", body}, {"expressions", NodeList{cp(acc), cp(x)}}});
  };
  const auto at = [&](const SqlglotNode& list, SqlglotNode index) {
    return _sqlg_array_element_at(b, cp(list), std::move(index));
  };
  const auto char_at = [](const SqlglotNode& t, const SqlglotNode& k) {
    return sqltree::make(Kind::Substring,
                         {{"this", cp(t)}, {"start", cp(k)}, {"length", number("1")}});
  };
  const auto upto = [](const std::string_view from, const SqlglotNode& t) {
    return sqlg::sqlg_func("range", {number(from), sqltree::add(length(t), number("1"))});
  };
  const auto positions = [&](const SqlglotNode& t) {
    const SqlglotNode k = name("_tv_k");
    return sqltree::make(
        Kind::Transform,
        {{"this", upto("1", t)},
         {"expression", sqltree::make(Kind::Lambda, {{"this", sqltree::array(NodeList{cp(k)})},
                                                     {"expressions", NodeList{cp(k)}}})}});
  };
  const SqlglotNode i_at = at(i, number("1")), j_at = at(j, number("1"));
  const SqlglotNode cost =
      case_of({branch(sqltree::eq(char_at(p, i_at), char_at(q, j_at)), number("0"))}, number("1"));
  const SqlglotNode cell = sqlg::sqlg_func(
      "least",
      {sqltree::add(at(row, sqltree::add(cp(j_at), number("1"))), number("1")),
       sqltree::add(at(cur, cp(j_at)), number("1")), sqltree::add(at(row, cp(j_at)), cost)});
  const SqlglotNode next_row = sqlg::sqlg_func(
      "list_reduce",
      {positions(q), lambda2(sqlg::sqlg_func("list_append", {cp(cur), cell}), cur, j), cp(i)});
  const SqlglotNode last_row =
      sqlg::sqlg_func("list_reduce", {positions(p), lambda2(next_row, row, i), upto("0", q)});
  const SqlglotNode body = case_of({branch(any_null({p, q}), sqltree::null())},
                                   at(last_row, sqltree::add(length(q), number("1"))));
  return body;
}

SqlglotNode _sqlg_lower(const SqlgBuild& b) {
  return sqltree::make(Kind::Lower, {{"this", arg(b, "expr")}});
}
SqlglotNode _sqlg_upper(const SqlgBuild& b) {
  return sqltree::make(Kind::Upper, {{"this", arg(b, "expr")}});
}

SqlglotNode _sqlg_title(const SqlgBuild& b) {
  const SqlglotNode x = arg(b, "expr");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::BIGQUERY) {
    // BigQuery's INITCAP starts a word after any punctuation too and keeps runs of blanks: the
    // text's runs of white space become one blank, the words start after a blank only, and a
    // text that is blank once trimmed of blanks comes back as it was, as on DuckDB. The text is
    // read three times, from its column (the function declares it).
    const SqlglotNode s = x;
    const SqlglotNode collapsed =
        sqltree::anonymous("REGEXP_REPLACE", {cp(s), text("\\s+"), text(" ")});
    const SqlglotNode title = sqltree::anonymous(
        "INITCAP", {sqltree::anonymous("TRIM", {collapsed, text(" ")}), text(" ")});
    const SqlglotNode blank = sqltree::eq(sqltree::anonymous("TRIM", {cp(s), text(" ")}), text(""));
    return case_of({branch(blank, cp(s))}, title);
  }
  // Trino has no initial-capitals function: it gets the same word-wise computation as DuckDB.
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO)
    return sqltree::make(Kind::Initcap, {{"this", x}});
  // Words are the pieces between runs of white space; a text that is blank once trimmed comes
  // back as it was.
  const SqlglotNode s = language == LanguageEnum::DUCKDB ? sqltree::cast(cp(x), "VARCHAR", "duckdb")
                                                         : sqltree::cast(cp(x), "VARCHAR", "trino");
  const SqlglotNode t = sqltree::make(Kind::Trim, {{"this", cp(s)}});
  const SqlglotNode blank = sqltree::eq(length(t), number("0"));
  const SqlglotNode w = sqltree::to_identifier("w");
  const SqlglotNode word = case_of(
      {branch(sqltree::eq(length(w), number("0")), text(""))},
      sqltree::make(
          Kind::Concat,
          {{"expressions",
            NodeList{sqltree::make(
                         Kind::Upper,
                         {{"this", sqltree::make(Kind::Substring, {{"this", cp(w)},
                                                                   {"start", number("1")},
                                                                   {"length", number("1")}})}}),
                     sqltree::make(
                         Kind::Lower,
                         {{"this", sqltree::make(Kind::Substring,
                                                 {{"this", cp(w)}, {"start", number("2")}})}})}}}));
  const SqlglotNode words =
      sqltree::make(Kind::RegexpSplit, {{"this", cp(t)}, {"expression", text("\\s+")}});
  const SqlglotNode mapped = sqltree::make(
      Kind::Transform,
      {{"this", words},
       {"expression",
        sqltree::make(Kind::Lambda, {{"this", word}, {"expressions", NodeList{cp(w)}}})}});
  const SqlglotNode joined =
      language == LanguageEnum::DUCKDB
          ? sqlg::sqlg_func("list_aggr", {mapped, text("string_agg"), text(" ")})
          : sqltree::make(Kind::ArrayToString, {{"this", mapped}, {"expression", text(" ")}});
  return case_of({branch(sqltree::is_null(cp(x)), sqltree::null()), branch(blank, cp(s))},
                 sqltree::make(Kind::Trim, {{"this", joined}}));
}

SqlglotNode _sqlg_length(const SqlgBuild& b) {
  return sqltree::make(Kind::Length, {{"this", arg(b, "expr")}});
}

// --- Padding, trimming, substrings -------------------------------------------------------------

namespace {

// A Trino form of this module written as SQL text, the i-th node in the place of _TV_P<i+1>.
SqlglotNode trino_nodes(const std::string& text, const NodeList& args) {
  return _sqlg_form_nodes(text, "trino", "TRINO-FORM-PARSE",
                          "A Trino form of the catalogue does not parse.", args);
}

} // namespace

SqlglotNode _sqlg_pad(const SqlgBuild& b, bool is_left) {
  SqlglotNode n = arg(b, "length");
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    n = _sqlg_duckdb_int(n);
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode f = arg(b, "pad");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY) {
    // An empty fill (BigQuery refuses any) cuts a text at least as long as the length, as on
    // DuckDB.
    if (!(f->is_string() && !f->text("this").empty()))
      return _sqlg_bigquery_nodes(
          bigquery_pad_form(is_left ? "LPAD" : "RPAD", "_TV_P1", "_TV_P2", "_TV_P3"), {s, n, f});
    // BigQuery refuses a negative length when the query runs, where DuckDB gives ''; its
    // GREATEST keeps a NULL length NULL.
    n = sqltree::make(Kind::Greatest, {{"this", n}, {"expressions", NodeList{number("0")}}});
  }
  if (b.ctx->base_language == LanguageEnum::TRINO) {
    // Trino refuses a negative length and an empty fill when the query runs.
    if (!(f->is_string() && !f->text("this").empty()))
      return trino_nodes(trino_pad_form(is_left ? "LPAD" : "RPAD"), {s, n, f});
    n = sqltree::make(Kind::Greatest, {{"this", n}, {"expressions", NodeList{number("0")}}});
  }
  return sqltree::make(Kind::Pad,
                       {{"this", s}, {"expression", n}, {"fill_pattern", f}, {"is_left", is_left}});
}

SqlglotNode _sqlg_trim(const SqlgBuild& b, std::string_view side) {
  std::vector<sqltree::Node::ArgEntry> args{{"this", arg(b, "expr")}};
  const auto chars = b.p("chars");
  const bool given = b.ne(chars);
  const LanguageEnum language = b.ctx->base_language;
  if (given)
    args.emplace_back("expression", b.recurse(chars));
  // BigQuery's and Trino's own default is every Unicode white space: the characters are named
  // there too.
  else if (language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION ||
           language == LanguageEnum::BIGQUERY || language == LanguageEnum::TRINO)
    args.emplace_back("expression", text(_DEFAULT_TRIM_CHARS));
  if (side == "leading")
    args.emplace_back("position", sqltree::var("LEADING"));
  else if (side == "trailing")
    args.emplace_back("position", sqltree::var("TRAILING"));
  else if (language == LanguageEnum::TRINO)
    args.emplace_back("position", sqltree::var("BOTH"));
  return sqltree::make(Kind::Trim, std::move(args));
}

SqlglotNode _sqlg_substr(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "expr");
  SqlglotNode start = arg(b, "start");
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    start = case_of({branch(sqltree::lt(cp(start), number("0")),
                            sqltree::add(length(s), sqltree::add(cp(start), number("1"))))},
                    cp(start));
  // BigQuery's and Trino's own SUBSTR agree for a written start from 1 and a written length
  // from 0.
  const auto written_from = [](const SqlglotNode& n, std::int64_t low) {
    return n->is_int() && std::stoll(n->text("this")) >= low;
  };
  const bool trino = b.ctx->base_language == LanguageEnum::TRINO;
  std::vector<sqltree::Node::ArgEntry> args{{"this", s}, {"start", start}};
  const auto len = b.p("length");
  if (!b.ne(len)) {
    if (trino && !written_from(start, 1))
      return trino_nodes(trino_substr_form(false), {s, start});
    return sqltree::make(Kind::Substring, std::move(args));
  }
  SqlglotNode length = b.recurse(len);
  if (!(written_from(start, 1) && written_from(length, 0))) {
    if (b.ctx->base_language == LanguageEnum::BIGQUERY)
      return _sqlg_bigquery_nodes(_BIGQUERY_SUBSTR, {s, start, length});
    if (trino)
      return trino_nodes(trino_substr_form(true), {s, start, length});
  }
  args.emplace_back("length", std::move(length));
  return sqltree::make(Kind::Substring, std::move(args));
}

SqlglotNode _sqlg_left_right(const SqlgBuild& b, Kind side) {
  SqlglotNode n = arg(b, "n");
  const SqlglotNode s = arg(b, "expr");
  const LanguageEnum language = b.ctx->base_language;
  // DuckDB and the serving runtime take a BIGINT count as it stands, but read a negative one as
  // "all but the last (first) -n characters"; a negative count takes no characters, as on Trino,
  // of a text that is not NULL.
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION)
    return sqltree::make(
        side, {{"this", s},
               {"expression", case_of({branch(sqltree::lt(cp(n), number("0")), number("0"))}, n)}});
  // BigQuery refuses a negative count when the query runs; its GREATEST keeps a NULL count NULL.
  if (language == LanguageEnum::BIGQUERY)
    return sqltree::make(
        side, {{"this", s},
               {"expression",
                sqltree::make(Kind::Greatest,
                              {{"this", n}, {"expressions", sqltree::NodeList{number("0")}}})}});
  if (language != LanguageEnum::TRINO)
    return sqltree::make(side, {{"this", s}, {"expression", n}});
  const SqlglotNode body =
      side == Kind::Left
          ? sqltree::make(Kind::Substring,
                          {{"this", cp(s)}, {"start", number("1")}, {"length", cp(n)}})
          : sqltree::make(Kind::Substring,
                          {{"this", cp(s)},
                           {"start", sqltree::sub(sqltree::add(length(s), number("1")), cp(n))}});
  // A NULL text or count is NULL, whatever the count.
  return case_of({branch(any_null({s, n}), sqltree::null()),
                  branch(sqltree::lte(cp(n), number("0")), text("")),
                  branch(sqltree::gte(cp(n), length(s)), cp(s))},
                 body);
}

SqlglotNode _sqlg_starts_with(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode x = arg(b, "search");
  return sqltree::make(Kind::StartsWith, {{"this", s}, {"expression", x}});
}

SqlglotNode _sqlg_ends_with(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode x = arg(b, "search");
  if (b.ctx->base_language != LanguageEnum::TRINO)
    return sqltree::make(Kind::EndsWith, {{"this", s}, {"expression", x}});
  const SqlglotNode tail = sqltree::make(
      Kind::Substring,
      {{"this", cp(s)}, {"start", sqltree::sub(sqltree::add(length(s), number("1")), length(x))}});
  return case_of({branch(any_null({s, x}), sqltree::null()),
                  branch(sqltree::eq(length(x), number("0")), sqltree::true_()),
                  branch(sqltree::gt(length(x), length(s)), sqltree::false_())},
                 sqltree::eq(tail, cp(x)));
}

// --- Replacement and transformation ---------------------------------------------------------

SqlglotNode _sqlg_replace(const SqlgBuild& b) {
  std::vector<sqltree::Node::ArgEntry> args{{"this", arg(b, "expr")},
                                            {"expression", arg(b, "search")}};
  const LanguageEnum language = b.ctx->base_language;
  if (const auto r = b.p("replace"); b.ne(r))
    args.emplace_back("replacement", b.recurse(r));
  else if (language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION ||
           language == LanguageEnum::BIGQUERY)
    args.emplace_back("replacement", text(""));
  return sqltree::make(Kind::Replace, std::move(args));
}

SqlglotNode _sqlg_reverse(const SqlgBuild& b) {
  // DuckDB's REVERSE keeps grapheme clusters whole; the code points are reversed one by one.
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return sqltree::anonymous(
        "ARRAY_TO_STRING",
        {sqltree::anonymous("LIST_REVERSE",
                            {sqltree::anonymous("STRING_SPLIT", {arg(b, "expr"), text("")})}),
         text("")});
  return sqltree::make(Kind::Reverse, {{"this", arg(b, "expr")}});
}

SqlglotNode _sqlg_soundex(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::TRINO)
    refuse(b, "SOUNDEX-NOT-SUPPORTED-DIALECT", "SOUNDEX() is not available for SQL dialect ");
  return sqltree::make(Kind::Soundex, {{"this", arg(b, "expr")}});
}

SqlglotNode _sqlg_translate(const SqlgBuild& b) {
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DATAFUSION)
    refuse(b, "TRANSLATE-NOT-SUPPORTED-DIALECT",
           "TRANSLATE() is not available on DataFusion; got ");
  if (language == LanguageEnum::BIGQUERY)
    refuse(b, "TRANSLATE-NOT-SUPPORTED-DIALECT", "TRANSLATE() is not available for SQL dialect ");
  const SqlglotNode s = arg(b, "expr");
  const SqlglotNode from = arg(b, "from");
  const SqlglotNode to = arg(b, "to");
  return sqlg::sqlg_func("translate", {s, from, to});
}

SqlglotNode _sqlg_word_stem(const SqlgBuild& b) {
  if (b.ctx->base_language != LanguageEnum::TRINO)
    refuse(b, "WORD-STEM-NOT-SUPPORTED-DIALECT", "WORD_STEM() is not available for SQL dialect ");
  NodeList args{arg(b, "expr")};
  if (const auto lang = b.p("lang"); b.ne(lang))
    args.push_back(b.recurse(lang));
  return sqlg::sqlg_func("word_stem", std::move(args));
}

SqlglotNode _sqlg_luhn_check(const SqlgBuild& b) {
  SqlglotNode x = arg(b, "expr");
  // Separators (hyphens, blanks) must not count against the check digit.
  if (b.ctx->base_language == LanguageEnum::TRINO)
    x = sqltree::make(Kind::RegexpReplace,
                      {{"this", x}, {"expression", text("[^0-9]")}, {"replacement", text("")}});
  return sqlg::sqlg_func("luhn_check", {x});
}

} // namespace tarnvale::translator::functions::sql::string
