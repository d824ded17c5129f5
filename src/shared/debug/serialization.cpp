#include "shared/debug/serialization.h"

#include <filesystem>
#include <fstream>

#include "components/translator/sqlg/nodes.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "sqltree/json.h"
#include "value/json.h"

namespace tarnvale::shared {

using value::Value;

namespace {

void write_whole(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    throw ApplicationException("DEBUG-ARTIFACT-WRITE-FAILED", "Cannot open " + path.string());
  out << content;
  out.close();
  if (!out)
    throw ApplicationException("DEBUG-ARTIFACT-WRITE-FAILED", "Cannot write " + path.string());
}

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

std::string infer_extension(const std::string& key, const Value& value) {
  if (key == "query_sql")
    return "sql";
  if (value.is_str() || value.is_int() || value.is_bool() || value.is_float() || value.is_none())
    return "txt";
  return "json";
}

Value artifact_json_payload(const std::string& key, const Value& value) {
  if (value.is_object())
    if (auto node = value.object_as<translator::sqlg::SqlglotNodeObject>(); node && node->node())
      return value::json_loads(sqltree::dump(*node->node()));
  if (key == "query_tree" || key == "query_tree_sqlglot")
    return value;
  return serialize_object_for_logging(value);
}

void write_artifact_file(const std::string& file_path, const std::string& key, const Value& value) {
  const std::filesystem::path path(file_path);
  if (!path.has_parent_path())
    throw ApplicationException("DEBUG-ARTIFACT-WRITE-FAILED",
                               "The artifact path " + file_path + " names no folder");
  std::filesystem::create_directories(path.parent_path());
  const std::string extension = infer_extension(key, value);
  if (extension != "json") {
    write_whole(path, with_line_breaks(value.is_str() ? value.as_str() : value.str()));
    return;
  }
  Value payload = artifact_json_payload(key, value);
  value::JsonDumpOptions options;
  options.indent = 4;
  std::string text = value::json_dumps(payload, my_json_options(options));
  write_whole(path, text);
}

} // namespace tarnvale::shared
