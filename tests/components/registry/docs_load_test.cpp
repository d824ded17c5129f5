/*
 * Covers how the documentation map is built and loaded: .slt text is parsed into named snippets,
 * _strict variants are folded into their loose partners, and the result comes from a pickle cache,
 * a gzipped JSON data file or the docs/website tree. Tests of pure text functions stand alone,
 * while loading tests use a fixture with a scratch directory, since loading reads real files and
 * relative paths. The map, the bundled data path and the merge switch are shared by the whole
 * process, so the fixture resets them after each test. Many steps build on files written by
 * earlier steps of the same test, so their order matters.
 */
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "components/registry/docs.h"
#include "shared/exceptions.h"
#include "shared/logging.h"

namespace tarnvale::registry {
namespace {

using value::Value;
namespace fs = std::filesystem;

// Keeps the dict's own iteration order, so comparing the result with a vector checks the order of
// entries as well as their names.
std::vector<std::string> keys_of(const Value& m) {
  std::vector<std::string> out;
  for (const auto& k : m.as_dict().keys())
    out.push_back(k.str());
  return out;
}

// Gives a test an empty directory of its own and undoes the process-wide changes it makes.
class DocTree : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name is part of the path, so two tests of this fixture do not share a tree.
    root_ = fs::temp_directory_path() /
            ("tv_docs_tree_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An aborted run skips TearDown, so files left by it are cleared here before the test relies
    // on an empty tree.
    fs::remove_all(root_);
    fs::create_directories(root_);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    // The working directory must be restored before root_ is deleted; otherwise the process would
    // stand in a removed directory and the next SetUp could fail to read its path.
    fs::current_path(old_cwd_);
    unsetenv("TARNVALE_MERGE_STRICT_AND_NOT_STRICT");
    set_bundled_docs_path("");
    replace_docs_dict(Value::dict());
    fs::remove_all(root_);
  }
  // Replaces the file if it exists. Binary mode keeps line endings and pickle bytes exactly as
  // given, and the temporary stream closes at the end of the statement, so the next line can read
  // the file.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  void write_gz(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    gzFile f = gzopen((root_ / rel).string().c_str(), "wb");
    // gzwrite takes a byte count, so the text needs no terminator and may hold NUL bytes.
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    // The end of the compressed data and the gzip trailer are written on close; before that the
    // file is not a complete stream.
    gzclose(f);
  }
  fs::path root_;
  fs::path old_cwd_;
};

TEST(SltParseTest, SnippetsAndTags) {
  // Two blank lines end a snippet but one does not, so the blank line between SELECT 1 and SELECT
  // 2 stays in the body while "ignored" belongs to no snippet. Text ahead of the first name is
  // dropped, and the last snippet needs no final newline.
  auto m = _parse_slt_file("intro line\n# a\nstatement ok\nSELECT 1\n\nSELECT 2\n\n\nignored\n# b\n"
                           "query I\nSELECT 3");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, "a");
  EXPECT_EQ(m[0].second, "statement ok\nSELECT 1\n\nSELECT 2");
  EXPECT_EQ(m[1], (std::pair<std::string, std::string>{"b", "query I\nSELECT 3"}));

  // A comment after a preamble line starts a new snippet.
  auto c = _parse_slt_file("# a\n# first comment\n# tags: x\n# later\nstatement ok\n");
  ASSERT_EQ(c.size(), 2u);
  // "# first comment" stays in the body of a because no preamble line has come before it. Once "#
  // tags: x" has been read, "# later" is taken as a name.
  EXPECT_EQ(c[0].second, "# first comment\n# tags: x");
  EXPECT_EQ(c[1].first, "later");
  EXPECT_EQ(c[1].second, "statement ok");

  auto e = _parse_slt_file("# a\n\n# b\nquery I\n");
  ASSERT_EQ(e.size(), 2u);
  // A name with no statements below it is kept with an empty body instead of being dropped.
  EXPECT_EQ(e[0].second, "");

  auto dup = _parse_slt_file("# a\nx\n\n\n# b\ny\n\n\n# a\nz\n");
  ASSERT_EQ(dup.size(), 2u);
  // A repeated name keeps its first position but takes the last body, so a is still at index 0 and
  // now holds z.
  EXPECT_EQ(dup[0], (std::pair<std::string, std::string>{"a", "z"}));

  // Only the exact spelling "# tags:" counts, so the line with two spaces and the one with a
  // capital T are ignored. An empty tag line adds nothing, and the scan stops at the first
  // statement line in either case, which leaves "late" out.
  EXPECT_EQ(_extract_snippet_tags("# tags: a, b\n#  tags: no\n# Tags: no\n# tags:\n# tags: c\n"
                                  "STATEMENT ok\n# tags: late"),
            "a, b, c");
}

