/*
 * Builds, checks and serves the documentation map, which takes each entry's name to a dict of its
 * text, category, tags and display order. Entries come from a cache file, a gzipped JSON file or a
 * tree of markdown pages and `.slt` example files, tried in that order until one yields entries.
 * The result goes into one process-wide map that the readers share, and `loaded_docs_dict` fills
 * it on demand under a mutex. Path rules decide which files and names count as private. The checks
 * throw on ambiguous snippet ids and only log about overlapping tags, and entries without a
 * numeric path prefix take their display order from the function registry.
 */
#include "components/registry/docs.h"

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "datamodel/functions/ordering.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/regex.h"
#include "value/unicode.h"

namespace tarnvale::registry {

namespace fs = std::filesystem;
using value::DictData;
using value::Value;

namespace {

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.registry.docs");
  return l;
}

const shared::Regex& frontmatter_pattern() {
  // The lazy group ends at the first closing line, and `(?s)` lets it run over several lines. It
  // expects bare `\n` line ends, which `read_text` guarantees by converting the others.
  static const shared::Regex re("(?s)^---\\n(.*?)\\n---");
  return re;
}
const shared::Regex& category_pattern() {
  static const shared::Regex re("category:\\s*(\\S+)");
  return re;
}
const shared::Regex& tags_pattern() {
  // Anchored to a line start, so the `tags:` inside a `related_tags:` line is not taken for this
  // key.
  static const shared::Regex re("(?m)^tags:\\s*(.+)$");
  return re;
}
const shared::Regex& related_tags_pattern() {
  static const shared::Regex re("(?m)^related_tags:\\s*(.+)$");
  return re;
}
const shared::Regex& numeric_prefix_pattern() {
  static const shared::Regex re("^(\\d+)-");
  return re;
}
const shared::Regex& script_tag_pattern() {
  static const shared::Regex re("(?s)<script\\b[^>]*>.*?</script>");
  return re;
}
const shared::Regex& depends_line_pattern() {
  static const shared::Regex re("^(?P<prefix># depends:\\s*)(?P<targets>.*)$");
  return re;
}

// Each pattern is built on its first use (a function-local static, which several worker threads
// may reach at once safely), not when the program loads: most processes never read a page.

constexpr std::string_view LLM_AUTHORED_DIRS[] = {"llms", "llms.private", "llms.skip"};
// Areas searched for `.md` pages. The areas searched for examples are listed apart in `SLT_AREAS`.
constexpr std::string_view PAGE_AREAS[] = {"authored", "generated_svelte", "generated_llms",
                                           "generated"};
// Each prefix ends in a slash, so `generated/` cannot match a path under `generated_svelte/` and
// the order of the list does not matter.
constexpr std::string_view SOURCE_PREFIXES[] = {"authored/", "generated_svelte/", "generated_llms/",
                                                "generated_tests/", "generated/"};
// Keys that mark a `# ` line as part of a snippet's preamble. `_parse_slt_file` takes a `# ` line
// with another key, once the header is over, for the name of a new snippet, so a new preamble key
// has to be listed here.
constexpr std::string_view PREAMBLE_KEYS[] = {
    "schema:",  "no-schema:", "no-strict:", "depends:", "tags:",
    "comment:", "warning:",   "as_user:",   "match:"};

bool ends_with(std::string_view s, std::string_view p) {
  return s.ends_with(p);
}

std::string strip(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos)
    return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}
std::string lstrip(std::string_view s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}
// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters pass through untouched, so tags
// that differ in the case of a non-ASCII letter stay different.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}
// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. The
// pieces are views into `s`, so the text behind it has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}
std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}
// Tells whether a trimmed line opens the test itself, in any letter case. The preamble scans stop
// at such a line.
bool is_directive(std::string_view trimmed) {
  std::string l = lower(trimmed);
  return l.starts_with("query") || l.starts_with("statement");
}

// An entry's name: its NAME as text, or its key.
std::string entry_name(const Value& key, const Value& entry) {
  if (entry.is_dict())
    if (const Value* n = entry.as_dict().find("NAME"))
      return n->str();
  return key.str();
}
std::optional<std::string> entry_category(const Value& entry) {
  if (entry.is_dict())
    if (const Value* c = entry.as_dict().find("CATEGORY"); c && c->is_str())
      return c->as_str();
  return std::nullopt;
}

// The single map behind all readers and loaders of this namespace. Access to it takes no lock
// here; `loaded_docs_dict` holds its own mutex only while it decides on and makes the first load.
Value& docs_dict_mut() {
  static Value map = Value::dict();
  return const_cast<Value&>(map);
}

} // namespace

Value DocEntry::to_dict() const {
  Value::List order;
  for (auto i : display_order)
    order.push_back(Value(i));
  return Value::dict({{"NAME", name},
                      {"CATEGORY", category},
                      {"CONTENT", content},
                      {"DISPLAY_ORDER", Value::list(std::move(order))},
                      {"TAGS", tags},
                      {"RELATED_TAGS", related_tags}});
}

// Returns the map as it stands and starts no load, so it is empty until some loader has filled it.
const Value& docs_dict() {
  return docs_dict_mut();
}

namespace {

// The state of the load that `loaded_docs_dict` makes. A mutex and flags rather than
// std::call_once: a check that fails leaves the map to be loaded, and the failure reported, again
// by the next reader, and an exception leaving call_once ends a process linked with the static
// unwinder.
struct LazyDocs {
  std::mutex m;
  bool loaded = false;
  bool failed = false; // the map holds entries whose check failed
  // Why the load found nothing; stays unset when it brought entries.
  std::optional<std::string> problem;
};

LazyDocs& lazy_docs() {
  static LazyDocs lazy;
  return lazy;
}

std::int64_t initialize_docs_dict_telling(std::string& problem);

} // namespace

const Value& loaded_docs_dict() {
  LazyDocs& lazy = lazy_docs();
  std::lock_guard lock(lazy.m);
  // A map that another loader has already filled is used as it is. After a failed check the map
  // may be filled too, so `failed` has to force the reload that its length alone would prevent.
  if (!lazy.loaded && (lazy.failed || docs_dict().len() == 0)) {
    std::string problem;
    std::int64_t loaded = 0;
    try {
      loaded = initialize_docs_dict_telling(problem);
    } catch (const DuplicateCodeSampleSnippetIdError& e) {
      // `loaded` stays false on this path, so the next reader tries again and gets the same report
      // instead of a map that did not pass its checks.
      lazy.failed = true;
      throw shared::ApplicationException(DOCS_DUPLICATE_SNIPPET_IDS_CODE, e.what());
    } catch (const SnippetTagCollisionError& e) {
      lazy.failed = true;
      throw shared::ApplicationException(DOCS_SNIPPET_TAG_COLLISION_CODE, e.what());
    }
    lazy.failed = false;
    if (loaded == 0)
      lazy.problem = problem.empty() ? "no documentation entries were found" : problem;
  }
  // Set even when nothing was found: an empty result is final for the process, and later readers
  // find the reason through `docs_load_problem` instead of searching the sources again.
  lazy.loaded = true;
  return docs_dict();
}

std::optional<std::string> docs_load_problem() {
  LazyDocs& lazy = lazy_docs();
  std::lock_guard lock(lazy.m);
  return lazy.problem;
}

// Swaps the contents in place, so references handed out by `docs_dict` stay valid. `entries` must
// not be the shared map itself, because that is cleared before the copying starts. No lock is
// taken, so the caller has to keep other readers out meanwhile.
void replace_docs_dict(const Value& entries) {
  auto& d = docs_dict_mut().as_dict();
  d.clear();
  for (auto entries_items = entries.as_dict().entries(); auto& [k, v] : entries_items)
    d.set(k, v);
}

// ---- rows of SHOW DOCS ----

