// Every area includes the shared one, which includes none of the components built on it: what
// the debug summaries show of their objects is installed by those areas when they load. The
// parser reads requests and knows nothing of compiling them: what both need (the SQL languages a
// request may hold text in, their quoting) lives in the shared area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Rule {
  std::string_view folder;              // under src/
  std::vector<std::string_view> banned; // include paths its files may not start with
  std::size_t at_least_files;           // a rule over a folder that moved checks nothing
};

TEST(Layering, AreasIncludeNothingAboveThem) {
  const char* root = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "TV_SOURCE_DIR names the source tree";
  const Rule rules[] = {
      {"shared", {"components/", "libs/"}, 50},
      {"components/parser", {"components/translator/"}, 20},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.folder);
    const std::filesystem::path folder = std::filesystem::path(root) / "src" / rule.folder;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::vector<std::string> offending;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
        continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number)
        for (const std::string_view banned : rule.banned)
          if (line.starts_with("#include \"" + std::string(banned)))
            offending.push_back(std::filesystem::relative(entry.path(), root).string() + ":" +
                                std::to_string(number) + ": " + line);
    }
    EXPECT_GE(files, rule.at_least_files);
    EXPECT_EQ(offending, std::vector<std::string>{});
  }
}

} // namespace