TEST(SltMergeTest, DependsRewriteAndMerge) {
  struct Case {
    std::string_view in, out;
  };
  // One _strict is cut from the end of each id, so x_strict_strict becomes x_strict. Items that
  // are blank from the start vanish, as between the two commas in the first case, but an item that
  // becomes blank by the cut stays, as in ", b". Lines that do not match the exact prefix come
  // back unchanged.
  constexpr Case kCases[] = {
      {"# depends: a_strict, b ,, c_strict", "# depends: a, b, c"},
      {"   # depends: a_strict", "# depends: a"},
      {"# depends:a_strict", "# depends:a"},
      {"# depends: x_strict_strict", "# depends: x_strict"},
      {"# depends: _strict, b", "# depends: , b"},
      {"# depends:", "# depends:"},
      {"# Depends: a_strict", "# Depends: a_strict"},
      {"#depends: a_strict", "#depends: a_strict"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(_strip_strict_suffixes_in_depends_lines(c.in), c.out);
  }
  // Strict ids are matched to loose ones without their suffix. The strict body replaces total, the
  // no-strict mark protects keep, extra has no partner and is appended, and bad is dropped because
  // its body is only a formatting failure banner. The strict entry already called total does not
  // override total_strict.
  SnippetMap loose{{"total", "query I\nloose"}, {"keep", "# no-strict: x\nquery I\nL"}};
  SnippetMap strict{{"total_strict", "# depends: s_strict\nquery I\nstrict"},
                    {"keep_strict", "query I\nS"},
                    {"extra_strict", "query I\nE"},
                    {"bad_strict", "/* Formatting not supported for this query */"},
                    {"total", "query I\nother"}};
  auto merged = _merge_loose_and_strict_snippets(loose, strict);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0],
            (std::pair<std::string, std::string>{"total", "# depends: s\nquery I\nstrict"}));
  EXPECT_EQ(merged[1].second, "# no-strict: x\nquery I\nL");
  EXPECT_EQ(merged[2], (std::pair<std::string, std::string>{"extra", "query I\nE"}));
}