Value documentation_show_rows(const Value& doc_map) {
  Value::List rows;
  for (auto doc_map_items = doc_map.as_dict().entries(); auto& [key, entry] : doc_map_items) {
    std::string name = entry_name(key, entry);
    const DictData* d = entry.is_dict() ? &entry.as_dict() : nullptr;
    // Looks up one field of the entry. An entry that is no dict gives the fallback for each field,
    // so it still gets a row.
    auto field = [&](const char* k, Value fallback) {
      if (d)
        if (const Value* v = d->find(k))
          return *v;
      return fallback;
    };
    Value order = field("DISPLAY_ORDER", Value::list());
    if (!order.is_list())
      order = Value::list();
    if (order.len() == 0) {
      // The empty order passed here is what makes the resolver ask the function registry; a
      // non-empty one would come straight back.
      auto resolved = _resolve_display_order_for_all_functions(name, {});
      if (!resolved.empty()) {
        Value::List items;
        for (auto i : resolved)
          items.push_back(Value(i));
        order = Value::list(std::move(items));
      }
    }
    rows.push_back(Value::dict({{"ID", key},
                                {"NAME", name},
                                {"CATEGORY", field("CATEGORY", Value())},
                                {"CONTENT", field("CONTENT", Value())},
                                {"DISPLAY_ORDER", order},
                                {"TAGS", field("TAGS", "")},
                                {"RELATED_TAGS", field("RELATED_TAGS", "")}}));
  }
  return Value::list(std::move(rows));
}

// ---- path classification ----

std::string _doc_path_part(std::string_view name) {
  // Without a '#' the position is npos and the whole name is kept. For example `a\b.slt#001.x`
  // becomes `a/b.slt`.
  auto hash = name.find('#');
  return slashes(name.substr(0, hash));
}

bool _path_segment_is_internal(std::string_view segment) {
  // Only a suffix counts: `notes.private` is internal, a folder named just `private` is not.
  return ends_with(segment, ".private") || ends_with(segment, ".skip");
}

bool _path_is_llm_authored_root(std::string_view segment) {
  return std::find(std::begin(LLM_AUTHORED_DIRS), std::end(LLM_AUTHORED_DIRS), segment) !=
         std::end(LLM_AUTHORED_DIRS);
}

// The LLM folders `llms.private` and `llms.skip` carry an internal suffix but are exempt. A
// further internal folder below them still makes the path private.
bool _path_has_private_segment(std::string_view path_str) {
  for (auto seg : split(path_str, '/'))
    if (_path_segment_is_internal(seg) && !_path_is_llm_authored_root(seg))
      return true;
  return false;
}

std::string _top_level_doc_segment(std::string_view name) {
  std::string p = _doc_path_part(name);
  return p.substr(0, p.find('/'));
}

bool authored_top_level_is_public_website_section(std::string_view segment) {
  return segment == _AUTHORED_AUDIENCE_DOCS;
}

std::string site_relative_doc_path(std::string_view name) {
  std::string p = _doc_path_part(name);
  if (p.starts_with("docs/"))
    return p.substr(5);
  return p;
}

bool _path_is_authored_llm_corpus(std::string_view rel_str) {
  for (auto dir : LLM_AUTHORED_DIRS)
    if (rel_str.starts_with("authored/" + std::string(dir) + "/"))
      return true;
  return false;
}

// Judges a name whose source prefix is already removed. The exemptions come first, so a name below
// an LLM folder is public even if a deeper segment ends in `.private`, and only the remaining
// names are tested segment by segment.
bool _doc_name_is_private(std::string_view name) {
  std::string p = _doc_path_part(name);
  if (p.starts_with(_LLM_FUNCTION_REFERENCE_PREFIX) || p.starts_with(_LLM_GENERATED_INDEX_PREFIX))
    return false;
  for (auto dir : LLM_AUTHORED_DIRS)
    if (p.starts_with(std::string(dir) + "/"))
      return false;
  return _path_has_private_segment(p);
}

// Works on the part before '#', so all snippets of one file get the same answer. Under the
// function reference only `.slt` files stay on the site. That test must precede the check of the
// top-level segment, which would judge those files by their folder instead.
bool doc_name_excluded_from_svelte_site(std::string_view name) {
  std::string p = _doc_path_part(name);
  if (_doc_name_is_private(p))
    return true;
  if (p.starts_with(_LLM_FUNCTION_REFERENCE_PREFIX))
    return !p.ends_with(".slt");
  if (p.starts_with("indexes/0-index_") || p.starts_with("indexes/index_"))
    return true;
  std::string top = _top_level_doc_segment(p);
  if (top == "quelm")
    return false;
  return !authored_top_level_is_public_website_section(top);
}

Value _strip_private_docs(const Value& doc_map) {
  Value out = Value::dict();
  for (auto doc_map_items = doc_map.as_dict().entries(); auto& [k, v] : doc_map_items)
    if (!_doc_name_is_private(k.str()))
      out.as_dict().set(k, v);
  return out;
}

// Decides on the path relative to `root`, so folder names above the root have no influence. A
// component that starts with an underscore, folder or file, hides what lies below it. Skip
// patterns are plain substrings of the relative path, not globs: `intro` also skips
// `02-introduction/a.md`.
bool _should_skip_path(const std::string& path, const std::string& root,
                       const std::set<std::string>& skip_patterns, bool /*include_private*/) {
  fs::path rel = fs::path(path).lexically_relative(fs::path(root));
  std::string rel_str = rel.generic_string();
  for (const auto& part : rel)
    if (part.string().starts_with("_"))
      return true;
  if (_path_has_private_segment(rel_str))
    return true;
  // Under these two generated trees only paths that contain the kept subtree are read; all other
  // files there are skipped.
  if ((rel_str.starts_with(_GENERATED_SVELTE_DIR) || rel_str.starts_with("generated/")) &&
      rel_str.find(_GENERATED_SVELTE_KEEP_SUBTREE) == std::string::npos)
    return true;
  for (const auto& pattern : skip_patterns)
    if (rel_str.find(pattern) != std::string::npos)
      return true;
  return false;
}

// ---- markdown pages ----

namespace {
std::optional<std::string> frontmatter_block(std::string_view content) {
  auto m = frontmatter_pattern().match(content);
  if (!m)
    return std::nullopt;
  return m->group(1);
}
} // namespace

// A page without front matter or without a category counts as `DOC_PAGE`, which is also the
// category the tag checks look at, so such pages take part in them.
std::string _extract_category(std::string_view content) {
  auto block = frontmatter_block(content);
  if (!block)
    return "DOC_PAGE";
  auto m = category_pattern().search(*block);
  if (!m)
    return "DOC_PAGE";
  return *m->group(1);
}

std::pair<std::string, std::string> _extract_tags(std::string_view content) {
  std::pair<std::string, std::string> out;
  auto block = frontmatter_block(content);
  if (!block)
    return out;
  if (auto m = tags_pattern().search(*block))
    out.first = strip(*m->group(1));
  if (auto m = related_tags_pattern().search(*block))
    out.second = strip(*m->group(1));
  return out;
}

// Trims each piece and drops empty ones: " a, ,b " gives "a" and "b". The order is kept because
// the first tag is the page's primary one.
std::vector<std::string> _parse_frontmatter_tag_list(std::string_view tags_csv) {
  std::vector<std::string> out;
  if (strip(tags_csv).empty())
    return out;
  for (auto piece : split(tags_csv, ','))
    if (auto t = strip(piece); !t.empty())
      out.push_back(std::move(t));
  return out;
}

// Collects the numeric prefixes of the path from the outside in: `02-guides/10-intro.md` gives {2,
// 10}. Components without a number and a dash at the start add nothing, so the result may be
// shorter than the path or empty.
std::vector<std::int64_t> _extract_display_order(std::string_view rel_path) {
  std::vector<std::int64_t> out;
  for (auto comp : split(rel_path, '/')) {
    if (comp.empty() || comp == ".")
      continue;
    std::string_view stem = comp;
    if (auto dot = stem.rfind('.'); dot != std::string_view::npos)
      stem = stem.substr(0, dot);
    std::string s(stem);
    if (auto m = numeric_prefix_pattern().match(s)) {
      auto digits = *m->group(1);
      out.push_back(Value::int_from_string(digits).as_int());
    }
  }
  return out;
}

