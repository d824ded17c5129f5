#include "shared/debug/serialization.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/json.h"

namespace tarnvale::shared {

using value::Value;

namespace {

std::string with_line_breaks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

} // namespace

namespace {

// Writes what `fill` puts into the stream under a temporary name, then renames it over `path`;
// a failure, or an exception of `fill`, leaves no temporary file.
void write_file_whole_with(const std::filesystem::path& path, std::string_view code,
                           const std::function<void(std::ofstream&)>& fill) {
  // Each write has a temporary name of its own, so two writers of one path never share one.
  static std::atomic<std::uint64_t> sequence{0};
  std::filesystem::path partial = path;
  partial += ".partial-" + std::to_string(sequence.fetch_add(1));
  auto fail = [&](const std::string& what, const std::string& cause) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw ApplicationException(std::string(code), what + " " + path.string() + ": " + cause);
  };
  {
    errno = 0;
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out)
      fail("Cannot open", errno ? std::strerror(errno) : "the file does not open");
    try {
      fill(out);
    } catch (...) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      throw;
    }
    out.close();
    if (!out)
      fail("Cannot write", errno ? std::strerror(errno) : "the write did not complete");
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  if (ec)
    fail("Cannot replace", ec.message());
}

} // namespace

void write_file_whole(const std::filesystem::path& path, std::string_view text,
                      std::string_view code) {
  write_file_whole_with(path, code, [&](std::ofstream& out) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  });
}

std::string infer_extension(const std::string& key, const Value& value) {
  if (key == "query_sql")
    return "sql";
  if (value.is_str() || value.is_int() || value.is_bool() || value.is_float() || value.is_none())
    return "txt";
  return "json";
}

Value artifact_json_payload(const std::string& key, const Value& value) {
  if (value.is_object())
    if (std::optional<Value> tree =
            installed_view(debug_views().sql_tree_json, "sql_tree_json")(value))
      return *std::move(tree);
  if (key == "query_tree" || key == "query_tree_sqlglot")
    return value;
  return serialize_object_for_logging(value);
}

void write_artifact_file(const std::string& file_path, const std::string& key, const Value& value) {
  const std::filesystem::path path(file_path);
  if (!path.has_parent_path())
    throw ApplicationException(std::string(DEBUG_ARTIFACT_WRITE_FAILED),
                               "The artifact path " + file_path + " names no folder");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    throw ApplicationException(std::string(DEBUG_ARTIFACT_WRITE_FAILED),
                               "Cannot create " + path.parent_path().string() + ": " +
                                   ec.message());
  const std::string extension = infer_extension(key, value);
  if (extension != "json") {
    write_file_whole(path, with_line_breaks(value.is_str() ? value.as_str() : value.str()));
    return;
  }
  Value payload = artifact_json_payload(key, value);
  value::JsonDumpOptions options;
  options.indent = 4;
  // A syntax tree nests as deep as the query's chain of steps and joins: indented at every level,
  // its document would be mostly spaces, growing with the square of the chain.
  options.max_indent_level = ARTIFACT_MAX_INDENT_LEVEL;
  options = my_json_options(options);
  // Written as it is made: a large document need not be held whole.
  write_file_whole_with(path, DEBUG_ARTIFACT_WRITE_FAILED, [&](std::ofstream& out) {
    value::json_dump_to(payload, options, [&](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
  });
}

} // namespace tarnvale::shared