TEST(SltMergeTest, SwitchValues) {
  struct Case {
    const char* value;
    bool merged;
  };
  // The value is trimmed and compared without regard to case. Text that is not a known "off" word,
  // such as 2, leaves merging on.
  constexpr Case kCases[] = {{" On ", true}, {"1", true},      {"YES", true}, {"off", false},
                             {"0", false},   {"False", false}, {"", true},    {"2", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    setenv("TARNVALE_MERGE_STRICT_AND_NOT_STRICT", c.value, 1);
    EXPECT_EQ(_merge_strict_and_not_strict_enabled(), c.merged);
  }
  // Checks the default, which is on, and also cleans up, since this test has no fixture to do it.
  unsetenv("TARNVALE_MERGE_STRICT_AND_NOT_STRICT");
  EXPECT_TRUE(_merge_strict_and_not_strict_enabled());
}

TEST_F(DocTree, BuildsUnderBothSwitchValues) {
  // The top directory is not part of an entry's name: this file gives tests/10-a.slt#001.total and
  // tests/10-a.slt#002.two, where the number is the snippet's place in the file.
  write("authored/tests/10-a.slt", "# total\n# depends: setup\nquery I\nSELECT 1\n\n\n# two\n"
                                   "# tags: t1\nquery I\nSELECT 2\n");
  write("authored/tests/10-a_strict.slt", "# total_strict\n# depends: setup_strict\nquery I\n"
                                          "SELECT 1 -- strict\n");
  // With merging on, a strict file without a loose partner still appears under the loose name,
  // here tests/lone.slt#001.only.
  write("generated_tests/tests/lone_strict.slt", "# only_strict\nquery I\nSELECT 3\n");
  write("authored/tests/_hidden.slt", "# hidden\nquery I\nSELECT 4\n");
  write("authored/docs/05-intro.md", "---\ntags: intro\n---\nHello");
  // A directory with an .slt name cannot be read as a file. It must cost one log record and not
  // stop the build.
  fs::create_directories(root_ / "authored/tests/dir.slt");

  setenv("TARNVALE_MERGE_STRICT_AND_NOT_STRICT", "on", 1);
  shared::ScopedLogCapture capture;
  Value merged = build_documentation_dict(root_.string());
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].event, "Skipping malformed SLT file");
  std::vector<std::string> merged_keys = keys_of(merged);
  EXPECT_EQ(std::vector<std::string>(merged_keys.begin(), merged_keys.begin() + 3),
            (std::vector<std::string>{"tests/10-a.slt#001.total", "tests/10-a.slt#002.two",
                                      "tests/lone.slt#001.only"}));
  // Pages are added after the samples, so the only page comes last.
  EXPECT_EQ(merged_keys.back(), "docs/05-intro.md");
  Value total = merged.as_dict().get("tests/10-a.slt#001.total");
  // The body is the strict one, its dependency setup_strict now reads setup, and the order 10
  // comes from the file name's 10- prefix.
  EXPECT_EQ(total.repr(), "{'NAME': 'tests/10-a.slt#001.total', 'CATEGORY': 'CODE_SAMPLE', "
                          "'CONTENT': '# depends: setup\\nquery I\\nSELECT 1 -- strict', "
                          "'DISPLAY_ORDER': [10], 'TAGS': '', 'RELATED_TAGS': ''}");
  EXPECT_EQ(merged.as_dict().get("tests/10-a.slt#002.two").as_dict().get("TAGS").str(), "t1");
  EXPECT_EQ(merged.as_dict().get("docs/05-intro.md").as_dict().get("DISPLAY_ORDER").repr(), "[5]");

  setenv("TARNVALE_MERGE_STRICT_AND_NOT_STRICT", "off", 1);
  // With merging off, the strict file keeps its own entry and suffixes. The skip word lone is
  // shorter than the name lone_strict.slt, yet it is enough to leave that file out.
  Value flat = build_documentation_dict(root_.string(), std::vector<std::string>{"lone"});
  EXPECT_EQ(keys_of(flat), (std::vector<std::string>{
                               "tests/10-a.slt#001.total", "tests/10-a.slt#002.two",
                               "tests/10-a_strict.slt#001.total_strict", "docs/05-intro.md"}));
}

TEST_F(DocTree, BuildErrorsAndRebuild) {
  write("authored/tests/a.slt", "# setup\nstatement ok\n");
  write("authored/tests/b.slt", "# setup\nstatement ok\n");
  // Taken once and read after later loads, so it also checks that a load changes this same map and
  // does not put another in its place.
  const Value& held = docs_dict();
  replace_docs_dict(Value::dict({{"old", Value::dict()}}));
  EXPECT_THROW(load_documentation_to_dict(root_.string()), DuplicateCodeSampleSnippetIdError);
  // The old entry must be gone although the load threw: a failed build leaves an empty map, not a
  // stale one.
  EXPECT_EQ(held.len(), 0u);

  fs::remove(root_ / "authored/tests/b.slt");
  // The ids are unique now, so the next failure comes from the page tag Setup, which matches the
  // snippet id setup when case is ignored.
  write("authored/docs/setup.md", "---\ntags: Setup\n---\n");
  EXPECT_THROW(load_documentation_to_dict(root_.string()), SnippetTagCollisionError);

  fs::remove(root_ / "authored/docs/setup.md");
  EXPECT_EQ(load_documentation_to_dict(root_.string()), 1);
  EXPECT_EQ(keys_of(held), (std::vector<std::string>{"tests/a.slt#001.setup"}));
  // A missing directory counts as zero entries and is not an error.
  EXPECT_EQ(load_documentation_to_dict((root_ / "nothing").string()), 0);
}

// The shape the host interpreter writes for {'a.md': {'NAME': 'a.md', 'DISPLAY_ORDER': [1, 300]}}
// with protocol 4 (memo, frame and short texts included).
// The literal holds NUL bytes: its length is the array's, not up to the first NUL.
constexpr char kPickleBytes[] = "\x80\x04\x95\x35\x00\x00\x00\x00\x00\x00\x00}\x94\x8c\x04"
                                "a.md\x94}\x94(\x8c\x04NAME\x94h\x01"
                                "\x8c\x0d"
                                "DISPLAY_ORDER\x94]\x94(K\x01M,\x01"
                                "eus.";
