/*
 * Python-style string operations on UTF-8 text (case mapping, character classes, slicing, strip,
 * split, repr) and the repr of floats. Text is read through one decoder, which turns a malformed
 * byte into U+FFFD, so functions that re-encode what they decoded return well-formed replacements,
 * while slicing copies the input's own bytes. ICU works in UTF-16: whole strings and single code
 * points are converted, mapped by an ICU function and converted back. Several operations take a
 * shortcut for ASCII text, whose answers must agree with the general path. The one state kept
 * between calls is a titlecasing map for each thread.
 */
#include "value/unicode.h"

#include "internal.h"

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace value {

namespace {

// Decodes one code point at s[i]; advances i. Invalid sequences give U+FFFD and skip one byte.
char32_t next_cp(std::string_view s, std::size_t& i) {
  // The caller guarantees i < s.size(); nothing here checks it.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int n;
  char32_t cp;
  // n is the number of continuation bytes to follow, and cp starts with the payload bits of the
  // lead byte. C0 and C1 are left out because they could only begin overlong forms, and leads
  // above F4 because they would pass U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The last byte needed is s[i + n], so a sequence cut off by the end of the text is refused
  // before it is read.
  if (i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2 41
    // gives U+FFFD and then 'A'.
    if ((d & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC, the
    // euro sign.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Well-shaped sequences can still be illegal: E0 80 80 is an overlong zero (below 0x800), ED A0
  // 80 is the surrogate U+D800, and F4 90 80 80 lies beyond U+10FFFF.
  const char32_t min = n == 1 ? 0x80 : (n == 2 ? 0x800 : 0x10000);
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n + 1;
  return cp;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80)
      return false;
  return true;
}

// Decides what py_str_repr leaves unescaped. Separators other than the ASCII space count as
// unprintable, so a no-break space is shown as an escape; U+FFFD is a symbol and counts as
// printable.
bool printable(char32_t cp) {
  if (cp < 0x80)
    return cp >= 0x20 && cp < 0x7f;
  // Assigned in Unicode 15.1, which the system's ICU may predate.
  if ((cp >= 0x2EBF0 && cp <= 0x2EE5D) || (cp >= 0x2FFC && cp <= 0x2FFF) || cp == 0x31EF)
    return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
  case U_CONTROL_CHAR:
  case U_FORMAT_CHAR:
  case U_SURROGATE:
  case U_PRIVATE_USE_CHAR:
  case U_UNASSIGNED:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
  case U_SPACE_SEPARATOR:
    return false;
  default:
    return true;
  }
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t cp : decode_utf8(s)) {
    if (cp >= 0x10000) {
      // Above the basic plane a code point becomes a surrogate pair: U+1F600 less 0x10000 is
      // 0xF600, whose upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string from_utf16(const std::u16string& s) {
  std::u32string cps;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate is joined with its successor only if that is a low one; the bound is tested
    // before s[i + 1] is read.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    cps += c;
  }
  return encode_utf8(cps);
}

// Runs a whole string through an ICU function with the signature of u_strToUpper. The empty locale
// is ICU's root locale, so results do not depend on the machine's settings. If ICU reports a
// failure, the text comes back unchanged.
template <class Fn> std::string map_case(std::string_view s, Fn fn) {
  std::u16string src = to_utf16(s);
  std::u16string dst(src.size() * 3 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n =
      fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
         reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU still returns the full length needed, so the second call gets exactly that,
    // plus one unit for the terminator. The error must be reset first, since ICU functions return
    // at once when handed a failure code.
    dst.assign(static_cast<std::size_t>(n) + 1, u'\0');
    err = U_ZERO_ERROR;
    n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
           reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
  }
  if (U_FAILURE(err))
    return std::string(s);
  dst.resize(static_cast<std::size_t>(n));
  return from_utf16(dst);
}

} // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t before = i;
    char32_t cp = next_cp(s, i);
    // A U+FFFD really present in the text takes three bytes (EF BF BD), whereas a decoding error
    // advances by one; the distance moved tells them apart.
    if (cp == 0xFFFD && i == before + 1)
      return false;
  }
  return true;
}

// Counts a malformed byte as one code point, which keeps the result equal to the size of
// decode_utf8's output and to the positions codepoint_substr walks.
std::size_t codepoint_length(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      next_cp(s, i);
    }
    ++n;
  }
  return n;
}

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size())
    out.push_back(next_cp(s, i));
  return out;
}

// Does no validation: the value is split into six-bit groups by its size alone. U+00E9 gives C3
// (0xC0 | 3) and A9 (0x80 | 0x29).
std::string encode_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string encode_utf8(const std::u32string& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      out += encode_utf8(c);
  }
  return out;
}

