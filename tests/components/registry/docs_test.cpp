/*
 * Pins down the rules for documentation entries: their dict form, which paths are private or
 * skipped, how front matter and snippet names are read, and which id and tag clashes are errors or
 * warnings. Most tests run tables of inputs through small text functions, while the validation and
 * lookup tests build maps in memory from entries and check them whole. Only the page collection
 * test writes files. The map behind docs_dict is shared by the process, so the test that replaces
 * it expects it to be empty at the start and empties it again at the end.
 */
#include "components/registry/docs.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "shared/logging.h"

namespace tarnvale::registry {
namespace {

using value::Value;
namespace fs = std::filesystem;

// Goes through DocEntry so that test values have the same six keys as real entries. The body is a
// fixed word and the display order is empty.
Value entry(std::string name, std::string category, std::string tags = "") {
  return DocEntry{std::move(name), std::move(category), "body", {}, std::move(tags), ""}.to_dict();
}

// Each entry is stored under its own NAME, so two entries with one name would leave a single item,
// the later one.
Value map_of(std::initializer_list<Value> entries) {
  Value m = Value::dict();
  for (const auto& e : entries)
    m.as_dict().set(e.as_dict().get("NAME"), e);
  return m;
}

TEST(DocEntryTest, DictFormHasSixKeysAndFreshLists) {
  DocEntry e{"a.md", "DOC_PAGE", "text", {}, "", ""};
  Value d1 = e.to_dict();
  Value d2 = e.to_dict();
  EXPECT_EQ(d1.repr(), "{'NAME': 'a.md', 'CATEGORY': 'DOC_PAGE', 'CONTENT': 'text', "
                       "'DISPLAY_ORDER': [], 'TAGS': '', 'RELATED_TAGS': ''}");
  EXPECT_FALSE(d1.is(d2));
  // The list must be new for each call too; if it were shared, appending to one dict's order would
  // change the other's.
  EXPECT_FALSE(d1.as_dict().get("DISPLAY_ORDER").is(d2.as_dict().get("DISPLAY_ORDER")));
  // Equal entries must count as one under the ordering the set uses.
  std::set<DocEntry> s{e, e};
  EXPECT_EQ(s.size(), 1u);
}

TEST(DocumentationShowRowsTest, RowsKeepOrderAndFillDefaults) {
  Value m = Value::dict();
  // b is added before a, so sorted output would fail the test. It has no NAME, and its row falls
  // back to the map key.
  m.as_dict().set("b", Value::dict({{"DISPLAY_ORDER", Value::list({3, 1, 4})}}));
  // The number 7 must come out as the text '7', and an order held in a tuple and not a list is
  // replaced by an empty list.
  m.as_dict().set("a", Value::dict({{"NAME", 7}, {"DISPLAY_ORDER", Value::tuple({1})}}));
  Value rows = documentation_show_rows(m);
  ASSERT_EQ(rows.len(), 2u);
  // Missing fields have two defaults: None for category and content, but empty text for the two
  // tag fields.
  EXPECT_EQ(rows.getitem(0).repr(), "{'ID': 'b', 'NAME': 'b', 'CATEGORY': None, 'CONTENT': None, "
                                    "'DISPLAY_ORDER': [3, 1, 4], 'TAGS': '', 'RELATED_TAGS': ''}");
  EXPECT_EQ(rows.getitem(1).repr(), "{'ID': 'a', 'NAME': '7', 'CATEGORY': None, 'CONTENT': None, "
                                    "'DISPLAY_ORDER': [], 'TAGS': '', 'RELATED_TAGS': ''}");
  EXPECT_EQ(documentation_show_rows(Value::dict()).len(), 0u);
}

TEST(DocPathTest, PrivateAndSiteRules) {
  struct Case {
    std::string_view name;
    bool is_private;
    bool excluded;
  };
  // A directory ending in .private or .skip makes a name under docs private. The file's own name
  // does not count, so docs/a.private.md passes, and case matters, so X.PRIVATE passes too.
  // docs/llms.private is exempt. The site also leaves out names that are not private, such as
  // llms/ pages and indexes/index_x.md. Backslashes count as separators here.
  constexpr Case kCases[] = {
      {"docs/a.private/x.slt#001.s", true, true},
      {"docs/llms.private/x.md", false, false},
      {"docs/notes.private/x.md", true, true},
      {"docs/a.private.md", false, false},
      {"docs/x.privates/a.md", false, false},
      {"docs/X.PRIVATE/a.md", false, false},
      {"function_reference/a.private/x.md", false, true},
      {"function_reference/abs.slt#001.abs", false, false},
      {"indexes/0-index_a.private/x.md", false, true},
      {"indexes/index_x.md", false, true},
      {"llms/tags/a.md", false, true},
      {"quelm/syntax_reference/all_functions/abs.md", false, false},
      {"docs\\old.skip\\a.md", true, true},
      {"docs/intro.md", false, false},
      {"", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_doc_name_is_private(c.name), c.is_private);
    EXPECT_EQ(doc_name_excluded_from_svelte_site(c.name), c.excluded);
  }
  EXPECT_TRUE(_path_has_private_segment("a/b.skip/c"));
  // This helper splits on forward slashes only, so the whole string is one segment, the last one,
  // and is not looked at as a directory. Callers with backslashes must convert them first.
  EXPECT_FALSE(_path_has_private_segment("a\\b.skip\\c.md"));
  EXPECT_EQ(site_relative_doc_path("docs"), "docs");
  // The prefix goes only when docs is a whole segment followed by a slash; docsx merely starts
  // with the same letters.
  EXPECT_EQ(site_relative_doc_path("docsx/a.md"), "docsx/a.md");
  EXPECT_EQ(site_relative_doc_path("docs/"), "");
  // The snippet part from the # on is cut off, leaving the path of the file.
  EXPECT_EQ(site_relative_doc_path("docs/a.slt#001.x"), "a.slt");
  EXPECT_EQ(_top_level_doc_segment(""), "");
  // The part from the # is dropped before the path is split, so nothing is left to be a first
  // segment.
  EXPECT_EQ(_top_level_doc_segment("#x/y"), "");
  EXPECT_EQ(_top_level_doc_segment("abc"), "abc");
  // The path has to go on below the llms directory; the directory's bare name is not enough.
  EXPECT_FALSE(_path_is_authored_llm_corpus("authored/llms"));
  EXPECT_FALSE(_path_is_authored_llm_corpus("llms/x.md"));
  EXPECT_TRUE(_path_is_authored_llm_corpus("authored/llms.skip/x.md"));

  Value m = Value::dict();
  m.as_dict().set("z/a.md", 1);
  m.as_dict().set("docs/p.private/b.md", 2);
  m.as_dict().set("a/b.md", 3);
  EXPECT_EQ(_strip_private_docs(m).repr(), "{'z/a.md': 1, 'a/b.md': 3}");
  // The stripped map is a new one, so the caller's map must still have its three items.
  EXPECT_EQ(m.len(), 3u);
}

TEST(DocPathTest, ShouldSkipPath) {
  struct Case {
    std::string_view rel;
    bool skip;
  };
  // An underscore at the start of a directory or file name skips it, as does a private directory,
  // except for authored/llms.private. Below quelm in the generated trees, syntax_reference is kept
  // and other is not. The last row is skipped because the word secret occurs in its file name.
  constexpr Case kCases[] = {
      {"authored/docs/_drafts/a.md", true},
      {"authored/docs/_a.md", true},
      {"authored/docs/old.private/a.md", true},
      {"authored/llms.private/a.md", false},
      {"generated_svelte/quelm/other/x.md", true},
      {"generated_svelte/quelm/syntax_reference/all_functions/abs.md", false},
      {"generated/quelm/other/x.md", true},
      {"generated/quelm/syntax_reference/all_functions/abs.md", false},
      {"generated_llms/function_reference/x/abs.md", false},
      {"generated_tests/function_reference/x/abs.slt", false},
      {"authored/docs/secret-page.md", true},
  };
  const std::set<std::string> skip{"secret"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    // Nothing is created on disk, so the decision has to come from the text of the path below the
    // root.
    std::string path = "/root/" + std::string(c.rel);
    EXPECT_EQ(_should_skip_path(path, "/root", skip, false), c.skip);
    // The last argument must make no difference to these cases.
    EXPECT_EQ(_should_skip_path(path, "/root", skip, true), c.skip);
  }
  // A skip word can also match the top directory, and the last argument may be left out.
  EXPECT_TRUE(_should_skip_path("/root/authored/docs/a.md", "/root", {"authored"}));
}

TEST(MarkdownPageTest, FrontMatterFields) {
  struct Case {
    std::string_view text;
    std::string_view category;
    std::string_view tags;
    std::string_view related;
  };
  // Front matter must begin at the very first character, so a newline or space ahead of the dashes
  // gives the defaults. A category is one word, and its key is also found inside subcategory. An
  // empty value reads on past the line break: category picks up next, and tags takes the whole
  // line "category: Y". The first of two tags lines wins. Without a closing line the defaults
  // apply.
  constexpr Case kCases[] = {
      {"\n---\ncategory: X\n---\n", "DOC_PAGE", "", ""},
      {" ---\ncategory: X\n---\n", "DOC_PAGE", "", ""},
      {"---\ncategory: CODE_SAMPLE\n---\nbody\n---\ntags: late\n", "CODE_SAMPLE", "", ""},
      {"---\ncategory: two words\n---\n", "two", "", ""},
      {"---\nsubcategory: math\n---\n", "math", "", ""},
      {"---\ncategory:\n\n  next line\n---\n", "next", "", ""},
      {"---\ntags:   a, ,b  \n---\n", "DOC_PAGE", "a, ,b", ""},
      {"---\ntags:\ncategory: Y\n---\n", "Y", "category: Y", ""},
      {"---\ntags:\n  - one\n  - two\n---\n", "DOC_PAGE", "- one", ""},
      {"---\ntags: first\ntags: second\n---\n", "DOC_PAGE", "first", ""},
      {"---\nrelated_tags: r1, r2\n---\n", "DOC_PAGE", "", "r1, r2"},
      {"---\n---x\nno closing\n", "DOC_PAGE", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_extract_category(c.text), c.category);
    auto [tags, related] = _extract_tags(c.text);
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(related, c.related);
  }
  // Splitting is a separate step: _extract_tags keeps "a, ,b" as written, and here the parts are
  // trimmed and blank ones dropped.
  EXPECT_EQ(_parse_frontmatter_tag_list("a, ,b"), (std::vector<std::string>{"a", "b"}));
  // Brackets have no meaning here and stay attached to the first and last tag.
  EXPECT_EQ(_parse_frontmatter_tag_list("[a, b]"), (std::vector<std::string>{"[a", "b]"}));
  EXPECT_TRUE(_parse_frontmatter_tag_list("  ").empty());
  EXPECT_TRUE(_parse_frontmatter_tag_list(",,").empty());
}

TEST(MarkdownPageTest, DisplayOrderContentAndKind) {
  // Each segment that starts with digits and a hyphen gives one number, outermost first and
  // without leading zeros: 10-guides/02-joins.md gives 10 and 2.
  EXPECT_EQ(_extract_display_order("10-guides/02-joins.md"), (std::vector<std::int64_t>{10, 2}));
  EXPECT_EQ(_extract_display_order("1-a/007-b/3-c.md"), (std::vector<std::int64_t>{1, 7, 3}));
  EXPECT_TRUE(_extract_display_order("guides/joins.md").empty());
  // The hyphen must follow the digits directly, so 12a- and 1.5- give no number.
  EXPECT_TRUE(_extract_display_order("12a-x.md").empty());
  EXPECT_TRUE(_extract_display_order("1.5-x.md").empty());

  // The text on either side of a removed script is joined, which turns a and b into ab. Attributes
  // and line breaks inside the script are allowed, but scripts is a different tag and stays. The
  // ends are trimmed as well.
  EXPECT_EQ(
      _clean_content("  <script>x</script>a<script src=1>\ny</script>b <scripts>k</scripts>\n"),
      "ab <scripts>k</scripts>");
  // Matching is by exact lower-case tags, and an opening tag without its closing one leaves the
  // text unchanged.
  EXPECT_EQ(_remove_script_tags("<SCRIPT>x</SCRIPT><script>open"),
            "<SCRIPT>x</SCRIPT><script>open");
  EXPECT_EQ(_remove_script_tags("<script>a</script >b"), "<script>a</script >b");

  EXPECT_EQ(_doc_page_basename("a/b/c.md"), "c.md");
  // A trailing slash is ignored, while a lone slash is returned as it is.
  EXPECT_EQ(_doc_page_basename("a/b/"), "b");
  EXPECT_EQ(_doc_page_basename(""), "");
  EXPECT_EQ(_doc_page_basename("/"), "/");

  // The first tag becomes the canonical one in its written case. The function_reference directory
  // makes this a function page, and it is recognised between backslashes, which the returned name
  // keeps.
  auto fn = _doc_page_kind_and_canonical_tag(
      entry("x\\function_reference\\abs.md", "DOC_PAGE", "Abs, math"));
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->canonical_tag, "Abs");
  EXPECT_EQ(fn->kind, "function");
  EXPECT_EQ(fn->page_name, "x\\function_reference\\abs.md");
  auto concept_page = _doc_page_kind_and_canonical_tag(entry("docs/joins.md", "DOC_PAGE", "joins"));
  ASSERT_TRUE(concept_page);
  EXPECT_EQ(concept_page->kind, "concept");
  // Another category gives no result, and neither does a tag text that holds only commas and
  // spaces.
  EXPECT_FALSE(_doc_page_kind_and_canonical_tag(entry("docs/j.md", "GUIDE", "joins")));
  EXPECT_FALSE(_doc_page_kind_and_canonical_tag(entry("docs/j.md", "DOC_PAGE", " , ")));
}

TEST(CodeSampleTest, PredicatesAndNames) {
  EXPECT_TRUE(_slt_hash_line_is_snippet_preamble("   # depends: a"));
  // Extra spaces after the # are accepted here, though _extract_snippet_tags ignores such a line.
  // At least one space is needed, as the next check shows.
  EXPECT_TRUE(_slt_hash_line_is_snippet_preamble("#   tags: x"));
  EXPECT_FALSE(_slt_hash_line_is_snippet_preamble("#depends: a"));
  EXPECT_FALSE(_slt_hash_line_is_snippet_preamble("## depends: a"));
  EXPECT_FALSE(_slt_hash_line_is_snippet_preamble("# Depends: a"));
  // A plain comment such as this may be a snippet's name, so it must not be taken for a preamble
  // line.
  EXPECT_FALSE(_slt_hash_line_is_snippet_preamble("# my_snippet"));
  EXPECT_FALSE(_slt_hash_line_is_snippet_preamble("# "));

  EXPECT_TRUE(_snippet_has_no_strict_in_preamble("# tags: a\n# no-strict: why\nquery I\n"));
  // The preamble ends at the first statement or query line, in upper or lower case, so a mark
  // further down has no effect.
  EXPECT_FALSE(_snippet_has_no_strict_in_preamble("statement ok\n# no-strict: late"));
  EXPECT_FALSE(_snippet_has_no_strict_in_preamble("QUERY I\n# no-strict: late"));
  // The banner counts wherever it stands in the text, not only on the first line.
  EXPECT_TRUE(_snippet_has_formatting_failure_banner("a\n/* Formatting raised an exception */\nb"));
  // The loose body comes first and the strict one second. The loose one is preferred if it is
  // marked no-strict or if the strict one failed to format, even when the loose body is empty.
  EXPECT_TRUE(_snippet_prefers_non_strict_body("# no-strict: x\nquery I", "query I"));
  EXPECT_TRUE(_snippet_prefers_non_strict_body("", "/* Formatting not supported for this query"));
  EXPECT_FALSE(_snippet_prefers_non_strict_body("query I", "query I"));

  EXPECT_EQ(_slt_loose_path_for_strict_clean_path("dir/x/foo_strict.slt"), "dir/x/foo.slt");
  // Only the ending is cut, so a file named just _strict.slt becomes .slt in the same directory.
  EXPECT_EQ(_slt_loose_path_for_strict_clean_path("dir/_strict.slt"), "dir/.slt");
  EXPECT_EQ(_slt_loose_path_for_strict_clean_path("foo_strict.slt"), "foo.slt");
  // No value means the path is not a strict .slt file, either for lack of the suffix or for
  // another extension.
  EXPECT_FALSE(_slt_loose_path_for_strict_clean_path("foo.slt"));
  EXPECT_FALSE(_slt_loose_path_for_strict_clean_path("foo_strict.md"));

  const std::optional<std::string> sample = "CODE_SAMPLE";
  EXPECT_EQ(_code_sample_snippet_id("tests/joins.slt#002.left_join_basic", sample),
            "left_join_basic");
  // Two digits are not enough for the snippet number, so this name has no id.
  EXPECT_FALSE(_code_sample_snippet_id("a.slt#12.x", sample));
  // A # earlier in the path also rules the name out, and the category must be present and be
  // CODE_SAMPLE.
  EXPECT_FALSE(_code_sample_snippet_id("a#b.slt#001.x", sample));
  EXPECT_FALSE(_code_sample_snippet_id("a.slt#001.x", std::string("DOC_PAGE")));
  EXPECT_FALSE(_code_sample_snippet_id("a.slt#001.x", std::nullopt));
  // Backslashes become forward slashes and the snippet part is dropped, so one file has one
  // spelling.
  EXPECT_EQ(_code_sample_source_path("a\\b.slt"), "a/b.slt");
  EXPECT_EQ(_code_sample_source_path("a/b.slt#001.x"), "a/b.slt");
  EXPECT_TRUE(_code_sample_is_unref_source("tests"));
  EXPECT_TRUE(_code_sample_is_unref_source("tests\\a.slt"));
  // tests must be the whole first segment: testsuite only starts with it, and docs/tests has it
  // further down.
  EXPECT_FALSE(_code_sample_is_unref_source("testsuite/a.slt"));
  EXPECT_FALSE(_code_sample_is_unref_source("docs/tests/a.slt"));
}

TEST(DocChecksTest, DuplicateSnippetIdsListedInCodePointOrder) {
  // setup is given with file b ahead of file a, so the message is in order only if the check sorts
  // the names. The page docs/setup.md has no snippet id and must not be listed.
  Value m = map_of(
      {entry("tests/b.slt#004.setup", "CODE_SAMPLE"), entry("tests/a.slt#001.setup", "CODE_SAMPLE"),
       entry("tests/a.slt#002.Zed", "CODE_SAMPLE"), entry("tests/c.slt#001.Zed", "CODE_SAMPLE"),
       entry("tests/c.slt#002.unique", "CODE_SAMPLE"), entry("docs/setup.md", "DOC_PAGE")});
  // This sample has no NAME and its key holds no snippet number, so it adds no id and must not
  // disturb the check.
  m.as_dict().set("keyed", Value::dict({{"CATEGORY", "CODE_SAMPLE"}}));
  try {
    _validate_loaded_documentation(m);
    FAIL() << "no error";
  } catch (const DuplicateCodeSampleSnippetIdError& e) {
    // Zed comes before setup because capital letters have lower code points than small ones.
    // unique is used once and does not appear.
    EXPECT_EQ(std::string(e.what()),
              std::string(DUPLICATE_SNIPPET_IDS_HEADING) +
                  "\n\n  Zed:\n    - tests/a.slt#002.Zed\n    - tests/c.slt#001.Zed\n"
                  "  setup:\n    - tests/a.slt#001.setup\n    - tests/b.slt#004.setup");
  }
  EXPECT_NO_THROW(_validate_loaded_documentation(Value::dict()));
  // q and q_strict are different ids, so a loose file and its strict partner can be loaded side by
  // side.
  EXPECT_NO_THROW(_validate_loaded_documentation(
      map_of({entry("tests/a.slt#001.q", "CODE_SAMPLE"),
              entry("tests/a_strict.slt#001.q_strict", "CODE_SAMPLE")})));
}

TEST(DocChecksTest, TagCollisionRaisesAndOverlapWarns) {
  // The tag is written Joins and the snippet id joins. They clash because case is ignored, and the
  // message shows the lower-case form.
  Value colliding = map_of({entry("docs/joins.md", "DOC_PAGE", "Joins, sql"),
                            entry("tests/a.slt#001.joins", "CODE_SAMPLE")});
  try {
    _validate_loaded_documentation(colliding);
    FAIL() << "no error";
  } catch (const SnippetTagCollisionError& e) {
    std::string msg = e.what();
    EXPECT_TRUE(msg.starts_with(std::string(SNIPPET_TAG_COLLISION_HEADING) + "\n\n  joins:"));
    EXPECT_NE(msg.find("joins.md"), std::string::npos);
    EXPECT_NE(msg.find("tests/a.slt#001.joins"), std::string::npos);
  }

  shared::ScopedLogCapture capture;
  // No snippets here, only pages that share tags. That must give warnings and let the load go on,
  // unlike a tag that equals a snippet id.
  Value overlap = map_of({entry("docs/abs.md", "DOC_PAGE", "abs"),
                          entry("function_reference/math/abs.md", "DOC_PAGE", "ABS, joins"),
                          entry("docs/joins.md", "DOC_PAGE", "joins"),
                          entry("docs/joins2.md", "DOC_PAGE", "Joins")});
  EXPECT_NO_THROW(_validate_loaded_documentation(overlap));
  std::vector<std::string> events;
  // Records of other levels are left out so that they cannot shift the positions checked below.
  for (const auto& r : capture.records())
    if (r.level == shared::LogLevel::WARNING)
      events.push_back(r.event);
  // abs is primary on a concept and a function page (one overlap, one shared primary), joins is
  // primary twice and a secondary tag of the function page.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].ends_with(". help() will show both sections."));
  // One message is about abs and one about joins; both are checked only for the wording they
  // share.
  for (int i : {1, 2}) {
    EXPECT_TRUE(events[i].starts_with("Tag "));
    EXPECT_NE(events[i].find("already the primary tag"), std::string::npos);
  }
  // The function page lists joins second, after its primary tag ABS, while other pages have it as
  // their primary tag. The advice is to drop it there.
  EXPECT_TRUE(events[3].starts_with("Remove the tag 'joins'"));
  EXPECT_TRUE(events[3].ends_with("(use related_tags for cross-links)."));
}

TEST(DocsDictTest, LookupKeysAndList) {
  // Needs earlier tests in the process to have left the map empty.
  EXPECT_EQ(get_docs_as_list().len(), 0u);
  EXPECT_EQ(get_docs_dict().len(), 0u);
  // The sample's short key and the last page's name are both intro, so five entries will give four
  // keys.
  Value m = map_of({entry("tests/a.slt#001.intro", "CODE_SAMPLE"), entry("docs/p.md", "DOC_PAGE"),
                    entry("tests/a.slt#1.short", "CODE_SAMPLE"), entry("intro", "DOC_PAGE")});
  m.as_dict().set("nameless", Value::dict({{"CATEGORY", "DOC_PAGE"}}));
  // Taken before the replacement, so the length of 5 below shows that the map is changed in place
  // and older references see it.
  const Value& held = docs_dict();
  replace_docs_dict(m);
  EXPECT_EQ(held.len(), 5u);
  Value view = get_docs_dict();
  std::vector<std::string> keys;
  for (const auto& k : view.as_dict().keys())
    keys.push_back(k.str());
  // intro stands first because the sample put it there. tests/a.slt#1.short keeps its full name
  // since one digit is not a valid snippet number, and the entry without a NAME keeps its map key.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"intro", "docs/p.md", "tests/a.slt#1.short", "nameless"}));
  // The later page overwrites the sample under the shared key without moving it.
  EXPECT_EQ(view.as_dict().get("intro").as_dict().get("CATEGORY").str(), "DOC_PAGE");
  // The view has its own keys but shares the entries, so an edit made through one is seen through
  // the other.
  EXPECT_TRUE(view.as_dict().get("docs/p.md").is(held.as_dict().get("docs/p.md")));

  replace_docs_dict(
      map_of({entry("t/a.slt#001.x", "CODE_SAMPLE"), entry("t/b.slt#001.x", "CODE_SAMPLE")}));
  // Both samples would get the short key x, and the dict view refuses that with an error. The list
  // view has no keys to clash and still returns both.
  EXPECT_THROW(get_docs_dict(), DuplicateCodeSampleSnippetIdError);
  EXPECT_EQ(get_docs_as_list().len(), 2u);
  // Leaves the shared map empty, as the start of this test needs it.
  replace_docs_dict(Value::dict());
}

TEST(MarkdownCollectionTest, ReadsKeptPagesOnWorkers) {
  fs::path root = fs::temp_directory_path() / "tv_docs_collect_test";
  fs::remove_all(root);
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  };
  // Makes nine pages, 10-p.md to 18-p.md, tagged t0 to t8. The page for i = 3 is 13-p.md with tag
  // t3 and order 13, which is the one examined below.
  for (int i = 0; i < 9; ++i)
    write("authored/docs/1" + std::to_string(i) + "-p.md",
          "---\ntags: t" + std::to_string(i) + "\n---\r\nbody<script>x</script>\n");
  // This page and the next three are left out quietly by their paths and must not add to the
  // warnings.
  write("authored/docs/_draft.md", "x");
  write("authored/docs/old.private/a.md", "x");
  write("generated_svelte/quelm/other/x.md", "x");
  write("other/docs/a.md", "x");
  // These two bytes never occur in valid UTF-8, so the page counts as malformed. It gives the
  // first of the two warnings.
  write("authored/docs/bad.md", std::string("\xff\xfe", 2));
  // A directory with a page's name passes the path rules but cannot be read as a file, which gives
  // the second warning.
  fs::create_directories(root / "authored/docs/folder.md");
  shared::ScopedLogCapture capture;
  auto records = _collect_markdown_docs(root.string(), {});
  ASSERT_EQ(records.size(), 9u);
  // Names go into a set and the page is found by name, so the test does not depend on the order in
  // which pages are collected.
  std::set<std::string> names;
  for (const auto& r : records)
    names.insert(r.name);
  EXPECT_TRUE(names.contains("docs/13-p.md"));
  for (const auto& r : records)
    if (r.name == "docs/13-p.md") {
      // The carriage return after the closing dashes is gone, the script is removed and the final
      // newline is trimmed, but the front matter stays in the content.
      EXPECT_EQ(r.content, "---\ntags: t3\n---\nbody");
      EXPECT_EQ(r.tags, "t3");
      EXPECT_EQ(r.display_order, (std::vector<std::int64_t>{13}));
    }
  int warnings = 0;
  for (const auto& r : capture.records())
    if (r.event == "Skipping malformed markdown file")
      ++warnings;
  EXPECT_EQ(warnings, 2);
  // A missing root gives an empty result and does not throw.
  EXPECT_TRUE(_collect_markdown_docs((root / "missing").string(), {}).empty());
  fs::remove_all(root);
}

} // namespace
} // namespace tarnvale::registry