// sizeof also counts the NUL that ends the literal, so one is taken off to leave exactly the
// pickle's bytes.
const std::string kPickle(kPickleBytes, sizeof(kPickleBytes) - 1);

TEST(DocsCacheTest, RestrictedReader) {
  Value v = read_docs_cache(kPickle);
  EXPECT_EQ(v.repr(), "{'a.md': {'NAME': 'a.md', 'DISPLAY_ORDER': [1, 300]}}");
  // A global lookup (how arbitrary objects are built) is refused.
  EXPECT_THROW(read_docs_cache("\x80\x04\x8c\x02os\x8c\x06system\x93."), std::runtime_error);
  // Input that stops part way must throw, not return the entries read so far.
  EXPECT_THROW(read_docs_cache(kPickle.substr(0, 20)), std::runtime_error);
  EXPECT_THROW(read_docs_cache("\x80\x04]\x94."), std::runtime_error); // not a map
  EXPECT_THROW(read_docs_cache(""), std::runtime_error);
}

TEST_F(DocTree, InitializeSources) {
  // The cache and the docs/website tree are found by relative path, so the test has to run from
  // inside root_.
  fs::current_path(root_);
  set_bundled_docs_path((root_ / "data/docs_data.json.gz").string());
  {
    shared::ScopedLogCapture capture;
    // None of the three sources exists yet. The result is 0 with a single record, about the tree,
    // which is the last source tried.
    EXPECT_EQ(initialize_docs_dict(), 0);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].event, "Documentation directory docs/website does not exist");
  }
  // An empty cache is reported and the data file is used; private entries are dropped.
  write("build/docs_cache.pkl", "\x80\x04}\x94.");
  write_gz("data/docs_data.json.gz",
           R"({"b.md": {"NAME": "b.md", "CATEGORY": "DOC_PAGE", "CONTENT": "x", "DISPLAY_ORDER": [],
               "TAGS": "", "RELATED_TAGS": ""},
               "docs/x.private/a.md": {"NAME": "docs/x.private/a.md"},
               "a.md": {"NAME": "a.md", "DISPLAY_ORDER": [2]}})");
  {
    shared::ScopedLogCapture capture;
    // The file has three entries, but the count is taken after the private one is removed. b.md
    // stays ahead of a.md, so file order is kept and keys are not sorted.
    EXPECT_EQ(initialize_docs_dict(), 2);
    EXPECT_EQ(keys_of(docs_dict()), (std::vector<std::string>{"b.md", "a.md"}));
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].event,
              "Documentation cache build/docs_cache.pkl is empty; rebuilding from docs/website");
    EXPECT_EQ(capture.records()[1].event, "Loaded 2 docs from bundled data");
  }
  // A non-empty cache wins.
  write("build/docs_cache.pkl", kPickle);
  // The data file with its two entries is still there, so a count of 1 shows that the sources are
  // not combined.
  EXPECT_EQ(initialize_docs_dict(), 1);
  EXPECT_EQ(keys_of(docs_dict()), (std::vector<std::string>{"a.md"}));

  // A cache that cannot be read does not hide the data file: it is reported and the data file is
  // read, whatever is wrong with it (a refused global, cut short, not a map, no byte at all).
  const std::string corrupt_caches[] = {"\x80\x04\x8c\x02os\x8c\x06system\x93.",
                                        kPickle.substr(0, 20), "\x80\x04]\x94.", ""};
  for (const std::string& corrupt : corrupt_caches) {
    SCOPED_TRACE(testing::PrintToString(corrupt));
    write("build/docs_cache.pkl", corrupt);
    // Without this reset the map would still hold b.md and a.md from the pass before, and the key
    // check could succeed without a load.
    replace_docs_dict(Value::dict());
    shared::ScopedLogCapture capture;
    EXPECT_EQ(initialize_docs_dict(), 2);
    EXPECT_EQ(keys_of(docs_dict()), (std::vector<std::string>{"b.md", "a.md"}));
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].level, shared::LogLevel::WARNING);
    // The text in parentheses gives the reason, which depends on the damage, so only the fixed
    // text around it is compared.
    EXPECT_TRUE(capture.records()[0].event.starts_with(
        "Documentation cache build/docs_cache.pkl cannot be read ("))
        << capture.records()[0].event;
    EXPECT_TRUE(capture.records()[0].event.ends_with("); reading the bundled data file"));
    EXPECT_EQ(capture.records()[1].event, "Loaded 2 docs from bundled data");
  }
  // From here on the data file is the first source found.
  fs::remove(root_ / "build/docs_cache.pkl");

  // A truncated data file is an error; the tree is not tried.
  std::ifstream in(root_ / "data/docs_data.json.gz", std::ios::binary);
  // The empty braces make an end-of-stream iterator, so the whole file is copied.
  std::string gz((std::istreambuf_iterator<char>(in)), {});
  // Half the file still starts as gzip but has lost its end, so it fails while being read and not
  // for being absent.
  write("data/docs_data.json.gz", gz.substr(0, gz.size() / 2));
  // This page could be loaded, so a result of 0 below shows that the search stopped at the error.
  write("docs/website/authored/docs/p.md", "page");
  {
    shared::ScopedLogCapture capture;
    EXPECT_EQ(initialize_docs_dict(), 0);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_TRUE(capture.records()[0].event.starts_with("Error initializing docs dictionary: "));
  }
  // An empty data file object falls through to the tree.
  write_gz("data/docs_data.json.gz", "{}");
  EXPECT_EQ(initialize_docs_dict(), 1);
  EXPECT_EQ(keys_of(docs_dict()), (std::vector<std::string>{"docs/p.md"}));

  // Duplicate snippet ids in the data file reach the caller; the map holds the loaded entries.
  write_gz("data/docs_data.json.gz",
           R"({"t/a.slt#001.x": {"NAME": "t/a.slt#001.x", "CATEGORY": "CODE_SAMPLE"},
               "t/b.slt#001.x": {"NAME": "t/b.slt#001.x", "CATEGORY": "CODE_SAMPLE"}})");
  // Both names end in the snippet id x. Unlike the truncated file, which is logged and gives 0,
  // this failure is thrown on to the caller.
  EXPECT_THROW(initialize_docs_dict(), DuplicateCodeSampleSnippetIdError);
  // The map is filled before the check runs here, whereas load_documentation_to_dict leaves it
  // empty on the same error.
  EXPECT_EQ(docs_dict().len(), 2u);
}