std::string _remove_script_tags(std::string_view html) {
  return script_tag_pattern().sub(html, "");
}

// Removes script blocks and outer whitespace only. The front matter stays in the stored content.
std::string _clean_content(std::string_view content) {
  return strip(_remove_script_tags(content));
}

std::string _doc_page_basename(std::string_view page_path) {
  std::string_view p = page_path;
  while (!p.empty() && p.back() == '/')
    p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // Without a usable last component the path comes back unchanged, so a message never names a page
  // by an empty text or by dots.
  if (last.empty() || last == "." || last == "..")
    return std::string(page_path);
  return std::string(last);
}

// The first tag of a page is its canonical one. The kind is "function" when the page name contains
// the function reference prefix at any position, and "concept" otherwise. Gives nothing for other
// categories and for pages without tags. `params` has to be a dict.
std::optional<PageKindAndTag> _doc_page_kind_and_canonical_tag(const Value& params) {
  const DictData& d = params.as_dict();
  const Value* category = d.find("CATEGORY");
  if (!category || !category->is_str() || category->as_str() != "DOC_PAGE")
    return std::nullopt;
  const Value* tags = d.find("TAGS");
  auto list = _parse_frontmatter_tag_list(tags ? tags->str() : "");
  if (list.empty())
    return std::nullopt;
  const Value* name = d.find("NAME");
  std::string page = name ? name->str() : "";
  std::string kind = slashes(page).find(_LLM_FUNCTION_REFERENCE_PREFIX) != std::string::npos
                         ? "function"
                         : "concept";
  return PageKindAndTag{list.front(), kind, page};
}

// ---- page reader and collection ----

std::string _strip_source_prefix(std::string_view rel_path) {
  for (auto prefix : SOURCE_PREFIXES)
    if (rel_path.starts_with(prefix))
      return std::string(rel_path.substr(prefix.size()));
  return std::string(rel_path);
}

namespace {
std::string read_text(const std::string& path) {
  std::error_code ec;
  // Opening a directory as a stream can succeed on Linux and fail only on reading, so it is
  // refused first with a clear message.
  if (fs::is_directory(path, ec))
    throw std::runtime_error("Is a directory: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string raw = ss.str();
  std::string out;
  out.reserve(raw.size());
  // Turns `\r\n` and a lone `\r` into `\n`, so "a\r\nb\rc" becomes "a\nb\nc". The front matter
  // pattern and the snippet parser look for `\n` alone.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n')
        ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  if (!value::is_valid_utf8(out))
    throw std::runtime_error("'utf-8' codec can't decode " + path);
  return out;
}

// A missing area gives an empty list, and an error during the walk ends it with what was found so
// far. The suffix is tested on the name alone, so a directory called `x.md` is listed too;
// `read_text` then refuses it and the collector reports it.
std::vector<fs::path> find_files(const fs::path& root, std::string_view area,
                                 std::string_view suffix) {
  std::vector<fs::path> out;
  fs::path dir = root / std::string(area);
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().filename().string().ends_with(suffix))
      out.push_back(it->path());
  // Directory iteration has no defined order, so sorting is what makes the list repeatable.
  std::sort(out.begin(), out.end());
  return out;
}
} // namespace

DocEntry _process_markdown_file(const std::string& path, const std::string& root) {
  std::string content = read_text(path);
  std::string rel = fs::path(path).lexically_relative(fs::path(root)).generic_string();
  std::string name = _strip_source_prefix(rel);
  // Numbers in the path win; the registry is asked only when the path has none.
  auto order = _resolve_display_order_for_all_functions(name, _extract_display_order(name));
  auto [tags, related] = _extract_tags(content);
  return DocEntry{name,
                  _extract_category(content),
                  _clean_content(content),
                  std::move(order),
                  std::move(tags),
                  std::move(related)};
}

// Lists the files on the calling thread, then lets a pool of threads read and convert them. Pages
// that fail are logged and left out, and the others are returned in the order they were finished,
// which can differ between runs.
std::vector<DocEntry> _collect_markdown_docs(const std::string& root,
                                             const std::set<std::string>& skip_patterns,
                                             bool include_private, int max_workers) {
  std::vector<std::string> files;
  for (auto area : PAGE_AREAS)
    for (const auto& p : find_files(root, area, ".md"))
      if (!_should_skip_path(p.string(), root, skip_patterns, include_private))
        files.push_back(p.string());

  struct Outcome {
    std::string path;
    std::optional<DocEntry> entry;
    std::string error;
  };
  std::vector<Outcome> finished; // completion order
  finished.reserve(files.size());
  std::mutex mu;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to exactly one worker, so the files need no lock; only
    // the shared `finished` list does.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      Outcome o{files[i], std::nullopt, {}};
      try {
        o.entry = _process_markdown_file(files[i], root);
      } catch (const std::exception& e) {
        o.error = e.what();
      }
      std::lock_guard lock(mu);
      finished.push_back(std::move(o));
    }
  };
  std::vector<std::thread> pool;
  // Starts no more threads than files and at least one: 3 files with `max_workers` 8 give 3
  // threads, and `max_workers` 0 gives 1. With no files the loop below starts none.
  int workers = std::max(1, std::min<int>(max_workers, static_cast<int>(files.size())));
  for (int i = 0; i < workers && !files.empty(); ++i)
    pool.emplace_back(work);
  // After the joins no worker is left, so `finished` is read below without the mutex.
  for (auto& t : pool)
    t.join();

  std::vector<DocEntry> out;
  for (auto& o : finished) {
    if (o.entry)
      out.push_back(std::move(*o.entry));
    else
      logger().warning("Skipping malformed markdown file", {{"path", o.path}, {"error", o.error}});
  }
  return out;
}

// ---- code samples ----

bool _slt_hash_line_is_snippet_preamble(std::string_view line) {
  std::string t = strip(line);
  if (!t.starts_with("# ") || t.starts_with("## "))
    return false;
  std::string rest = lstrip(std::string_view(t).substr(2));
  for (auto key : PREAMBLE_KEYS)
    if (rest.starts_with(key))
      return true;
  return false;
}

// Looks only at the lines before the first directive, so the same text further down, in a query or
// its result, does not count.
bool _snippet_has_no_strict_in_preamble(std::string_view snippet) {
  for (auto line : split(snippet, '\n')) {
    std::string t = strip(line);
    if (is_directive(t))
      return false;
    if (t.starts_with("# no-strict:"))
      return true;
  }
  return false;
}

bool _snippet_has_formatting_failure_banner(std::string_view snippet) {
  return snippet.find("/* Formatting raised an exception") != std::string_view::npos ||
         snippet.find("/* Formatting not supported for this query") != std::string_view::npos;
}

// Chooses the loose body when either version opts out of strict mode in its preamble, or when the
// strict body carries a note that its formatting failed. In the other cases the strict body is
// preferred.
bool _snippet_prefers_non_strict_body(std::string_view loose_body, std::string_view strict_body) {
  return _snippet_has_no_strict_in_preamble(strict_body) ||
         _snippet_has_formatting_failure_banner(strict_body) ||
         _snippet_has_no_strict_in_preamble(loose_body);
}

// Maps `a/b_strict.slt` to `a/b.slt`; the 7 is the length of `_strict`. Callers also use the empty
// result as the test that a file is not a strict one.
std::optional<std::string> _slt_loose_path_for_strict_clean_path(std::string_view clean_path) {
  fs::path p{std::string(clean_path)};
  if (p.extension() != ".slt")
    return std::nullopt;
  std::string stem = p.stem().string();
  if (!stem.ends_with("_strict"))
    return std::nullopt;
  return p.replace_filename(stem.substr(0, stem.size() - 7) + ".slt").generic_string();
}

