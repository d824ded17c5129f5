// Date formats written as templates of words (YYYY-MM-DD HH24:MI:SS), as postgres and snowflake
// write them, to and from strftime notation. Only elements whose output is the same in both
// notations are translated: postgres' blank-padded Month and Day, upper-case month names and
// elements strftime has no counterpart for are refused by name.
#include "common.h"

namespace sqltree::dialects {
namespace {

struct TemplateElement {
  const char* word;     // as the template writes it
  const char* strftime; // nullptr: an element of the template that has no strftime counterpart
  bool exact_case;      // the word's case changes its output (Mon, MON, mon)
};

// Longest words are matched first, so the order does not matter.
constexpr TemplateElement kPostgres[] = {
    {"YYYY", "%Y", false},
    {"YY", "%y", false},
    {"MM", "%m", false},
    {"DDD", "%j", false},
    {"DD", "%d", false},
    {"HH24", "%H", false},
    {"HH12", "%I", false},
    {"HH", "%I", false},
    {"MI", "%M", false},
    {"SS", "%S", false},
    {"US", "%f", false},
    {"MS", "%g", false},
    {"FMDD", "%-d", false},
    {"FMMM", "%-m", false},
    {"FMHH24", "%-H", false},
    {"FMHH12", "%-I", false},
    {"FMHH", "%-I", false},
    {"Mon", "%b", true},
    {"FMMon", "%b", true},
    {"FMMonth", "%B", true},
    {"Dy", "%a", true},
    {"FMDy", "%a", true},
    {"FMDay", "%A", true},
    {"AM", "%p", true},
    {"PM", "%p", true},
    // blank-padded names, upper- and lower-case names, lower-case meridiem
    {"Month", nullptr, true},
    {"MONTH", nullptr, true},
    {"month", nullptr, true},
    {"Day", nullptr, true},
    {"DAY", nullptr, true},
    {"day", nullptr, true},
    {"MON", nullptr, true},
    {"mon", nullptr, true},
    {"DY", nullptr, true},
    {"dy", nullptr, true},
    {"am", nullptr, true},
    {"pm", nullptr, true},
};

// snowflake's words are read without regard to case; MON and DY print as Jan and Mon.
constexpr TemplateElement kSnowflake[] = {
    {"YYYY", "%Y", false}, {"YY", "%y", false},  {"MMMM", "%B", false}, {"MON", "%b", false},
    {"MM", "%m", false},   {"DD", "%d", false},  {"DY", "%a", false},   {"HH24", "%H", false},
    {"HH12", "%I", false}, {"AM", "%p", false},  {"PM", "%p", false},   {"MI", "%M", false},
    {"SS", "%S", false},   {"FF3", "%g", false}, {"FF6", "%f", false},
};

// Characters that stand for themselves outside quotes in every template notation.
bool plain_separator(char c) {
  return c == ' ' || c == '-' || c == '/' || c == ':' || c == '.' || c == ',' || c == ';' ||
         c == '_' || c == '(' || c == ')';
}

bool matches(std::string_view text, std::size_t i, const TemplateElement& e) {
  std::string_view w(e.word);
  if (text.size() - i < w.size())
    return false;
  for (std::size_t k = 0; k < w.size(); ++k) {
    char a = text[i + k], b = w[k];
    if (e.exact_case ? a != b
                     : std::toupper(static_cast<unsigned char>(a)) !=
                           std::toupper(static_cast<unsigned char>(b)))
      return false;
  }
  return true;
}

std::pair<const TemplateElement*, std::size_t> elements(Notation n) {
  if (n == Notation::POSTGRES)
    return {kPostgres, std::size(kPostgres)};
  return {kSnowflake, std::size(kSnowflake)};
}

// A quoted run "..." of literal text (a backslash escapes the next character).
std::optional<std::string> quoted_text(std::string_view text, std::size_t& i) {
  std::string out;
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
      continue;
    }
    if (text[i] == '"') {
      ++i;
      return out;
    }
    out += text[i];
  }
  return std::nullopt;
}

} // namespace

bool is_template_notation(Notation n) {
  return n == Notation::POSTGRES || n == Notation::SNOWFLAKE;
}

std::optional<std::string> template_to_strftime(std::string_view text, Notation from,
                                                std::string* bad) {
  auto [table, count] = elements(from);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (plain_separator(c)) {
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      auto lit = quoted_text(text, i);
      if (!lit) {
        *bad = "\" (an unclosed quote)";
        return std::nullopt;
      }
      for (char l : *lit)
        out += l == '%' ? std::string("%%") : std::string(1, l);
      continue;
    }
    const TemplateElement* best = nullptr;
    for (std::size_t k = 0; k < count; ++k)
      if (matches(text, i, table[k]) &&
          (!best || std::string_view(table[k].word).size() > std::string_view(best->word).size()))
        best = &table[k];
    if (!best || !best->strftime) {
      std::size_t len = best ? std::string_view(best->word).size() : 1;
      *bad = std::string(text.substr(i, len));
      return std::nullopt;
    }
    out += best->strftime;
    i += std::string_view(best->word).size();
  }
  return out;
}

std::optional<std::string> strftime_to_template(std::string_view text, Notation to,
                                                std::string* bad) {
  auto [table, count] = elements(to);
  std::string out, literal;
  auto flush = [&] {
    if (literal.empty())
      return;
    out += '"';
    for (char l : literal)
      out += l == '"' || l == '\\' ? std::string("\\") + l : std::string(1, l);
    out += '"';
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      if (plain_separator(text[i])) {
        flush();
        out += text[i];
      } else {
        literal += text[i];
      }
      ++i;
      continue;
    }
    std::size_t len = i + 1 < text.size() && text[i + 1] == '-' ? 3 : 2;
    std::string_view element = text.substr(i, len);
    if (element == "%%") {
      literal += '%';
      i += 2;
      continue;
    }
    // The first word of the table that gives the element (%h is %b).
    std::string_view want = element == "%h" ? std::string_view("%b") : element;
    const TemplateElement* found = nullptr;
    for (std::size_t k = 0; k < count && !found; ++k)
      if (table[k].strftime && want == table[k].strftime)
        found = &table[k];
    if (!found) {
      *bad = std::string(element);
      return std::nullopt;
    }
    flush();
    out += found->word;
    i += len;
  }
  flush();
  return out;
}

} // namespace sqltree::dialects
