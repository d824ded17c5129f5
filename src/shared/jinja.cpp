#include "shared/jinja.h"

#include <cctype>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "datamodel/types/definitions.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/repr_start.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

const ContextVar<std::int64_t> jinja_trace_seq{"_jinja_trace_seq", 0};

namespace {

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, templating::Template> templates;
};

Cache& cache() {
  static Cache c;
  return c;
}

const StructuredLogger& exceptions_logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.exceptions");
  return l;
}

} // namespace

templating::Environment& jinja_env() {
  static templating::Environment* env = [] {
    auto* e = new templating::Environment();
    e->set_global("abs", Value::function("abs", [](const value::CallArgs& a) {
                    if (a.args.size() != 1)
                      throw value::TypeError("abs() takes exactly one argument (" +
                                             std::to_string(a.args.size()) + " given)");
                    return value::py_abs(a.args[0]);
                  }));
    e->set_global("get_data_type_string",
                  Value::function("get_data_type_string", [](const value::CallArgs& a) {
                    const Value* t = a.args.size() > 0 ? &a.args[0] : a.kwarg("type_");
                    const Value* l = a.args.size() > 1 ? &a.args[1] : a.kwarg("language");
                    if (!t || !l)
                      throw value::TypeError(
                          "get_data_type_string() missing required arguments: 'type_', 'language'");
                    return Value(get_data_type_string(t->as_str(), l->as_str()));
                  }));
    // A word a template writes into SQL as a keyword (a unit of DATE_ADD on BigQuery, a field of
    // EXTRACT): the user's text, so anything but a plain word is refused rather than written.
    e->set_global("sql_keyword", Value::function("sql_keyword", [](const value::CallArgs& a) {
                    if (a.args.size() != 1 || !a.args[0].is_str())
                      throw value::TypeError("sql_keyword() takes one text");
                    const std::string& word = a.args[0].as_str();
                    bool plain =
                        !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0]));
                    for (char c : word)
                      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
                    if (!plain)
                      throw UserException("SQL-KEYWORD-INVALID",
                                          "'" + word + "' is not a unit or field name");
                    return Value(word);
                  }));
    e->set_global("remove_quotes", Value::function("remove_quotes", [](const value::CallArgs& a) {
                    const Value* v = a.args.empty() ? a.kwarg("input_string") : &a.args[0];
                    if (!v)
                      throw value::TypeError("remove_quotes() missing 1 required argument");
                    return remove_quotes(*v);
                  }));
    return e;
  }();
  return *env;
}

TemplateCompiled::TemplateCompiled(std::string_view template_source)
    : source_(template_source), template_hash_(sha256_hex(template_source)) {
  Cache& c = cache();
  {
    std::shared_lock lock(c.mutex);
    auto it = c.templates.find(template_hash_);
    if (it != c.templates.end()) {
      template_ = it->second;
      return;
    }
  }
  // Compiled outside the lock: two threads may both compile a new text; either result serves.
  templating::Template compiled = jinja_env().from_string(source_);
  std::unique_lock lock(c.mutex);
  template_ = c.templates.emplace(template_hash_, std::move(compiled)).first->second;
}

std::string TemplateCompiled::render(const templating::Kwargs& kwargs) const {
  try {
    std::string out = template_.render(kwargs);
    if (cv_debug_mode.get())
      trace_render(source_, template_hash_, kwargs, out);
    return out;
  } catch (const std::exception& e) {
    exceptions_logger().error("Error rendering template",
                              {{"template", Value(source_)}, {"error", Value(e.what())}});
    throw;
  }
}

std::size_t template_cache_size() {
  std::shared_lock lock(cache().mutex);
  return cache().templates.size();
}

bool template_cache_contains(std::string_view template_key) {
  std::shared_lock lock(cache().mutex);
  return cache().templates.count(std::string(template_key)) > 0;
}

std::string get_data_type_string(std::string_view type_, std::string_view language) {
  LanguageEnum lang = from_value<LanguageEnum>(language);
  return std::string(datamodel::map_type_name(lang, type_));
}

// The one definition of quote removal: the parser's utility of that name reads it from here.
// Back-quoted and double-quoted texts lose their quotes and have their single quotes doubled, so
// that the text stands in a single-quoted literal; a single-quoted one loses its quotes only.
Value remove_quotes(const Value& input_string) {
  if (!input_string.is_str())
    throw ApplicationException("IDENTIFIER-TYPE-NOT-VALID",
                               "Input must be a string, not <class '" +
                                   std::string(input_string.type_name()) + "'>");
  const std::string_view s = input_string.as_str();
  auto wrapped = [&](char q) { return !s.empty() && s.front() == q && s.back() == q; };
  const bool single = wrapped('\'');
  const bool back = wrapped('`');
  const bool dbl = wrapped('"');
  if (!single && !back && !dbl)
    return input_string;
  std::string_view inner = s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string_view();
  if (single)
    return Value(std::string(inner));
  std::string out;
  for (char c : inner) {
    out.push_back(c);
    if (c == '\'')
      out.push_back('\'');
  }
  return Value(std::move(out));
}

std::string safe_repr(const Value& v, std::size_t max_len) {
  std::string text;
  try {
    // Only the start is shown: a value as large as the request (the list of its stages) would
    // otherwise be written out whole at every render. A code point is at most four bytes, so this
    // start holds more than `max_len` of them whenever the whole text does.
    text = value::repr_start(v, 4 * (max_len + 1));
  } catch (const std::exception&) {
    text = "<" + (v.is_object() ? v.as_object()->type_name() : std::string(v.type_name())) + ">";
  }
  if (value::codepoint_length(text) > max_len)
    return value::codepoint_substr(text, 0, static_cast<std::int64_t>(max_len)) + "\u2026";
  return text;
}

void trace_render(const std::string& source, const std::string& template_hash,
                  const templating::Kwargs& kwargs, const std::string& output) {
  std::int64_t seq = jinja_trace_seq.get() + 1;
  jinja_trace_seq.assign(seq);
  Value args = Value::dict();
  Value non_serializable = Value::list();
  for (const auto& [name, v] : kwargs) {
    if (v.is_callable())
      non_serializable.items().push_back(Value(name));
    else
      args.as_dict().set(Value(name), Value(safe_repr(v)));
  }
  Value record = Value::dict({{"seq", Value(seq)},
                              {"template_hash", Value(template_hash.substr(0, 12))},
                              {"template", Value(source)},
                              {"args", args},
                              {"args_non_serializable", non_serializable},
                              {"output", Value(output)}});
  store_output_data("jinja_trace", record,
                    OutputOptions{.stage = DebugStage::SQL_GENERATION,
                                  .level = DebugLevel::TRACE,
                                  .mode = AddOutputMode::APPEND});
}

} // namespace tarnvale::shared