std::optional<std::string> _code_sample_snippet_id(std::string_view full_name,
                                                   const std::optional<std::string>& category) {
  if (!category || *category != "CODE_SAMPLE")
    return std::nullopt;
  auto hash = full_name.find('#');
  if (hash == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = full_name.substr(hash + 1);
  // Reads back the names that `emit` builds: for `a.slt#001.my_query` the rest is `001.my_query`,
  // and the snippet id is what follows the three digits and the dot. The size test comes first so
  // that both the digit test and the cut at 4 stay inside the text.
  if (rest.size() > 3 &&
      std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(rest.substr(4));
  return std::nullopt;
}

std::string _code_sample_source_path(std::string_view full_name) {
  return _doc_path_part(full_name);
}

bool _code_sample_is_unref_source(std::string_view path_part) {
  std::string p = slashes(path_part);
  // The added slash keeps a sibling folder whose name merely begins with the same text from
  // matching.
  return p == _AUTHORED_AUDIENCE_TESTS ||
         p.starts_with(std::string(_AUTHORED_AUDIENCE_TESTS) + "/");
}

// ---- checks ----

void _validate_unique_code_sample_snippet_ids(const Value& loaded_docs) {
  std::map<std::string, std::vector<std::string>> index; // code-point order of UTF-8 bytes
  for (auto loaded_docs_items = loaded_docs.as_dict().entries();
       auto& [key, entry] : loaded_docs_items) {
    std::string name = entry_name(key, entry);
    if (auto id = _code_sample_snippet_id(name, entry_category(entry)))
      index[*id].push_back(name);
  }
  std::string message;
  bool any = false;
  for (auto& [id, names] : index) {
    if (names.size() < 2)
      continue;
    if (!any)
      message = std::string(DUPLICATE_SNIPPET_IDS_HEADING) + "\n";
    any = true;
    std::sort(names.begin(), names.end());
    message += "\n  " + id + ":";
    for (const auto& n : names)
      message += "\n    - " + n;
  }
  if (any)
    throw DuplicateCodeSampleSnippetIdError(message);
}

namespace {
struct TagOwners {
  std::vector<std::pair<std::string, std::string>> pages; // (kind, name)
};
// Canonical tag (lower-cased) -> owning pages, in the order of the map.
std::vector<std::pair<std::string, TagOwners>> canonical_tags(const Value& loaded_docs) {
  std::vector<std::pair<std::string, TagOwners>> out;
  std::map<std::string, std::size_t> at;
  for (auto loaded_docs_items = loaded_docs.as_dict().entries();
       auto& [key, entry] : loaded_docs_items) {
    if (!entry.is_dict())
      continue;
    auto info = _doc_page_kind_and_canonical_tag(entry);
    if (!info)
      continue;
    std::string tag = lower(info->canonical_tag);
    auto [it, inserted] = at.emplace(tag, out.size());
    if (inserted)
      out.push_back({tag, {}});
    out[it->second].second.pages.push_back({info->kind, info->page_name});
  }
  return out;
}
} // namespace

// Compares without regard to case, because help looks a text up among both kinds: the snippet id
// `My_Tag` collides with a page whose first tag is `my_tag`. All collisions go into one error.
void _validate_snippet_tag_collisions(const Value& loaded_docs) {
  auto tags = canonical_tags(loaded_docs);
  std::map<std::string, std::size_t> tag_at;
  for (std::size_t i = 0; i < tags.size(); ++i)
    tag_at.emplace(tags[i].first, i);
  struct Collision {
    std::string key;
    std::string snippet_id;
    std::size_t tag;
    std::vector<std::string> samples;
  };
  std::vector<Collision> collisions;
  std::map<std::string, std::size_t> by_id;
  for (auto loaded_docs_items = loaded_docs.as_dict().entries();
       auto& [key, entry] : loaded_docs_items) {
    std::string name = entry_name(key, entry);
    auto id = _code_sample_snippet_id(name, entry_category(entry));
    if (!id)
      continue;
    std::string low = lower(*id);
    auto hit = tag_at.find(low);
    if (hit == tag_at.end())
      continue;
    // Grouped by the id as written, so `Foo` and `foo` are reported apart though they hit the same
    // tag. When the id is known already, `emplace` changes nothing and returns the existing
    // position.
    auto [it, inserted] = by_id.emplace(*id, collisions.size());
    if (inserted)
      collisions.push_back({low, *id, hit->second, {}});
    collisions[it->second].samples.push_back(name);
  }
  if (collisions.empty())
    return;
  // Sorting by the lower-cased id alone has to be stable, so ids that differ only in case keep the
  // order in which they were found.
  std::stable_sort(collisions.begin(), collisions.end(),
                   [](const Collision& a, const Collision& b) { return a.key < b.key; });
  std::string message = std::string(SNIPPET_TAG_COLLISION_HEADING) + "\n";
  for (auto& c : collisions) {
    // Sorts a copy, because two collisions can refer to the same tag entry.
    auto pages = tags[c.tag].second.pages;
    std::sort(pages.begin(), pages.end());
    message += "\n  " + c.snippet_id + ":";
    for (auto& [kind, page] : pages)
      message += "\n    page (" + kind + "): " + _doc_page_basename(page);
    for (auto& s : c.samples)
      message += "\n    code sample: " + s;
  }
  throw SnippetTagCollisionError(message);
}

// Only logs, because a tag shared by a concept page and a function page is allowed. One page of
// each kind is named, the first in map order.
void _validate_concept_function_tag_overlap(const Value& loaded_docs) {
  for (auto& [tag, owners] : canonical_tags(loaded_docs)) {
    std::optional<std::string> concept_page, function_page;
    for (auto& [kind, page] : owners.pages) {
      if (kind == "concept" && !concept_page)
        concept_page = page;
      if (kind == "function" && !function_page)
        function_page = page;
    }
    if (concept_page && function_page)
      logger().warning("Tag '" + tag + "' is the primary tag of concept page " +
                       _doc_page_basename(*concept_page) + " and function page " +
                       _doc_page_basename(*function_page) + ". help() will show both sections.");
  }
}

// Works in two passes: an earlier page may list as secondary a tag that a later page owns as
// primary, so all owners have to be known before the secondary tags are compared. When several
// pages claim one primary tag, the first stays its owner. Only logs.
void _validate_doc_page_primary_secondary_tags(const Value& loaded_docs) {
  std::map<std::string, std::string> primary_owner; // lower-cased tag -> first page
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (auto loaded_docs_items = loaded_docs.as_dict().entries();
       auto& [key, entry] : loaded_docs_items) {
    if (!entry.is_dict())
      continue;
    const DictData& d = entry.as_dict();
    const Value* category = d.find("CATEGORY");
    if (!category || !category->is_str() || category->as_str() != "DOC_PAGE")
      continue;
    const Value* tags = d.find("TAGS");
    auto list = _parse_frontmatter_tag_list(tags ? tags->str() : "");
    if (list.empty())
      continue;
    std::string page = entry_name(key, entry);
    std::string primary = lower(list.front());
    auto [it, inserted] = primary_owner.emplace(primary, page);
    if (!inserted)
      logger().warning("Tag '" + primary + "' on " + _doc_page_basename(page) +
                       " is already the primary tag on " + _doc_page_basename(it->second));
    pages.push_back({page, std::move(list)});
  }
  for (auto& [page, list] : pages)
    for (std::size_t i = 1; i < list.size(); ++i) {
      auto owner = primary_owner.find(lower(list[i]));
      // A page that repeats its own primary tag among the others is not reported.
      if (owner != primary_owner.end() && owner->second != page)
        logger().warning("Remove the tag '" + lower(list[i]) + "' from " +
                         _doc_page_basename(page) + ": it is the primary tag of " +
                         _doc_page_basename(owner->second) +
                         " (use related_tags for cross-links).");
    }
}

// The two checks that throw run first, so a map that fails them produces none of the tag warnings.
void _validate_loaded_documentation(const Value& loaded_docs) {
  _validate_unique_code_sample_snippet_ids(loaded_docs);
  _validate_snippet_tag_collisions(loaded_docs);
  _validate_concept_function_tag_overlap(loaded_docs);
  _validate_doc_page_primary_secondary_tags(loaded_docs);
}

// ---- registry display order ----

namespace {
using OrderTable = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// Built privately and published whole, so concurrent first callers never see half a table.
std::shared_ptr<const OrderTable> build_order_table() {
  auto table = std::make_shared<OrderTable>();
  try {
    auto registry = datamodel::get_function_registry();
    for (const auto& [name, config] : registry->get_all_functions())
      (*table)[lower(name)] = {datamodel::get_member_display_order(config->category),
                               config->doc ? config->doc->display_order().value_or(0) : 0};
    for (const auto& [name, op] : datamodel::get_global_function_registry().get_all_operators()) {
      std::pair<std::int64_t, std::int64_t> pair{datamodel::get_member_display_order(op->category),
                                                 op->doc ? op->doc->display_order().value_or(0)
                                                         : 0};
      std::string key = lower(name);
      std::string display =
          lower(op->display_name && !op->display_name->empty() ? *op->display_name : name);
      (*table)[key] = pair;
      // An operator is found both by its registered name and by its display name, entered twice
      // only when the two differ in lower case.
      if (display != key)
        (*table)[display] = pair;
    }
  } catch (const std::exception& e) {
    logger().warning("Could not build registry display order cache", {{"error", e.what()}});
    // Returns a new empty table instead of the partly filled one. `order_table` keeps it, since it
    // tests the pointer and not the size, so the registry is not asked again.
    return std::make_shared<OrderTable>();
  }
  return table;
}

// Two first callers may each build a table; the later store replaces the earlier one, and each
// caller still holds a complete table through its own pointer.
std::shared_ptr<const OrderTable> order_table() {
  static std::atomic<std::shared_ptr<const OrderTable>> cache;
  auto t = cache.load();
  if (!t) {
    t = build_order_table();
    cache.store(t);
  }
  return t;
}
} // namespace

std::optional<std::pair<std::int64_t, std::int64_t>>
_get_registry_display_order(const std::string& name_lower) {
  auto table = order_table();
  auto it = table->find(name_lower);
  if (it == table->end())
    return std::nullopt;
  return it->second;
}

// Finds an order for a page or example of a function from the function name in its path. An order
// that is already known is returned unchanged. The result is either empty or holds two numbers:
// the category's and the function's own.
std::vector<std::int64_t>
_resolve_display_order_for_all_functions(std::string_view clean_path,
                                         const std::vector<std::int64_t>& display_order) {
  if (!display_order.empty())
    return display_order;
  auto comps = split(clean_path, '/');
  auto lookup = [](std::string_view name) -> std::vector<std::int64_t> {
    if (auto hit = _get_registry_display_order(std::string(name)))
      return {hit->first, hit->second};
    return {};
  };
  if (clean_path.find(_GENERATED_SVELTE_KEEP_SUBTREE) != std::string_view::npos) {
    auto it = std::find(comps.begin(), comps.end(), "all_functions");
    if (it == comps.end())
      return display_order;
    // The function name stands two components after `all_functions`: in
    // `x/all_functions/scalar/abs/a.md` it is `abs`. The distance test makes sure that component
    // exists. A name the registry does not know falls through to the rule below.
    if (std::distance(it, comps.end()) > 2)
      if (auto r = lookup(*(it + 2)); !r.empty())
        return r;
  }
  // Here the function name is the third component of the path, hence the size test before the
  // access.
  if (clean_path.starts_with(_GENERATED_TESTS_FUNCTION_REFERENCE) && comps.size() >= 3)
    return lookup(comps[2]);
  return {};
}

// ---- access ----

Value get_docs_dict() {
  const Value& docs = docs_dict();
  _validate_loaded_documentation(docs);
  Value out = Value::dict();
  for (auto docs_items = docs.as_dict().entries(); auto& [key, entry] : docs_items) {
    std::string name = entry_name(key, entry);
    auto id = _code_sample_snippet_id(name, entry_category(entry));
    out.as_dict().set(Value(id ? *id : name), entry);
  }
  return out;
}

Value get_docs_as_list() {
  return Value::list(docs_dict().as_dict().values());
}

// ---- example-test files ----

namespace {
// Tested on the raw line, so an indented '#' line never names a snippet.
bool naming_form(std::string_view line) {
  return line.starts_with("# ") && !line.starts_with("## ");
}
void store_snippet(SnippetMap& map, const std::string& name,
                   const std::vector<std::string_view>& lines) {
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      body += '\n';
    body += lines[i];
  }
  body = strip(body);
  // A repeated name replaces the earlier body but keeps its place, so the numbers `emit` gives to
  // the snippets around it do not shift.
  for (auto& [n, b] : map)
    if (n == name) {
      b = std::move(body);
      return;
    }
  map.emplace_back(name, std::move(body));
}
} // namespace

// Splits an example file into named snippets, one line at a time. A `# name` line opens a snippet,
// and two blank lines in a row or the next name line close it; a single blank line belongs to the
// body. `collected` holds views into `content`, and `store_snippet` joins them into texts of their
// own.
SnippetMap _parse_slt_file(std::string_view content) {
  SnippetMap map;
  auto lines = split(content, '\n');
  // The extra blank line helps close the last snippet: a text that ends in one `\n` now ends in
  // two blank lines.
  lines.emplace_back();
  std::optional<std::string> name;
  std::vector<std::string_view> collected;
  bool header = false;
  for (auto line : lines) {
    bool naming = naming_form(line);
    bool blank = strip(line).empty();
    if (naming && !name) {
      name = strip(line.substr(2));
      collected.clear();
      // `header` is true from the name line until the first line that is a preamble key or no `# `
      // line. While it lasts, further `# ` lines are comments of this snippet; after that they
      // start a new one.
      header = true;
    } else if (naming && _slt_hash_line_is_snippet_preamble(line)) {
      collected.push_back(line);
      header = false;
    } else if (naming && header) {
      collected.push_back(line);
    } else if (naming) {
      if (!collected.empty())
        store_snippet(map, *name, collected);
      name = strip(line.substr(2));
      collected.clear();
      // The previous snippet was stored above, so a file may put snippets next to each other
      // without blank lines between them.
      header = true;
    } else if (blank && name && !collected.empty() && strip(collected.back()).empty()) {
      if (!name->empty()) {
        store_snippet(map, *name, collected);
        name.reset();
        collected.clear();
        header = false;
      }
    } else if (name) {
      collected.push_back(line);
      header = false;
    }
  }
  // Stores a snippet that the end of the text left open, as when the last line has no line end:
  // the one added blank line is then not enough to close it.
  if (name && !name->empty() && !collected.empty())
    store_snippet(map, *name, collected);
  return map;
}

// Joins the values of all `# tags:` lines before the first directive: `# tags: a, b` and `# tags:
// c` give "a, b, c". The 7 is the length of `# tags:`.
std::string _extract_snippet_tags(std::string_view snippet) {
  std::string out;
  for (auto raw : split(snippet, '\n')) {
    std::string t = strip(raw);
    if (is_directive(t))
      break;
    if (t.starts_with("# tags:"))
      if (std::string v = strip(std::string_view(t).substr(7)); !v.empty())
        out += (out.empty() ? "" : ", ") + v;
  }
  return out;
}

// Since a merged snippet is published without the `_strict` suffix, what it depends on must be
// named without it too. `# depends: x_strict, , y` becomes `# depends: x, y`: empty items go, and
// the line loses its indentation. Other lines are copied unchanged.
std::string _strip_strict_suffixes_in_depends_lines(std::string_view snippet) {
  std::string out;
  bool first = true;
  for (auto line : split(snippet, '\n')) {
    if (!first)
      out += '\n';
    first = false;
    std::string t = strip(line);
    auto m = depends_line_pattern().match(t);
    if (!m) {
      out += line;
      continue;
    }
    std::string rebuilt = *m->group(1);
    std::string targets = m->group(2).value_or("");
    bool any = false;
    for (auto item : split(targets, ',')) {
      std::string v = strip(item);
      if (v.empty())
        continue;
      if (v.ends_with("_strict"))
        v.resize(v.size() - 7);
      rebuilt += (any ? ", " : "") + v;
      any = true;
    }
    out += rebuilt;
  }
  return out;
}

// Keeps the order and names of the loose snippets and puts in the strict body where a `_strict`
// partner exists and is preferred; strict snippets without a loose partner follow under their
// shortened name. Loose {a, b} with strict {a_strict, c_strict} gives a, b, c, with the strict
// bodies for a and c.
SnippetMap _merge_loose_and_strict_snippets(const SnippetMap& loose, const SnippetMap& strict) {
  // Points into `strict`, which outlives this function's use of it, so no bodies are copied for
  // the lookup.
  std::map<std::string, const std::string*> strict_by_name;
  for (const auto& [n, b] : strict)
    strict_by_name.emplace(n, &b);
  std::set<std::string> loose_names;
  std::set<std::string> consumed;
  SnippetMap out;
  for (const auto& [name, body] : loose) {
    loose_names.insert(name);
    auto hit = strict_by_name.find(name + "_strict");
    if (hit == strict_by_name.end()) {
      out.emplace_back(name, body);
      continue;
    }
    consumed.insert(hit->first);
    out.emplace_back(name, _snippet_prefers_non_strict_body(body, *hit->second)
                               ? body
                               : _strip_strict_suffixes_in_depends_lines(*hit->second));
  }
  for (const auto& [name, body] : strict) {
    if (consumed.contains(name))
      continue;
    std::string base = name.ends_with("_strict") ? name.substr(0, name.size() - 7) : name;
    // A name the loose file already has was emitted above. A strict-only snippet that prefers a
    // loose body is dropped, because no loose body exists to show.
    if (loose_names.contains(base) || _snippet_prefers_non_strict_body("", body))
      continue;
    out.emplace_back(base, _strip_strict_suffixes_in_depends_lines(body));
  }
  return out;
}

// The environment variable wins when it holds a known word, whatever its case and outer spaces.
// When it is unset or holds something else, the built-in default applies.
bool _merge_strict_and_not_strict_enabled() {
  const char* raw = std::getenv("TARNVALE_MERGE_STRICT_AND_NOT_STRICT");
  std::string v = lower(strip(raw ? raw : ""));
  if (v == "1" || v == "true" || v == "yes" || v == "on")
    return true;
  if (v == "0" || v == "false" || v == "no" || v == "off")
    return false;
  return MERGE_STRICT_AND_NOT_STRICT;
}

namespace {
constexpr std::string_view SLT_AREAS[] = {"authored", "generated_tests", "generated"};

struct SltFile {
  std::string path;
  std::string clean;
  std::vector<std::int64_t> order;
  SnippetMap snippets;
};

// Pads to three digits, 7 to "007", which is the form `_code_sample_snippet_id` expects after the
// '#'.
std::string position(std::size_t i) {
  std::string n = std::to_string(i);
  return n.size() < 3 ? std::string(3 - n.size(), '0') + n : n;
}

// Numbers the snippets from 1 within each file: the first of `guides/a.slt` called `first` becomes
// `guides/a.slt#001.first`. All of them get the file's display order, while the tags come from
// each body.
void emit(std::vector<DocEntry>& out, const std::string& base,
          const std::vector<std::int64_t>& order, const SnippetMap& snippets) {
  std::size_t i = 0;
  for (const auto& [name, body] : snippets)
    out.push_back(DocEntry{base + "#" + position(++i) + "." + name, "CODE_SAMPLE", body, order,
                           _extract_snippet_tags(body), ""});
}

// Reads every kept example file; a file that cannot be read or parsed is reported and left out.
std::vector<SltFile> read_slt_files(const std::string& root,
                                    const std::set<std::string>& skip_patterns,
                                    bool include_private) {
  std::vector<SltFile> files;
  for (auto area : SLT_AREAS)
    for (const auto& p : find_files(root, area, ".slt")) {
      if (_should_skip_path(p.string(), root, skip_patterns, include_private))
        continue;
      // The try block covers one file, so a bad file costs only its own snippets.
      try {
        SltFile f;
        f.path = p.string();
        f.clean = _strip_source_prefix(p.lexically_relative(root).generic_string());
        f.order =
            _resolve_display_order_for_all_functions(f.clean, _extract_display_order(f.clean));
        f.snippets = _parse_slt_file(read_text(f.path));
        files.push_back(std::move(f));
      } catch (const std::exception& e) {
        logger().warning("Skipping malformed SLT file",
                         {{"path", p.string()}, {"error", e.what()}});
      }
    }
  return files;
}
} // namespace

std::vector<DocEntry> _collect_slt_examples_flat(const std::string& root,
                                                 const std::set<std::string>& skip_patterns,
                                                 bool include_private) {
  std::vector<DocEntry> out;
  for (const auto& f : read_slt_files(root, skip_patterns, include_private))
    emit(out, f.clean, f.order, f.snippets);
  return out;
}

// Shows a loose file and its `_strict` twin as one, under the loose path. The first loop over the
// files emits the loose ones, merged where a twin exists; the second emits strict files that have
// no loose file. Snippets are numbered after merging, so the numbers follow the merged list.
std::vector<DocEntry> _collect_slt_examples_merged_strict(
    const std::string& root, const std::set<std::string>& skip_patterns, bool include_private) {
  std::vector<SltFile> by_clean;
  std::map<std::string, std::size_t> at;
  for (auto& f : read_slt_files(root, skip_patterns, include_private)) {
    auto [it, inserted] = at.emplace(f.clean, by_clean.size());
    if (inserted)
      by_clean.push_back(std::move(f));
    else
      by_clean[it->second] = std::move(f);
  }
  std::map<std::string, std::size_t> strict_for_loose;
  for (std::size_t i = 0; i < by_clean.size(); ++i)
    if (auto loose = _slt_loose_path_for_strict_clean_path(by_clean[i].clean))
      strict_for_loose[*loose] = i;
  std::set<std::string> emitted_strict;
  std::vector<DocEntry> out;
  for (const auto& f : by_clean) {
    if (_slt_loose_path_for_strict_clean_path(f.clean))
      continue;
    auto twin = strict_for_loose.find(f.clean);
    if (twin == strict_for_loose.end()) {
      emit(out, f.clean, f.order, f.snippets);
      continue;
    }
    const SltFile& strict = by_clean[twin->second];
    emitted_strict.insert(strict.clean);
    emit(out, f.clean, f.order, _merge_loose_and_strict_snippets(f.snippets, strict.snippets));
  }
  for (const auto& f : by_clean) {
    auto loose = _slt_loose_path_for_strict_clean_path(f.clean);
    if (!loose || emitted_strict.contains(f.clean) || at.contains(*loose))
      continue;
    // The order is worked out again for the loose path, as the entries are published under that
    // path and not under the strict file's own. Merging with an empty loose map shortens the names
    // and drops snippets that prefer a loose body.
    auto order = _resolve_display_order_for_all_functions(*loose, _extract_display_order(*loose));
    emit(out, *loose, order, _merge_loose_and_strict_snippets({}, f.snippets));
  }
  return out;
}

std::vector<DocEntry> _collect_slt_examples(const std::string& root,
                                            const std::set<std::string>& skip_patterns,
                                            bool include_private) {
  return _merge_strict_and_not_strict_enabled()
             ? _collect_slt_examples_merged_strict(root, skip_patterns, include_private)
             : _collect_slt_examples_flat(root, skip_patterns, include_private);
}

// ---- building and loading ----

Value build_documentation_dict(const std::string& root_dir,
                               const std::optional<std::vector<std::string>>& skip,
                               bool include_private) {
  std::set<std::string> patterns;
  if (skip)
    patterns.insert(skip->begin(), skip->end());
  Value out = Value::dict();
  for (const auto& e : _collect_slt_examples(root_dir, patterns, include_private))
    out.as_dict().set(e.name, e.to_dict());
  for (const auto& e : _collect_markdown_docs(root_dir, patterns, include_private))
    out.as_dict().set(e.name, e.to_dict());
  _validate_loaded_documentation(out);
  return out;
}

std::int64_t load_documentation_to_dict(const std::string& root_dir,
                                        const std::optional<std::vector<std::string>>& skip,
                                        bool include_private) {
  // Cleared before the build, so a build that throws leaves the shared map empty rather than
  // holding the previous entries.
  docs_dict_mut().as_dict().clear();
  Value built = build_documentation_dict(root_dir, skip, include_private);
  replace_docs_dict(built);
  return static_cast<std::int64_t>(docs_dict().len());
}

// ---- start-up sources ----

namespace {
std::string& bundled_override() {
  static std::string p;
  return p;
}

// Converts recursively. `ordered_json` keeps the keys of an object in file order, so the entries
// of the map keep it too.
Value from_json(const nlohmann::ordered_json& j) {
  switch (j.type()) {
  case nlohmann::ordered_json::value_t::object: {
    Value d = Value::dict();
    for (auto it = j.begin(); it != j.end(); ++it)
      d.as_dict().set(Value(it.key()), from_json(it.value()));
    return d;
  }
  case nlohmann::ordered_json::value_t::array: {
    Value::List items;
    for (const auto& x : j)
      items.push_back(from_json(x));
    return Value::list(std::move(items));
  }
  case nlohmann::ordered_json::value_t::string:
    return Value(j.get<std::string>());
  case nlohmann::ordered_json::value_t::boolean:
    return Value(j.get<bool>());
  case nlohmann::ordered_json::value_t::number_integer:
    return Value(j.get<std::int64_t>());
  case nlohmann::ordered_json::value_t::number_unsigned:
    // The parser reports non-negative integers as unsigned, and these may exceed the signed 64-bit
    // range (9223372036854775808 does), so the number goes through its decimal text.
    return Value::int_from_string(std::to_string(j.get<std::uint64_t>()));
  case nlohmann::ordered_json::value_t::number_float:
    return Value(j.get<double>());
  default:
    return Value();
  }
}

std::string read_gzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f)
    throw std::runtime_error("cannot open " + path);
  std::string out;
  char buf[1 << 16];
  while (true) {
    int n = gzread(f, buf, sizeof buf);
    // A read of zero bytes is the normal end only when the stream agrees that it has ended;
    // otherwise it counts as an error.
    if (n < 0 || (n == 0 && !gzeof(f))) {
      int code = 0;
      // The text belongs to the open handle, so it is copied before the handle is closed.
      std::string msg = gzerror(f, &code);
      gzclose(f);
      throw std::runtime_error(msg.empty() ? "gzip read error" : msg);
    }
    if (n == 0)
      break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  int code = 0;
  std::string msg = gzerror(f, &code);
  gzclose(f);
  // A compressed stream that is cut short can still deliver its bytes and show the fault only in
  // the final status, so that is checked before the text is returned.
  if (code != Z_OK && code != Z_STREAM_END)
    throw std::runtime_error(msg);
  return out;
}

// The subset of the pickle format a documentation map needs. Every other opcode, and every
// structure other than dicts, texts and lists of integers, is refused.
class CacheReader {
public:
  // Keeps a reference, so the bytes have to outlive the reader.
  explicit CacheReader(const std::string& data) : data_(data) {}

  // Runs the opcodes as a stack machine: values are pushed, marks remember stack heights, and the
  // memo holds values that later opcodes fetch again. Opcodes that import names or call objects
  // are not handled and end in the default branch. Meant for one run per reader, as the stacks are
  // not reset. Bytes after the final '.' are not looked at.
  Value read() {
    while (true) {
      unsigned char op = byte();
      switch (op) {
      case 0x80: // PROTO
        if (byte() < 2)
          fail("unsupported pickle protocol");
        break;
      case 0x95: // FRAME
        // The frame length only helps a reader to buffer, so its eight bytes are skipped.
        take(8);
        break;
      case '}':
        push(Value::dict());
        break;
      case ']':
        push(Value::list());
        break;
      case '(':
        marks_.push_back(stack_.size());
        break;
      case 'u': { // SETITEMS
        // The items have to be taken off first, because the map to fill lies directly below the
        // mark: with map, mark, k1, v1 on the stack, the map is on top again only after
        // `pop_mark`.
        auto items = pop_mark();
        Value& d = top_of_kind(true);
        if (items.size() % 2)
          fail("odd SETITEMS");
        for (std::size_t i = 0; i < items.size(); i += 2)
          set_item(d, items[i], items[i + 1]);
        break;
      }
      case 's': {
        // The value was pushed last, so it has to come off before the key; the declarations run
        // from left to right.
        Value v = pop(), k = pop();
        set_item(top_of_kind(true), k, v);
        break;
      }
      case 'e': { // APPENDS
        auto items = pop_mark();
        Value& l = top_of_kind(false);
        for (auto& x : items)
          append(l, x);
        break;
      }
      case 'a': {
        Value v = pop();
        append(top_of_kind(false), v);
        break;
      }
      case 'X':
        push(text(uint_le(4)));
        break;
      case 0x8c:
        push(text(uint_le(1)));
        break;
      case 0x8d:
        push(text(uint_le(8)));
        break;
      case 'J': {
        auto u = static_cast<std::uint32_t>(uint_le(4));
        // Goes through the signed 32-bit type to keep the sign: the bytes FF FF FF FF give -1, not
        // 4294967295.
        push(Value(static_cast<std::int64_t>(static_cast<std::int32_t>(u))));
        break;
      }
      case 'K':
        push(Value(static_cast<std::int64_t>(uint_le(1))));
        break;
      case 'M':
        push(Value(static_cast<std::int64_t>(uint_le(2))));
        break;
      case 0x8a: { // LONG1
        std::size_t n = uint_le(1);
        if (n > 8)
          fail("integer too large");
        std::string_view b = take(n);
        std::uint64_t u = 0;
        for (std::size_t i = 0; i < n; ++i)
          u |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        // The bytes are little-endian two's complement, so a set top bit means a negative number
        // and the missing upper bytes are filled with ones: the single byte FF gives -1, while C8
        // 00 gives 200. With 8 bytes nothing is missing, and a shift by 64 would be undefined.
        if (n && n < 8 && (static_cast<unsigned char>(b[n - 1]) & 0x80))
          u |= ~std::uint64_t{0} << (8 * n);
        push(Value(static_cast<std::int64_t>(u)));
        break;
      }
      case 0x94: // MEMOIZE
        memo_.push_back(peek());
        break;
      case 'q':
        memo_put(uint_le(1));
        break;
      case 'r':
        memo_put(uint_le(4));
        break;
      case 'h':
        push(memo_get(uint_le(1)));
        break;
      case 'j':
        push(memo_get(uint_le(4)));
        break;
      case '.': {
        // A well-formed stream leaves exactly its result and no open mark.
        if (stack_.size() != 1 || !marks_.empty())
          fail("malformed pickle stack");
        Value result = stack_.back();
        check_shape(result);
        return result;
      }
      default:
        fail("unsupported pickle opcode " + std::to_string(op));
      }
    }
  }

private:
  const std::string& data_;
  std::size_t pos_ = 0;
  std::vector<Value> stack_;
  std::vector<std::size_t> marks_;
  std::vector<Value> memo_;

  [[noreturn]] static void fail(const std::string& why) {
    throw std::runtime_error("invalid documentation cache: " + why);
  }
  // `pos_` never exceeds the size, so the subtraction cannot wrap. Adding `n` to `pos_` instead
  // could overflow for a huge length read from the data.
  std::string_view take(std::size_t n) {
    if (n > data_.size() - pos_)
      fail("truncated");
    std::string_view out(data_.data() + pos_, n);
    pos_ += n;
    return out;
  }
  unsigned char byte() { return static_cast<unsigned char>(take(1)[0]); }
  std::uint64_t uint_le(std::size_t n) {
    std::string_view b = take(n);
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < n; ++i)
      u |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return u;
  }
  Value text(std::uint64_t n) {
    // Compared as a 64-bit number before the cast, so a length too large for `size_t` cannot be
    // cut down to one that fits.
    if (n > data_.size() - pos_)
      fail("truncated");
    std::string_view b = take(static_cast<std::size_t>(n));
    if (!value::is_valid_utf8(b))
      fail("text is not UTF-8");
    return Value(std::string(b));
  }
  void push(Value v) { stack_.push_back(std::move(v)); }
  Value pop() {
    // Refuses to take a value from below the newest mark. This keeps each remembered height within
    // the stack, which `pop_mark` relies on when it copies from there to the end.
    if (stack_.empty() || (!marks_.empty() && stack_.size() <= marks_.back()))
      fail("stack underflow");
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return v;
  }
  const Value& peek() {
    if (stack_.empty())
      fail("stack underflow");
    return stack_.back();
  }
  std::vector<Value> pop_mark() {
    if (marks_.empty())
      fail("missing mark");
    std::size_t m = marks_.back();
    marks_.pop_back();
    std::vector<Value> items(stack_.begin() + static_cast<std::ptrdiff_t>(m), stack_.end());
    stack_.resize(m);
    return items;
  }
  // Returns the container on top of the stack for filling, after checking its kind. The reference
  // is good only until the stack changes.
  Value& top_of_kind(bool dict) {
    if (stack_.empty() || (!marks_.empty() && stack_.size() <= marks_.back()))
      fail("stack underflow");
    Value& t = stack_.back();
    if (dict ? !t.is_dict() : !t.is_list())
      fail("item added to a value of the wrong kind");
    return t;
  }
  static void set_item(Value& d, const Value& k, const Value& v) {
    if (!k.is_str())
      fail("map key is not a text");
    if (!v.is_dict() && !v.is_str() && !v.is_list())
      fail("map value is not a map, text or list");
    d.as_dict().set(k, v);
  }
  static void append(Value& l, const Value& v) {
    if (!v.is_int())
      fail("list item is not an integer");
    l.items().push_back(v);
  }
  void memo_put(std::uint64_t i) {
    // A stream may skip memo numbers, but the gap is limited to 1048576 slots past the current
    // end, so a damaged index cannot ask for a huge allocation.
    if (i > memo_.size() + 1024 * 1024)
      fail("memo index out of range");
    if (memo_.size() <= i)
      memo_.resize(static_cast<std::size_t>(i) + 1);
    memo_[static_cast<std::size_t>(i)] = peek();
  }
  Value memo_get(std::uint64_t i) {
    if (i >= memo_.size())
      fail("memo index out of range");
    return memo_[static_cast<std::size_t>(i)];
  }
  // A map from name to entry map, each entry holding texts and lists of integers; a map that
  // holds itself (through the memo) is refused too.
  static void check_shape(const Value& top) {
    if (!top.is_dict())
      fail("not a map");
    for (auto top_items = top.as_dict().entries(); auto& [k, entry] : top_items) {
      if (!entry.is_dict())
        fail("entry " + k.str() + " is not a map");
      for (auto entry_items = entry.as_dict().entries(); auto& [field, v] : entry_items)
        if (!v.is_str() && !v.is_list())
          fail("field " + field.str() + " of entry " + k.str() + " is not a text or list");
    }
  }
};

