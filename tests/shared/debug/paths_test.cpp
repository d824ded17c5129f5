#include "shared/debug/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/debug/flush.h"
#include "value/unicode.h"

namespace tarnvale::shared {
namespace {

// Ordinary names read as they are; text that could leave the folder or end the name is escaped.
TEST(EncodedPathComponent, EscapesWhatCouldLeaveTheFolder) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"default.default.extend_without_aggregation", "default.default.extend_without_aggregation"},
      {"local_features rewrites summary", "local_features rewrites summary"},
      {"extend_on_inference_result_EXT", "extend_on_inference_result_EXT"},
      {"BIGINT#PURCHASE, caf\u00e9 'x'", "BIGINT#PURCHASE, caf\u00e9 'x'"},
      {"", ""},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"a..b", "a%2E%2Eb"},
      {".hidden.", "%2Ehidden%2E"},
      {"W/../../X", "W%2F%2E%2E%2F%2E%2E%2FX"},
      {"back\\slash", "back%5Cslash"},
      {"100%", "100%25"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"line\nbreak\t\x7f", "line%0Abreak%09%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encoded_path_component(c.text), c.expected);
  }
  EXPECT_EQ(artifact_filename("004", "recurse_W/../X", "json"), "004.recurse_W%2F%2E%2E%2FX.json");
}

// A long name is cut to the cap with a hash of the whole text: never inside an escape or a
// character, the same every time, and apart from another long name with the same head.
TEST(EncodedPathComponent, CapsLongNamesWithAHash) {
  const std::string fits(MAX_PATH_COMPONENT_BYTES, 'a');
  EXPECT_EQ(encoded_path_component(fits), fits);
  const std::string long_a(300, 'a');
  const std::string encoded = encoded_path_component(long_a);
  EXPECT_EQ(encoded.size(), MAX_PATH_COMPONENT_BYTES);
  EXPECT_EQ(encoded.substr(0, MAX_PATH_COMPONENT_BYTES - 17), long_a.substr(0, 183));
  EXPECT_EQ(encoded[MAX_PATH_COMPONENT_BYTES - 17], '~');
  EXPECT_EQ(encoded, encoded_path_component(long_a));
  EXPECT_NE(encoded, encoded_path_component(long_a + "b"));

  std::string slashes;
  for (int i = 0; i < 100; ++i)
    slashes += "a/";
  const std::string cut = encoded_path_component(slashes);
  EXPECT_LE(cut.size(), MAX_PATH_COMPONENT_BYTES);
  const std::string head = cut.substr(0, cut.find('~'));
  EXPECT_TRUE(head.ends_with("a") || head.ends_with("%2F")) << head;

  std::string accents;
  for (int i = 0; i < 150; ++i)
    accents += "\u00e9"; // two bytes each
  const std::string cut_accents = encoded_path_component(accents);
  EXPECT_LE(cut_accents.size(), MAX_PATH_COMPONENT_BYTES);
  const auto characters = value::decode_utf8(cut_accents);
  EXPECT_EQ(value::encode_utf8(std::u32string(characters.begin(), characters.end())), cut_accents);
  EXPECT_EQ(cut_accents.find('~'), 182u); // 91 whole characters
}

} // namespace
} // namespace tarnvale::shared
