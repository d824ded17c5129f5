// The page forms of SHOW DOCS: markdown with diagram blocks fenced and runnable examples replaced
// by their code, the site's route page with its component imports and route path, the wrappers.
#include "components/actions/show_entities_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "components/registry/docs.h"

namespace tarnvale::actions {
namespace {

using value::Value;

Value row(std::string_view name, std::string_view content) {
  return Value::dict(
      {{Value("NAME"), Value(std::string(name))}, {Value("CONTENT"), Value(std::string(content))}});
}

class ShowEntitiesUtilsTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = registry::docs_dict().copy();
    registry::replace_docs_dict(
        Value::dict({{Value("docs/samples.slt#greet"),
                      Value::dict({{Value("NAME"), Value("docs/samples.slt#greet")},
                                   {Value("CATEGORY"), Value("CODE_SAMPLE")},
                                   {Value("CONTENT"), Value("SELECT x := 'hi';")}})}}));
  }
  void TearDown() override { registry::replace_docs_dict(saved_); }
  Value saved_;
};

TEST_F(ShowEntitiesUtilsTest, MarkdownFencesDiagramsAndExpandsExamples) {
  struct Case {
    std::string_view content, expected;
  };
  const Case cases[] = {
      {"a\n@mermaid-block:start\ngraph TD;\n@end\nb", "a\n```mermaid\ngraph TD;\n```\nb\n"},
      {"@mermaid-block:start\nno end", "@mermaid-block:start\nno end\n"},
      {"see @quelm-playground(missing) here",
       "see ```sql\n-- Code sample 'missing' not found\n``` here\n"},
      {"@quelm-playground() and @railroad-block stay",
       "@quelm-playground() and @railroad-block stay\n"},
      {"  one\n\n\n\n\ntwo  \n\n", "one\n\ntwo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    DocsLookup docs;
    Value r = row("docs/page.md", c.content);
    EXPECT_EQ(convert_content(r, "MD", docs).as_dict().get(Value("CONTENT")).as_str(), c.expected);
  }
}

TEST_F(ShowEntitiesUtilsTest, ASampleNamedByAnExampleIsWrittenAsItsCode) {
  // The lookup keys a code sample by its snippet id; a test of the id is the registry's own.
  const Value entries = registry::get_docs_dict();
  ASSERT_EQ(entries.len(), 1u);
  const std::string id = entries.as_dict().entries().front().first.as_str();
  DocsLookup docs;
  Value r = row("docs/page.md", "@quelm-playground(" + id + ")");
  EXPECT_EQ(convert_content(r, "MD", docs).as_dict().get(Value("CONTENT")).as_str(),
            "```sql\nSELECT x := 'hi';\n```\n");
}

TEST_F(ShowEntitiesUtilsTest, SitePagesImportTheirComponentsAndKnowTheirRoute) {
  struct Case {
    std::string_view content, expected;
  };
  const Case cases[] = {
      // A front matter of a category line only disappears.
      {"---\ncategory: DOC_PAGE\n---\nbody", "body\n"},
      {"---\ntitle_sidebar: T\ncategory: X\n---\n@syntax-block\n",
       "---\ntitle: T\n---\n<script>\n    import SyntaxBlock from "
       "\"$lib/components/SyntaxBlock.svelte\";\n</script>\n\n@syntax-block\n"},
      {"---\ntitle: A\ntitle_sidebar: B\n---\nplain",
       "---\ntitle: A\ntitle_sidebar: B\n---\n\nplain\n"},
      {"@mermaid-block:start\nx\n@end @quelm-playground(a)",
       "<script>\n    import Mermaid from \"$lib/components/Mermaid.svelte\";\n    import "
       "QuelmPlayGround from \"$lib/components/QuelmPlayGround.svelte\";\n</script>\n\n"
       "@mermaid-block:start\nx\n@end @quelm-playground(a)\n"},
  };
  // The route drops the page's ".md" and ends in the site's page file.
  const std::string site = registry::site_relative_doc_path("docs/guide/intro.md");
  ASSERT_TRUE(site.ends_with(".md")) << site;
  const std::string kRoute = "src/routes/docs/" + site.substr(0, site.size() - 3) + "/+page.md";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    DocsLookup docs;
    Value r = row("docs/guide/intro.md", c.content);
    convert_content(r, "SVELTE", docs);
    EXPECT_EQ(r.as_dict().get(Value("CONTENT")).as_str(), c.expected);
    EXPECT_EQ(r.as_dict().get(Value("SVELTE_PATH")).as_str(), kRoute);
  }
}

TEST_F(ShowEntitiesUtilsTest, WrappersAndUnknownTargets) {
  DocsLookup docs;
  for (const auto& [target, expected] :
       {std::pair<std::string_view, std::string_view>{"HTML", "<html>\nx\n</html>"},
        {"MDWS", "<mdws>\nx\n</mdws>"},
        {"RAW", "x"},
        {"md", "x"}}) {
    SCOPED_TRACE(target);
    Value r = row("n", "x");
    EXPECT_EQ(convert_content(r, target, docs).as_dict().get(Value("CONTENT")).as_str(), expected);
  }
  // A row the listing gave no page text stays as it is, also for the site form.
  Value bare = Value::dict({{Value("NAME"), Value("n")}});
  convert_content(bare, "SVELTE", docs);
  EXPECT_EQ(bare.as_dict().size(), 1u);
  Value nameless = Value::dict({{Value("CONTENT"), Value("x")}});
  EXPECT_THROW(convert_content(nameless, "SVELTE", docs), value::KeyError);
}

} // namespace
} // namespace tarnvale::actions