// Relative, so it depends on the directory the process runs in.
const char* const TREE_PATH = "docs/website";
} // namespace

Value read_docs_cache(const std::string& bytes) {
  return CacheReader(bytes).read();
}

// Takes precedence over the path found next to the loaded binary; an empty path brings the search
// back.
void set_bundled_docs_path(std::string path) {
  bundled_override() = std::move(path);
}

std::string bundled_docs_path() {
  if (!bundled_override().empty())
    return bundled_override();
  Dl_info info{};
  // Asks for the binary that holds this very function, which is the library when the code is
  // loaded as one and not the program that uses it. If that fails, a path relative to the working
  // directory is used.
  if (dladdr(reinterpret_cast<void*>(&bundled_docs_path), &info) == 0 || !info.dli_fname)
    return "data/docs_data.json.gz";
  std::error_code ec;
  // Links are resolved so that `data` is looked for beside the real file and not beside a link to
  // it.
  fs::path self = fs::canonical(fs::path(info.dli_fname), ec);
  if (ec)
    self = fs::absolute(fs::path(info.dli_fname));
  return (self.parent_path() / "data" / "docs_data.json.gz").string();
}

// Returns 0 when there is no file, which lets the caller go on to the next source. A file that
// cannot be unpacked or parsed throws instead.
std::int64_t _load_bundled_docs() {
  std::string path = bundled_docs_path();
  std::error_code ec;
  if (!fs::exists(path, ec))
    return 0;
  std::string text = read_gzip(path);
  Value decoded = from_json(nlohmann::ordered_json::parse(text));
  if (!decoded.is_dict())
    throw std::runtime_error("documentation data file does not hold an object");
  docs_dict_mut().as_dict().clear();
  replace_docs_dict(_strip_private_docs(decoded));
  // Runs after the map is filled, so a failure leaves the entries in place; `loaded_docs_dict`
  // remembers that with its `failed` flag.
  _validate_loaded_documentation(docs_dict());
  auto n = static_cast<std::int64_t>(docs_dict().len());
  logger().info("Loaded " + std::to_string(n) + " docs from bundled data");
  return n;
}

