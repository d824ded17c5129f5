// The page forms SHOW DOCS answers in: markdown ("MD": diagram blocks fenced, runnable examples
// replaced by their code), a route page of the documentation site ("SVELTE": markers kept, the
// site components they name imported, the route file's path added), two wrappers ("HTML",
// "MDWS") and the text as stored ("RAW").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "value/value.h"

namespace tarnvale::actions {

// The code samples and pages a runnable example may name, looked up once for many pages.
struct DocsLookup {
  // Entry by snippet id (code samples) or name (pages); filled on first use.
  std::optional<value::Value> entries;
  const value::Value& get();
};

// `entity` (a row dict) changed in place for `target` and returned; a row without "CONTENT",
// and every target but the four named above, leave it unchanged.
value::Value& convert_content(value::Value& entity, std::string_view target, DocsLookup& docs);

// {"CONTENT": the markdown form}.
value::Value convert_to_md_format(const value::Value& entity, DocsLookup& docs);
// {"CONTENT": the site page, "SVELTE_PATH": its route file}; the row must hold a "NAME" text.
value::Value convert_to_svelte_format(const value::Value& entity);

std::string convert_mermaid_blocks_for_non_svelte(std::string_view content);
std::string expand_quelm_examples_with_code(std::string_view content, DocsLookup& docs);
std::string clean_frontmatter_for_svelte(std::string_view content);
std::string add_svelte_script_imports(std::string_view content, bool needs_mermaid = false,
                                      bool needs_quelm_playground = false,
                                      bool needs_quelm_preview = false, bool needs_railroad = false,
                                      bool needs_syntax_block = false);
std::string generate_svelte_path(std::string_view entity_name);

} // namespace tarnvale::actions
