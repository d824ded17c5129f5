// The dialect registry and the Dialect class; the built-in dialects live in dialects/.
#include <cctype>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "dialects/common.h"
#include "sqltree/generator.h"

namespace sqltree {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

using MakeDialect = std::shared_ptr<Dialect> (*)(std::shared_ptr<const Dialect>);

// A registered dialect, or a built-in one that is made on its first use: a request reads one or
// two dialects, and making all of them cost a short request a good part of its time.
struct Entry {
  std::shared_ptr<const Dialect> dialect;
  MakeDialect make = nullptr;
};

struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, Entry, std::less<>> dialects;
  std::shared_ptr<const Dialect> base;
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->base = dialects::make_default();
    reg->dialects[reg->base->name()].dialect = reg->base;
    const std::pair<const char*, MakeDialect> built_in[] = {
        {"duckdb", dialects::make_duckdb},       {"trino", dialects::make_trino},
        {"bigquery", dialects::make_bigquery},   {"postgres", dialects::make_postgres},
        {"snowflake", dialects::make_snowflake}, {"sqlite", dialects::make_sqlite}};
    for (const auto& [name, make] : built_in)
      reg->dialects[name].make = make;
    return reg;
  }();
  return *r;
}

// The dialect of an entry found in the registry, made now where it is a built-in one not made
// yet. Called with the registry's lock held shared; makes it under the lock held alone.
std::shared_ptr<const Dialect> made(Registry& r, std::shared_lock<std::shared_mutex>& shared,
                                    const std::string& key) {
  {
    const Entry& entry = r.dialects.find(key)->second;
    if (entry.dialect)
      return entry.dialect;
  }
  shared.unlock();
  std::unique_lock lock(r.mutex);
  auto it = r.dialects.find(key);
  if (it == r.dialects.end())
    throw Error(kErrUnknownDialect, "Unknown dialect '" + key + "'");
  Entry& entry = it->second;
  if (!entry.dialect) {
    std::shared_ptr<const Dialect> d = entry.make(r.base);
    if (d->name() != key)
      throw std::logic_error("built-in dialect '" + key + "' names itself '" + d->name() + "'");
    entry.dialect = std::move(d);
  }
  return entry.dialect;
}

} // namespace

// --- Dialect ---

Dialect::Dialect(std::string name, std::shared_ptr<const Dialect> parent)
    : name_(lower(name)), parent_(std::move(parent)) {
  if (parent_) {
    settings = parent_->settings;
    tokens = parent_->tokens;
    parser = parent_->parser;
    properties = parent_->properties;
    function_readers = parent_->function_readers;
    can_quote_hook = parent_->can_quote_hook;
  }
}

std::shared_ptr<Dialect> Dialect::derive(std::string name, std::string_view parent) {
  return std::make_shared<Dialect>(std::move(name), get_dialect(parent));
}

bool Dialect::derives_from(std::string_view other) const {
  std::string o = lower(other);
  for (const Dialect* d = this; d; d = d->parent_.get())
    if (d->name_ == o)
      return true;
  return false;
}

Dialect& Dialect::on(Kind kind, KindRenderer renderer) {
  renderers_[kind] = std::move(renderer);
  return *this;
}

const KindRenderer* Dialect::renderer(Kind kind) const {
  auto it = renderers_.find(kind);
  return it == renderers_.end() ? nullptr : &it->second;
}

bool Dialect::can_quote(std::string_view name, bool identify) const {
  if (can_quote_hook)
    return can_quote_hook(*this, name, identify);
  if (identify)
    return true;
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])))
    return true;
  if (settings.reserved_words.empty())
    return false;
  // The upper-case form in a buffer on the stack for the names of usual length.
  char buf[64];
  if (name.size() > sizeof buf)
    return settings.reserved_words.count(upper(name)) > 0;
  for (std::size_t i = 0; i < name.size(); ++i)
    buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  return settings.reserved_words.count(std::string_view(buf, name.size())) > 0;
}

// --- registry ---

void register_dialect(std::shared_ptr<Dialect> dialect, bool replace) {
  if (!dialect)
    throw Error(kErrBadArgument, "no dialect given");
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  const std::string& name = dialect->name();
  if (!replace && r.dialects.count(name))
    throw Error(kErrDialectExists, "a dialect named '" + name + "' is already registered");
  r.dialects[name] = Entry{std::move(dialect), nullptr};
}

std::shared_ptr<const Dialect> get_dialect(std::string_view name) {
  auto& r = registry();
  std::string key = lower(name);
  std::shared_lock lock(r.mutex);
  auto it = r.dialects.find(key);
  if (it == r.dialects.end())
    throw Error(kErrUnknownDialect, "Unknown dialect '" + std::string(name) + "'");
  return made(r, lock, key);
}

bool has_dialect(std::string_view name) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.dialects.count(lower(name)) > 0;
}

std::vector<std::string> dialect_names() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& [k, v] : r.dialects)
    out.push_back(k);
  return out;
}

} // namespace sqltree