std::int64_t initialize_docs_dict() {
  std::string problem;
  return initialize_docs_dict_telling(problem);
}

namespace {

// `initialize_docs_dict`, which also says in `problem` why it loaded nothing.
std::int64_t initialize_docs_dict_telling(std::string& problem) {
  try {
    std::error_code ec;
    if (fs::exists(std::string(DOCS_CACHE_FILE), ec)) {
      // A cache that cannot be read (left by another build, cut short, or not a cache at all)
      // hides nothing: it is reported and the bundled data file is read instead.
      std::optional<Value> cached;
      // This block covers only reading and decoding. The checks run outside it, so ambiguous ids
      // in a readable cache are passed on as such and do not count as an unreadable cache.
      try {
        std::ifstream in{std::string(DOCS_CACHE_FILE), std::ios::binary};
        if (!in)
          throw std::runtime_error("cannot open " + std::string(DOCS_CACHE_FILE));
        std::ostringstream ss;
        ss << in.rdbuf();
        cached = read_docs_cache(ss.str());
      } catch (const std::exception& e) {
        logger().warning("Documentation cache " + std::string(DOCS_CACHE_FILE) +
                         " cannot be read (" + e.what() + "); reading the bundled data file");
      }
      if (cached && cached->len() > 0) {
        docs_dict_mut().as_dict().clear();
        replace_docs_dict(_strip_private_docs(*cached));
        _validate_loaded_documentation(docs_dict());
        return static_cast<std::int64_t>(docs_dict().len());
      }
      if (cached)
        logger().warning("Documentation cache " + std::string(DOCS_CACHE_FILE) +
                         " is empty; rebuilding from " + TREE_PATH);
    }
    // Zero means that the file is missing or left no entries, and only then is the directory tree
    // tried. An error thrown here goes to the handlers below and skips the tree.
    if (auto n = _load_bundled_docs(); n > 0)
      return n;
    if (fs::is_directory(TREE_PATH, ec))
      return load_documentation_to_dict(TREE_PATH, std::nullopt, false);
    logger().warning(std::string("Documentation directory ") + TREE_PATH + " does not exist");
    const std::string data = bundled_docs_path();
    // Tells the two cases of a zero result apart for the message: a data file that is there but
    // gave nothing, and one that is absent.
    problem = (fs::exists(data, ec) ? "the documentation data file " + data + " holds no entry"
                                    : "no documentation data file at " + data) +
              " and no directory " + TREE_PATH;
    return 0;
  } catch (const DuplicateCodeSampleSnippetIdError&) {
    throw;
  } catch (const SnippetTagCollisionError&) {
    throw;
  } catch (const std::exception& e) {
    // Other errors become a logged message and a count of 0, so a process without usable
    // documentation keeps running and can still tell why.
    problem = std::string("Error initializing docs dictionary: ") + e.what();
    logger().error(problem);
    return 0;
  }
}

} // namespace

} // namespace tarnvale::registry