// Slices as Python's s[start:stop] does: negative positions count from the end, and both are then
// clamped to 0..n. In "héllo", -3 and 5 become 2 and 5; the walk finds position 2 at byte 3 and
// stops at byte 6, giving "llo".
std::string codepoint_substr(std::string_view s, std::int64_t start, std::int64_t stop) {
  const bool ascii = is_ascii(s);
  const std::int64_t n =
      ascii ? static_cast<std::int64_t>(s.size()) : static_cast<std::int64_t>(codepoint_length(s));
  auto clamp = [n](std::int64_t x) {
    if (x < 0)
      x += n;
    return x < 0 ? 0 : (x > n ? n : x);
  };
  start = clamp(start);
  stop = clamp(stop);
  if (stop <= start)
    return {};
  if (ascii)
    return std::string(s.substr(std::size_t(start), std::size_t(stop - start)));
  std::size_t i = 0, begin = 0;
  std::int64_t k = 0;
  // Since start < stop <= n here, the walk is sure to pass start and set `begin`; on leaving, i is
  // the byte just after the last code point wanted.
  while (i < s.size() && k < stop) {
    if (k == start)
      begin = i;
    next_cp(s, i);
    ++k;
  }
  return std::string(s.substr(begin, i - begin));
}

namespace {
// ASCII text in one pass: copies and maps, and reports false at the first non-ASCII byte.
template <char From, char To> bool ascii_case(std::string_view s, std::string& out) {
  // When this returns false, `out` holds a partly mapped text of full size; the callers drop it
  // and map the whole input again through ICU.
  out.resize(s.size());
  char* d = out.data();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
    d[i] = c >= From && c <= static_cast<char>(From + 25) ? static_cast<char>(c + (To - From)) : c;
  }
  return true;
}
} // namespace

std::string str_upper(std::string_view s) {
  std::string out;
  if (ascii_case<'a', 'A'>(s, out))
    return out;
  return map_case(s, u_strToUpper);
}

std::string str_lower(std::string_view s) {
  std::string out;
  if (ascii_case<'A', 'a'>(s, out))
    return out;
  return map_case(s, u_strToLower);
}