// The reader that loads on first use reports a failed check with its code at every read, though
// the map holds what it loaded, until a load passes; then the map stays.
TEST_F(DocTree, LoadOnFirstUseReportsAFailedCheckAtEveryRead) {
  fs::current_path(root_);
  set_bundled_docs_path((root_ / "data/docs_data.json.gz").string());
  write_gz("data/docs_data.json.gz",
           R"({"t/a.slt#001.x": {"NAME": "t/a.slt#001.x", "CATEGORY": "CODE_SAMPLE"},
               "t/b.slt#001.x": {"NAME": "t/b.slt#001.x", "CATEGORY": "CODE_SAMPLE"}})");
  // On the second pass the map already holds two entries, so a reader that only asked whether it
  // was empty would return without throwing.
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    try {
      loaded_docs_dict();
      // Reached only if nothing was thrown. It records the failure without leaving the test, so
      // the later steps still run.
      ADD_FAILURE() << "the duplicate snippet ids were not reported";
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, "DOCS-DUPLICATE-SNIPPET-IDS");
      EXPECT_TRUE(e.message.starts_with(DUPLICATE_SNIPPET_IDS_HEADING)) << e.message;
      EXPECT_NE(e.message.find("t/b.slt#001.x"), std::string::npos) << e.message;
    }
    EXPECT_EQ(docs_dict().len(), 2u);
  }
  // With the cause gone the next read loads again, passes, and clears the stored problem.
  write_gz("data/docs_data.json.gz", R"({"a.md": {"NAME": "a.md", "CATEGORY": "DOC_PAGE"}})");
  EXPECT_EQ(keys_of(loaded_docs_dict()), (std::vector<std::string>{"a.md"}));
  EXPECT_EQ(docs_load_problem(), std::nullopt);
  // Another load would find this empty object, then no tree, and could not give a.md. Seeing a.md
  // again shows that a passed load is not repeated.
  write_gz("data/docs_data.json.gz", "{}");
  EXPECT_EQ(keys_of(loaded_docs_dict()), (std::vector<std::string>{"a.md"}));
}

} // namespace
} // namespace tarnvale::registry
