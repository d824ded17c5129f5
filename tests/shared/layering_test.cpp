// Every area includes the shared one, which includes none of the components built on it: what
// the debug summaries show of their objects is installed by those areas when they load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(Layering, TheSharedAreaIncludesNoComponent) {
  const char* root = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "TV_SOURCE_DIR names the source tree";
  const std::filesystem::path shared = std::filesystem::path(root) / "src" / "shared";
  ASSERT_TRUE(std::filesystem::is_directory(shared)) << shared;
  std::vector<std::string> offending;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shared)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
      continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (line.starts_with("#include \"components/") || line.starts_with("#include \"libs/"))
        offending.push_back(std::filesystem::relative(entry.path(), root).string() + ":" +
                            std::to_string(number) + ": " + line);
  }
  EXPECT_GT(files, 50u);
  EXPECT_EQ(offending, std::vector<std::string>{});
}

} // namespace
