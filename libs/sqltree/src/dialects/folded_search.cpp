// BigQuery's CONTAINS_SUBSTR compares both texts after NFKC normalisation with case folding.
// Dialects without that normalisation get the searched text through the steps that matter for
// one literal search text: canonical composition, removal of the characters the folding deletes,
// and the folding of every character whose folded form holds a character of the search text (or
// combines with its neighbours); the search text itself is folded here, with ICU.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <set>
#include <unordered_map>

#include "common.h"

namespace sqltree::dialects {
namespace {

struct Folding {
  char32_t c;
  std::u32string image; // NFKC with case folding of c alone; empty: c is deleted
};

struct FoldTable {
  std::vector<Folding> changed; // every code point whose image is not itself, but the deleted
  std::string deleted_class;    // a regular expression class of the deleted code points
  // The entries of `changed` by each character of the code point and its image, and those whose
  // image starts with a combining character: a search looks up only its own characters.
  std::unordered_map<char32_t, std::vector<std::uint32_t>> by_char;
  std::vector<std::uint32_t> combining;
};

const icu::Normalizer2& nfkc_casefold_instance() {
  UErrorCode ec = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(ec);
  if (U_FAILURE(ec) || !n)
    throw Error(kErrUnsupported, "The NFKC case folding of ICU is not available");
  return *n;
}

std::u32string to_u32(const icu::UnicodeString& s) {
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out += static_cast<char32_t>(c);
    i += U16_LENGTH(c);
  }
  return out;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  icu::UnicodeString u;
  for (char32_t c : s)
    u.append(static_cast<UChar32>(c));
  u.toUTF8String(out);
  return out;
}

std::string hex_escape(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  return buf;
}

// Built once: every code point that normalisation does not leave alone on its own.
const FoldTable& fold_table() {
  static const FoldTable table = [] {
    const icu::Normalizer2& n = nfkc_casefold_instance();
    UErrorCode nfc_ec = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(nfc_ec);
    FoldTable t;
    std::vector<char32_t> deleted;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      if (U_IS_SURROGATE(c) || n.isInert(c))
        continue;
      UErrorCode ec = U_ZERO_ERROR;
      icu::UnicodeString one(c);
      icu::UnicodeString image = n.normalize(one, ec);
      if (U_FAILURE(ec) || image == one)
        continue;
      if (image.isEmpty()) {
        deleted.push_back(static_cast<char32_t>(c));
        continue;
      }
      // What canonical composition alone gives, the searched text has already.
      if (nfc && U_SUCCESS(nfc_ec) && nfc->normalize(one, ec) == image)
        continue;
      t.changed.push_back({static_cast<char32_t>(c), to_u32(image)});
    }
    for (std::uint32_t i = 0; i < t.changed.size(); ++i) {
      const Folding& e = t.changed[i];
      std::set<char32_t> chars(e.image.begin(), e.image.end());
      chars.insert(e.c);
      for (char32_t c : chars)
        t.by_char[c].push_back(i);
      if (u_getCombiningClass(static_cast<UChar32>(e.image[0])) != 0)
        t.combining.push_back(i);
    }
    // Runs of consecutive code points as ranges.
    t.deleted_class = "[";
    for (std::size_t i = 0; i < deleted.size();) {
      std::size_t j = i;
      while (j + 1 < deleted.size() && deleted[j + 1] == deleted[j] + 1)
        ++j;
      t.deleted_class += hex_escape(deleted[i]);
      if (j > i)
        t.deleted_class += "-" + hex_escape(deleted[j]);
      i = j + 1;
    }
    t.deleted_class += "]";
    return t;
  }();
  return table;
}

} // namespace

std::optional<std::string> nfkc_casefold(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c;
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), at, static_cast<int32_t>(utf8.size()),
            c);
    if (c < 0)
      return std::nullopt;
    i = static_cast<std::size_t>(at);
  }
  UErrorCode ec = U_ZERO_ERROR;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString folded = nfkc_casefold_instance().normalize(s, ec);
  if (U_FAILURE(ec))
    return std::nullopt;
  std::string out;
  folded.toUTF8String(out);
  return out;
}

std::string folded_for_search(Generator& g, const std::string& text, std::string_view folded_needle,
                              const FoldSql& f) {
  const FoldTable& t = fold_table();
  // The characters of the search text and of its canonical decomposition: a folded character
  // that composes into one of them matters too.
  std::set<char32_t> wanted;
  UErrorCode ec = U_ZERO_ERROR;
  icu::UnicodeString needle = icu::UnicodeString::fromUTF8(
      icu::StringPiece(folded_needle.data(), static_cast<int32_t>(folded_needle.size())));
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(ec);
  icu::UnicodeString decomposed = U_SUCCESS(ec) && nfd ? nfd->normalize(needle, ec) : needle;
  for (char32_t c : to_u32(needle))
    wanted.insert(c);
  for (char32_t c : to_u32(decomposed))
    wanted.insert(c);
  std::vector<std::uint32_t> entries = t.combining;
  for (char32_t c : wanted)
    if (auto it = t.by_char.find(c); it != t.by_char.end())
      entries.insert(entries.end(), it->second.begin(), it->second.end());
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::u32string from, to;
  std::string replaced; // the arguments of the REPLACE calls, innermost first
  std::size_t replaces = 0;
  for (std::uint32_t i : entries) {
    const Folding& e = t.changed[i];
    if (e.image.size() == 1) {
      from += e.c;
      to += e.image[0];
      continue;
    }
    replaced += ", " + g.quote_string(to_utf8(std::u32string(1, e.c))) + ", " +
                g.quote_string(to_utf8(e.image)) + ")";
    ++replaces;
  }
  std::string out = f.nfc(text);
  out = f.delete_matching(out, g.quote_string(t.deleted_class));
  if (!from.empty())
    out = g.func_texts("TRANSLATE",
                       {out, g.quote_string(to_utf8(from)), g.quote_string(to_utf8(to))});
  std::string nested;
  nested.reserve(replaces * 8 + out.size() + replaced.size());
  for (std::size_t k = 0; k < replaces; ++k)
    nested += "REPLACE(";
  out = nested + out + replaced;
  return f.nfc(out);
}

} // namespace sqltree::dialects
