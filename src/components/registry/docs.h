// The documentation registry: markdown pages and the code samples cut out of ".slt" example files,
// held for the whole process in `docs_dict` (entry name -> dictionary form). The host fills it once
// at start-up; afterwards every access is a read. The map is one object for the process: every
// fill empties and refills it, so readers holding it see the current entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace tarnvale::registry {

// One documentation entry; immutable once built.
struct DocEntry {
  std::string name;
  std::string category;
  std::string content;
  std::vector<std::int64_t> display_order;
  std::string tags;
  std::string related_tags;

  value::Value to_dict() const;
  friend bool operator==(const DocEntry&, const DocEntry&) = default;
  friend auto operator<=>(const DocEntry&, const DocEntry&) = default;
};

// Raised by the documentation checks; deliberately outside the engine's own error hierarchy.
class DuplicateCodeSampleSnippetIdError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class SnippetTagCollisionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* DOCS_DUPLICATE_SNIPPET_IDS_CODE = "DOCS-DUPLICATE-SNIPPET-IDS";
inline constexpr const char* DOCS_SNIPPET_TAG_COLLISION_CODE = "DOCS-SNIPPET-TAG-COLLISION";

inline constexpr bool MERGE_STRICT_AND_NOT_STRICT = true;
inline constexpr std::string_view DOCS_CACHE_FILE = "build/docs_cache.pkl";
inline constexpr std::string_view _AUTHORED_AUDIENCE_DOCS = "docs";
inline constexpr std::string_view _AUTHORED_AUDIENCE_TESTS = "tests";
inline constexpr std::string_view _GENERATED_SVELTE_DIR = "generated_svelte/";
inline constexpr std::string_view _GENERATED_SVELTE_KEEP_SUBTREE =
    "quelm/syntax_reference/all_functions/";
inline constexpr std::string_view _GENERATED_TESTS_FUNCTION_REFERENCE = "function_reference/";
inline constexpr std::string_view _LLM_FUNCTION_REFERENCE_PREFIX = "function_reference/";
inline constexpr std::string_view _LLM_GENERATED_INDEX_PREFIX = "indexes/0-index_";
inline constexpr std::string_view DUPLICATE_SNIPPET_IDS_HEADING =
    "Duplicate CODE_SAMPLE snippet ids: each '# snippet_name' must be unique across all loaded "
    ".slt files (SHOW DOCS / help() / sample runs key on snippet id only, not file path). Reuse "
    "setup from another file via '# depends: setup_snippet', not the same id.";
inline constexpr std::string_view SNIPPET_TAG_COLLISION_HEADING =
    "CODE_SAMPLE snippet id collides with a DOC_PAGE canonical tag: rename the '# snippet_name' "
    "line or change the page's primary tags: entry. help() keys on both the tag and the snippet "
    "id.";

// The process-wide map from entry name to dictionary form (a value dict).
const value::Value& docs_dict();
// The map for a reader that lists it: when nothing filled it yet (the command line starts
// without it, since its compiles never read it), the first such read loads it. A failed check of
// what it loaded is ApplicationException DOCS_DUPLICATE_SNIPPET_IDS_CODE or
// DOCS_SNIPPET_TAG_COLLISION_CODE with the check's message, and the next read loads again.
const value::Value& loaded_docs_dict();
// Why the load that `loaded_docs_dict` made found no entry (no data, or data it could not read);
// none when it found entries or has not loaded.
std::optional<std::string> docs_load_problem();

// Rows of SHOW DOCS.
value::Value documentation_show_rows(const value::Value& doc_map);

// Path classification.
std::string _doc_path_part(std::string_view name);
bool _path_segment_is_internal(std::string_view segment);
bool _path_is_llm_authored_root(std::string_view segment);
bool _path_has_private_segment(std::string_view path_str);
std::string _top_level_doc_segment(std::string_view name);
bool authored_top_level_is_public_website_section(std::string_view segment);
std::string site_relative_doc_path(std::string_view name);
bool doc_name_excluded_from_svelte_site(std::string_view name);
bool _path_is_authored_llm_corpus(std::string_view rel_str);
bool _doc_name_is_private(std::string_view name);
value::Value _strip_private_docs(const value::Value& doc_map);
bool _should_skip_path(const std::string& path, const std::string& root,
                       const std::set<std::string>& skip_patterns, bool include_private = false);