// The set is Python's, which includes the control separators 0x1C to 0x1F but not the zero-width
// space U+200B.
bool py_isspace(char32_t cp) {
  switch (cp) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x1C:
  case 0x1D:
  case 0x1E:
  case 0x1F:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool py_isprintable(char32_t cp) {
  return printable(cp);
}

bool py_isalpha(char32_t cp) {
  // Setting bit 0x20 folds capitals onto small letters; the neighbours '@' and '[' land on '`' and
  // '{', just outside the range.
  if (cp < 0x80)
    return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  if (cp >= 0x2EBF0 && cp <= 0x2EE5D)
    return true; // Unicode 15.1 ideographs
  switch (u_charType(static_cast<UChar32>(cp))) {
  case U_UPPERCASE_LETTER:
  case U_LOWERCASE_LETTER:
  case U_TITLECASE_LETTER:
  case U_MODIFIER_LETTER:
  case U_OTHER_LETTER:
    return true;
  default:
    return false;
  }
}

bool py_isdecimal(char32_t cp) {
  if (cp < 0x80)
    return cp >= '0' && cp <= '9';
  // The three numeric tests widen step by step: '5' passes all, superscript two is a digit but not
  // a decimal, and one half is numeric only.
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

bool py_isdigit(char32_t cp) {
  if (cp < 0x80)
    return cp >= '0' && cp <= '9';
  const int nt = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
  return nt == U_NT_DECIMAL || nt == U_NT_DIGIT;
}

bool py_isnumeric(char32_t cp) {
  if (cp < 0x80)
    return cp >= '0' && cp <= '9';
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool py_isalnum(char32_t cp) {
  return py_isalpha(cp) || py_isdecimal(cp) || py_isdigit(cp) || py_isnumeric(cp);
}

namespace {

bool is_cased(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
}
bool is_case_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// The full mapping of one code point through an ICU case function.
template <class Fn> std::string map_one(char32_t cp, Fn fn) {
  std::u16string src;
  append_utf16(src, cp);
  // Sixteen units leave ample room for the mapping of one code point, which may be longer than its
  // source (sharp s uppercases to "SS"). An ICU failure gives the code point back unmapped.
  char16_t dst[16];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n =
      fn(reinterpret_cast<UChar*>(dst), 16, reinterpret_cast<const UChar*>(src.data()),
         static_cast<int32_t>(src.size()), &err);
  if (U_FAILURE(err))
    return encode_utf8(cp);
  return from_utf16(std::u16string(dst, static_cast<std::size_t>(n)));
}

std::string upper_one(char32_t cp) {
  if (cp < 0x80)
    return std::string(1, static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
  return map_one(cp, [](UChar* d, int32_t cap, const UChar* s, int32_t n, UErrorCode* e) {
    return u_strToUpper(d, cap, s, n, "", e);
  });
}

// Lowercase of cps[i]; a capital sigma becomes final sigma at the end of a word, as Python does.
std::string lower_at(const std::vector<char32_t>& cps, std::size_t i) {
  const char32_t cp = cps[i];
  if (cp < 0x80)
    return std::string(1, static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
  if (cp == 0x3A3) {
    // The sigma is final when, ignoring marks and other case-ignorable characters, a cased letter
    // precedes it and none follows. The last one of "ΟΔΟΣ" becomes ς; a sigma standing alone
    // becomes σ. This is why the function takes the whole text and not one code point.
    std::size_t j = i;
    while (j > 0 && is_case_ignorable(cps[j - 1]))
      --j;
    bool final_sigma = j > 0 && is_cased(cps[j - 1]);
    if (final_sigma) {
      std::size_t k = i + 1;
      while (k < cps.size() && is_case_ignorable(cps[k]))
        ++k;
      final_sigma = k == cps.size() || !is_cased(cps[k]);
    }
    return encode_utf8(final_sigma ? U'\u03C2' : U'\u03C3');
  }
  return map_one(cp, [](UChar* d, int32_t cap, const UChar* s, int32_t n, UErrorCode* e) {
    return u_strToLower(d, cap, s, n, "", e);
  });
}

std::string title_one(char32_t cp) {
  if (cp < 0x80)
    return upper_one(cp);
  // Whole-string titlecasing of a single code point is its full titlecase mapping.
  thread_local UCaseMap* csm = [] {
    UErrorCode err = U_ZERO_ERROR;
    return ucasemap_open("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, &err);
  }();
  if (!csm)
    return upper_one(cp);
  return map_one(cp, [](UChar* d, int32_t cap, const UChar* s, int32_t n, UErrorCode* e) {
    return ucasemap_toTitle(csm, d, cap, s, n, e);
  });
}

bool is_upper(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool is_lower(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

} // namespace

std::string str_title(std::string_view s) {
  const auto cps = decode_utf8(s);
  std::string out;
  out.reserve(s.size());
  bool previous_cased = false;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    out += previous_cased ? lower_at(cps, i) : title_one(cps[i]);
    // Judged on the original character, not its mapped form. An uncased character starts a new
    // word, so "they're" becomes "They'Re", as in Python.
    previous_cased = cps[i] < 0x80 ? py_isalpha(cps[i]) : is_cased(cps[i]);
  }
  return out;
}

std::string str_capitalize(std::string_view s) {
  const auto cps = decode_utf8(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < cps.size(); ++i)
    out += i == 0 ? title_one(cps[i]) : lower_at(cps, i);
  return out;
}

std::string str_swapcase(std::string_view s) {
  const auto cps = decode_utf8(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // Characters that are neither upper nor lower, such as digits and titlecase digraphs, pass
    // through.
    if (is_upper(cps[i]))
      out += lower_at(cps, i);
    else if (is_lower(cps[i]))
      out += upper_one(cps[i]);
    else
      out += encode_utf8(cps[i]);
  }
  return out;
}

std::string str_casefold(std::string_view s) {
  // For ASCII, folding and lowercasing agree; beyond it they differ, sharp s folding to "ss".
  if (is_ascii(s))
    return str_lower(s);
  return map_case(
      s, [](UChar* d, int32_t cap, const UChar* src, int32_t n, const char*, UErrorCode* e) {
        return u_strFoldCase(d, cap, src, n, U_FOLD_CASE_DEFAULT, e);
      });
}

std::string str_strip(std::string_view s) {
  if (is_ascii(s)) { // the blanks of an ASCII text are bytes: nothing to decode
    std::size_t a = 0, b = s.size();
    while (a < b && py_isspace(static_cast<unsigned char>(s[a])))
      ++a;
    while (b > a && py_isspace(static_cast<unsigned char>(s[b - 1])))
      --b;
    return std::string(s.substr(a, b - a));
  }
  auto cps = decode_utf8(s);
  std::size_t a = 0, b = cps.size();
  while (a < b && py_isspace(cps[a]))
    ++a;
  while (b > a && py_isspace(cps[b - 1]))
    --b;
  // An untouched text is returned as it is, provided it is valid; otherwise it is re-encoded, so
  // that malformed bytes come out as U+FFFD whether or not blanks were removed.
  if (a == 0 && b == cps.size() && is_valid_utf8(s))
    return std::string(s);
  return encode_utf8(
      std::u32string(cps.begin() + std::ptrdiff_t(a), cps.begin() + std::ptrdiff_t(b)));
}

std::vector<std::string> str_split(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cur;
  bool in_word = false;
  for (char32_t c : decode_utf8(s)) {
    if (py_isspace(c)) {
      // Runs of blanks yield no empty words, and blank or empty text yields an empty list.
      if (in_word)
        out.push_back(encode_utf8(cur));
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word)
    out.push_back(encode_utf8(cur));
  return out;
}

std::string py_str_repr(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are chosen only when the text has a single quote and no double one: it's is
  // shown as "it's". With both present, single quotes enclose it and the inner ones are escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  std::size_t i = 0;
  while (i < s.size()) {
    // Copies the longest stretch that needs no escape in one append; the code below then handles
    // the one character that ended it.
    std::size_t plain = i;
    while (plain < s.size()) {
      const unsigned char r = static_cast<unsigned char>(s[plain]);
      if (r < 0x20 || r >= 0x7f || r == static_cast<unsigned char>(quote) || r == '\\')
        break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.substr(i, plain - i));
      i = plain;
      if (i >= s.size())
        break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (c == static_cast<unsigned char>(quote) || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20 || c == 0x7f) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = next_cp(s, i);
    if (printable(cp)) {
      // A one-byte advance marks a malformed byte, which is written as U+FFFD so that the output
      // stays valid; other printable characters are copied as they stand.
      if (cp == 0xFFFD && i == start + 1)
        out += encode_utf8(cp);
      else
        out.append(s.substr(start, i - start));
    } else if (cp < 0x100) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
  }
  out += quote;
  return out;
}

void append_float_repr(std::string& out, double d) {
  // NaN and infinities must leave before the parsing below, which expects digits and an exponent.
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
    return;
  }
  char buf[40];
  // Without a precision, to_chars writes the fewest digits that read back as the same double. The
  // rest takes that text apart into sign, digits and exponent and lays it out by Python's rules.
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  char text[64];
  int n = 0;
  if (*p == '-') {
    text[n++] = '-';
    ++p;
  }
  char digits[24];
  int nd = 0;
  while (p < res.ptr && *p != 'e') {
    if (*p != '.')
      digits[nd++] = *p;
    ++p;
  }
  ++p; // 'e'
  const bool exp_negative = *p == '-';
  ++p; // sign
  int exp = 0;
  while (p < res.ptr)
    exp = exp * 10 + (*p++ - '0');
  if (exp_negative)
    exp = -exp;
  // Python's repr uses plain notation for exponents from -4 to 15: 1e15 is written out in full,
  // 1e16 becomes "1e+16".
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      const int int_len = exp + 1;
      // With digits 12345 and exponent 3, four digits go before the point: "1234.5". Missing
      // places are filled with zeros, and ".0" marks a whole number as a float: 100 has the single
      // digit 1 and gives "100.0".
      for (int i = 0; i < int_len; ++i)
        text[n++] = i < nd ? digits[i] : '0';
      text[n++] = '.';
      if (nd > int_len) {
        for (int i = int_len; i < nd; ++i)
          text[n++] = digits[i];
      } else {
        text[n++] = '0';
      }
    } else {
      text[n++] = '0';
      text[n++] = '.';
      // Digits 12 with exponent -4 take three zeros after the point: "0.00012".
      for (int i = 0; i < -exp - 1; ++i)
        text[n++] = '0';
      for (int i = 0; i < nd; ++i)
        text[n++] = digits[i];
    }
  } else {
    text[n++] = digits[0];
    if (nd > 1) {
      text[n++] = '.';
      for (int i = 1; i < nd; ++i)
        text[n++] = digits[i];
    }
    text[n++] = 'e';
    text[n++] = exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in "1.5e-07", and a third only when needed; a
    // double's never exceeds three.
    if (a >= 100)
      text[n++] = static_cast<char>('0' + a / 100);
    text[n++] = static_cast<char>('0' + a / 10 % 10);
    text[n++] = static_cast<char>('0' + a % 10);
  }
  out.append(text, static_cast<std::size_t>(n));
}

std::string float_repr(double d) {
  std::string out;
  append_float_repr(out, d);
  return out;
}

} // namespace value
