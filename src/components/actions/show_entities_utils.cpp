/*
 * Turns documentation rows into the page form a caller asks for, rewriting text with a chain of
 * string passes. convert_content is the entry that picks the form and writes the result back into
 * the row; the MD and SVELTE forms are built by their own converters, while HTML and MDWS only
 * wrap the old text. The MD form replaces custom blocks with fenced code, whereas the SVELTE form
 * keeps the markers and imports the components they need. A DocsLookup passed along the MD path
 * holds the documentation entries, fetched at the first example that needs them.
 */
#include "components/actions/show_entities_utils.h"

#include <array>
#include <vector>

#include "components/registry/docs.h"
#include "shared/regex.h"

namespace tarnvale::actions {

using value::Value;

namespace {

// Text of whitespace alone returns early, since substr would throw on the npos start.
std::string strip(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos)
    return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

// Leaves at most one empty line between paragraphs: "a\n\n\n\nb" becomes "a\n\nb". A line holding
// spaces breaks the run and stays.
std::string collapse_blank_lines(std::string_view text) {
  static const shared::Regex runs("\\n{3,}");
  return runs.sub(text, "\n\n");
}

// The text of a row's entry; none when the row has no such entry or holds none there.
std::optional<std::string> text_entry(const Value& entity, const char* key) {
  const Value* v = entity.is_dict() ? entity.as_dict().find(Value(key)) : nullptr;
  if (!v || v->is_none())
    return std::nullopt;
  // A value of another type is an error rather than an absent entry, so callers may treat none as
  // "no text".
  if (!v->is_str())
    throw value::TypeError(std::string(key) + " must be a str, not " + std::string(v->type_name()));
  return v->as_str();
}

} // namespace

// The load runs before the entries are taken, and only on the first call. The reference points
// into this object, so the lookup must outlive its use.
const Value& DocsLookup::get() {
  if (!entries) {
    (void)registry::loaded_docs_dict();
    entries = registry::get_docs_dict();
  }
  return *entries;
}

std::string convert_mermaid_blocks_for_non_svelte(std::string_view content) {
  // (?s) lets the body span lines, and the lazy group stops at the first "\n@end", so two blocks
  // in one page are not merged.
  static const shared::Regex block("(?s)@mermaid-block:start\\n(.*?)\\n@end");
  return block.sub(content, [](const shared::RegexMatch& m) {
    return "```mermaid\n" + m.group(1).value_or("") + "\n```";
  });
}

// The text between the parentheses is the lookup key exactly as written, spaces included. An
// unknown key yields a block with a SQL comment; an entry without text yields an empty block.
std::string expand_quelm_examples_with_code(std::string_view content, DocsLookup& docs) {
  static const shared::Regex example("@quelm-playground\\(([^)]+)\\)");
  return example.sub(content, [&](const shared::RegexMatch& m) {
    const std::string id = m.group(1).value_or("");
    // Fetched inside the callback, so a page without examples does not load the registry.
    const Value& entries = docs.get();
    const Value* entry = entries.is_dict() ? entries.as_dict().find(Value(id)) : nullptr;
    if (!entry)
      return "```sql\n-- Code sample '" + id + "' not found\n```";
    const Value* code = entry->is_dict() ? entry->as_dict().find(Value("CONTENT")) : nullptr;
    return "```sql\n" + (code && code->is_str() ? code->as_str() : std::string()) + "\n```";
  });
}

Value convert_to_md_format(const Value& entity, DocsLookup& docs) {
  std::string content = text_entry(entity, "CONTENT").value_or("");
  // Mermaid blocks are converted first, so code inserted from other entries is not searched for
  // them. Blank lines are collapsed afterwards, inside the inserted code too.
  content = expand_quelm_examples_with_code(convert_mermaid_blocks_for_non_svelte(content), docs);
  return Value::dict({{Value("CONTENT"), Value(strip(collapse_blank_lines(content)) + "\n")}});
}

// Example: "---\ntitle_sidebar: A\ncategory: x\n---\nBody" becomes "---\ntitle: A\n---\n\nBody".
// Text that does not open with front matter is returned unchanged.
std::string clean_frontmatter_for_svelte(std::string_view content) {
  static const shared::Regex whole("(?s)^---\\n(.*?)\\n---\\n?(.*)");
  static const shared::Regex category_line("\\ncategory:.*");
  // A category on the first line has no newline before it, so the pattern above cannot match it.
  static const shared::Regex first_category_line("^category:.*\\n?");
  const auto m = whole.match(content);
  if (!m)
    return std::string(content);
  std::string front = category_line.sub(m->group(1).value_or(""), "");
  if (const auto first = first_category_line.match(front))
    front.erase(0, first->end());
  // "title_sidebar:" does not itself contain "title:", so the second test finds only a separate
  // title, which then wins and blocks the renaming.
  if (front.find("title_sidebar:") != std::string::npos &&
      front.find("title:") == std::string::npos)
    for (std::size_t at = front.find("title_sidebar:"); at != std::string::npos;
         at = front.find("title_sidebar:", at + 6))
      front.replace(at, 14, "title:");
  front = strip(front);
  const std::string body = m->group(2).value_or("");
  // With no keys left, the delimiters are dropped as well.
  if (front.empty())
    return body;
  return "---\n" + front + "\n---\n\n" + body;
}

std::string add_svelte_script_imports(std::string_view content, bool needs_mermaid,
                                      bool needs_quelm_playground, bool needs_quelm_preview,
                                      bool needs_railroad, bool needs_syntax_block) {
  struct Component {
    bool needed;
    std::string_view name, path;
  };
  const std::array<Component, 5> components = {{
      {needs_mermaid, "Mermaid", "$lib/components/Mermaid.svelte"},
      {needs_quelm_playground, "QuelmPlayGround", "$lib/components/QuelmPlayGround.svelte"},
      {needs_quelm_preview, "QuelmPreview", "$lib/components/QuelmPreview.svelte"},
      {needs_railroad, "RailroadDiagram", "$lib/components/RailroadDiagram.svelte"},
      {needs_syntax_block, "SyntaxBlock", "$lib/components/SyntaxBlock.svelte"},
  }};
  std::string imports;
  for (const auto& c : components)
    if (c.needed)
      imports += (imports.empty() ? "" : "\n") + std::string("    import ") + std::string(c.name) +
                 " from \"" + std::string(c.path) + "\";";
  if (imports.empty())
    return std::string(content);
  // The script goes after the front matter, which must remain at the very start of the page to be
  // recognised.
  const std::string script = "<script>\n" + imports + "\n</script>\n\n";
  static const shared::Regex front("(?s)^(---\\n.*?\\n---\\n)");
  if (const auto m = front.match(content))
    return std::string(content.substr(0, m->end())) + script +
           std::string(content.substr(m->end()));
  return script + std::string(content);
}

// A relative path "a/b.md" gives "src/routes/docs/a/b/+page.md": the document becomes a directory
// holding its page.
std::string generate_svelte_path(std::string_view entity_name) {
  std::string path = registry::site_relative_doc_path(entity_name);
  if (path.ends_with(".md"))
    path.resize(path.size() - 3);
  return "src/routes/docs/" + path + "/+page.md";
}

Value convert_to_svelte_format(const Value& entity) {
  const std::string content =
      clean_frontmatter_for_svelte(text_entry(entity, "CONTENT").value_or(""));
  // Markers are looked for in the cleaned text, and each one found switches on one import.
  auto holds = [&](std::string_view marker) { return content.find(marker) != std::string::npos; };
  const std::string page = add_svelte_script_imports(
      content, holds("@mermaid-block"), holds("@quelm-playground("), holds("@quelm-preview("),
      holds("@railroad-block"), holds("@syntax-block"));
  // The name is required here because the output path derives from it; an absent or none NAME
  // throws.
  const std::optional<std::string> name = text_entry(entity, "NAME");
  if (!name)
    throw value::KeyError("'NAME'");
  return Value::dict({{Value("CONTENT"), Value(strip(collapse_blank_lines(page)) + "\n")},
                      {Value("SVELTE_PATH"), Value(generate_svelte_path(*name))}});
}

Value& convert_content(Value& entity, std::string_view target, DocsLookup& docs) {
  // A row the listing gave no page text (CONTENT not chosen, or none stored) stays as it is.
  if (!text_entry(entity, "CONTENT"))
    return entity;
  // The check above proved that the row is a dict and CONTENT a string, so the unchecked accesses
  // hold.
  auto& row = entity.as_dict();
  // Copied, because the set calls below replace the stored text.
  const std::string old = row.get(Value("CONTENT")).as_str();
  // Targets are compared exactly, in upper case; any other target leaves the row untouched.
  if (target == "MD") {
    row.set(Value("CONTENT"), convert_to_md_format(entity, docs).as_dict().get(Value("CONTENT")));
  } else if (target == "HTML") {
    row.set(Value("CONTENT"), Value("<html>\n" + old + "\n</html>"));
  } else if (target == "MDWS") {
    row.set(Value("CONTENT"), Value("<mdws>\n" + old + "\n</mdws>"));
  } else if (target == "SVELTE") {
    // The page is a named variable so that it outlives the loop over its entries. It is complete
    // before the first set, so a conversion that throws leaves the row as it was. Besides
    // replacing CONTENT, this adds SVELTE_PATH.
    for (const Value page = convert_to_svelte_format(entity);
         const auto& [k, v] : page.as_dict().entries())
      row.set(k, v);
  }
  return entity;
}

} // namespace tarnvale::actions