// Markdown pages.
std::string _extract_category(std::string_view content);
std::pair<std::string, std::string> _extract_tags(std::string_view content);
std::vector<std::string> _parse_frontmatter_tag_list(std::string_view tags_csv);
std::vector<std::int64_t> _extract_display_order(std::string_view rel_path);
std::string _remove_script_tags(std::string_view html);
std::string _clean_content(std::string_view content);
std::string _doc_page_basename(std::string_view page_path);
struct PageKindAndTag {
  std::string canonical_tag;
  std::string kind; // "function" or "concept"
  std::string page_name;
};
std::optional<PageKindAndTag> _doc_page_kind_and_canonical_tag(const value::Value& params);

// Page reader and collection.
std::string _strip_source_prefix(std::string_view rel_path);
DocEntry _process_markdown_file(const std::string& path, const std::string& root);
// Records in completion order of the worker threads.
std::vector<DocEntry> _collect_markdown_docs(const std::string& root,
                                             const std::set<std::string>& skip_patterns,
                                             bool include_private = false, int max_workers = 4);

// Code samples.
bool _slt_hash_line_is_snippet_preamble(std::string_view line);
bool _snippet_has_no_strict_in_preamble(std::string_view snippet);
bool _snippet_has_formatting_failure_banner(std::string_view snippet);
bool _snippet_prefers_non_strict_body(std::string_view loose_body, std::string_view strict_body);
std::optional<std::string> _slt_loose_path_for_strict_clean_path(std::string_view clean_path);
std::optional<std::string> _code_sample_snippet_id(std::string_view full_name,
                                                   const std::optional<std::string>& category);
std::string _code_sample_source_path(std::string_view full_name);
bool _code_sample_is_unref_source(std::string_view path_part);

// Checks.
void _validate_unique_code_sample_snippet_ids(const value::Value& loaded_docs);
void _validate_snippet_tag_collisions(const value::Value& loaded_docs);
void _validate_concept_function_tag_overlap(const value::Value& loaded_docs);
void _validate_doc_page_primary_secondary_tags(const value::Value& loaded_docs);
void _validate_loaded_documentation(const value::Value& loaded_docs);

// Display order of generated function documentation, from the function registry.
std::vector<std::int64_t>
_resolve_display_order_for_all_functions(std::string_view clean_path,
                                         const std::vector<std::int64_t>& display_order);
std::optional<std::pair<std::int64_t, std::int64_t>>
_get_registry_display_order(const std::string& name_lower);

// Example-test files.
using SnippetMap = std::vector<std::pair<std::string, std::string>>; // first-stored order
SnippetMap _parse_slt_file(std::string_view content);
std::string _extract_snippet_tags(std::string_view snippet);
std::string _strip_strict_suffixes_in_depends_lines(std::string_view snippet);
SnippetMap _merge_loose_and_strict_snippets(const SnippetMap& loose, const SnippetMap& strict);
bool _merge_strict_and_not_strict_enabled();
std::vector<DocEntry> _collect_slt_examples_flat(const std::string& root,
                                                 const std::set<std::string>& skip_patterns,
                                                 bool include_private = false);
std::vector<DocEntry>
_collect_slt_examples_merged_strict(const std::string& root,
                                    const std::set<std::string>& skip_patterns,
                                    bool include_private = false);
std::vector<DocEntry> _collect_slt_examples(const std::string& root,
                                            const std::set<std::string>& skip_patterns,
                                            bool include_private = false);

// Building and loading.
value::Value build_documentation_dict(const std::string& root_dir,
                                      const std::optional<std::vector<std::string>>& skip = {},
                                      bool include_private = false);
std::int64_t load_documentation_to_dict(const std::string& root_dir,
                                        const std::optional<std::vector<std::string>>& skip = {},
                                        bool include_private = false);
// The data file shipped beside the engine's binary: <dir of the binary>/data/docs_data.json.gz.
std::string bundled_docs_path();
// Points the loader at another data file (tests); empty restores the default.
void set_bundled_docs_path(std::string path);
std::int64_t _load_bundled_docs();
// Decodes a documentation map stored in the host interpreter's pickle format. Only the shape of
// the cache is accepted (dicts, texts, lists of integers); anything else is a std::runtime_error.
value::Value read_docs_cache(const std::string& bytes);
std::int64_t initialize_docs_dict();

// Access.
value::Value get_docs_dict();
value::Value get_docs_as_list();
// Replaces the content of docs_dict (used by the loaders and tests).
void replace_docs_dict(const value::Value& entries);

} // namespace tarnvale::registry
