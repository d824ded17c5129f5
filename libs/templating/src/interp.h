// The renderer: walks a compiled template's tree against a render's scopes.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.h"
#include "templating/errors.h"
#include "value/pool.h"
#include "value/value.h"

namespace templating::detail {

using value::CallArgs;
using value::Value;

struct EnvState {
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, Value> globals;
  bool lookup(const std::string& name, Value& out) const {
    std::shared_lock lock(mu);
    auto it = globals.find(name);
    if (it == globals.end())
      return false;
    out = it->second;
    return true;
  }
};

// One scope: the variables a for loop, macro call, with block or the template body assigns.
struct Frame {
  using Vars = std::vector<std::pair<int, Value>, value::PoolAllocator<std::pair<int, Value>>>;
  std::shared_ptr<Frame> parent;
  Vars vars;
  Value* find(int id) {
    for (auto& [k, v] : vars)
      if (k == id)
        return &v;
    return nullptr;
  }
  void set(int id, Value v) {
    if (Value* p = find(id)) {
      *p = std::move(v);
      return;
    }
    if (vars.empty())
      vars.reserve(4); // a loop's scope holds the loop and its target: one allocation for both
    vars.emplace_back(id, std::move(v));
  }
};

// Empties a scope when it ends. Macros hold the scope they were defined in, and the scope holds
// the macros: emptying it breaks that cycle. A macro that outlives its scope then resolves names
// through the enclosing scopes and the globals only.
// Scopes come from the small-block pool: loops and macro calls make one each.
inline std::shared_ptr<Frame> make_frame(std::shared_ptr<Frame> parent = nullptr) {
  auto f = std::allocate_shared<Frame>(value::PoolAllocator<Frame>());
  f->parent = std::move(parent);
  return f;
}

struct ScopeEnd {
  Frame* frame;
  ~ScopeEnd() {
    auto vars = std::move(frame->vars);
    frame->vars.clear();
  }
};

// State of one render, shared with the macros it makes.
struct RenderState : std::enable_shared_from_this<RenderState> {
  std::shared_ptr<const Program> program;
  std::shared_ptr<EnvState> env;
  // Render keywords and globals by symbol id.
  struct Slot {
    const Value* value = nullptr; // the caller's keyword (borrowed for the render) or `global`
    bool missing = false;         // found nowhere
    Value global;                 // a copy of the global read for this name
  };
  std::vector<Slot> slots;
  int depth = 0;
};

// Argument lists reused by the calls of one thread: calls nest, so they form a stack, and the
// lists keep their capacity from one render to the next.
struct ArgsPool {
  std::vector<std::unique_ptr<CallArgs>> lists;
  std::size_t used = 0;
};
ArgsPool& thread_args_pool();

class ArgsLease {
public:
  explicit ArgsLease(ArgsPool& pool) : pool_(pool) {
    if (pool_.used == pool_.lists.size())
      pool_.lists.push_back(std::make_unique<CallArgs>());
    args_ = pool_.lists[pool_.used++].get();
  }
  ~ArgsLease() {
    args_->args.clear();
    args_->kwargs.clear();
    --pool_.used;
  }
  ArgsLease(const ArgsLease&) = delete;
  ArgsLease& operator=(const ArgsLease&) = delete;
  CallArgs& operator*() const { return *args_; }

private:
  ArgsPool& pool_;
  CallArgs* args_;
};

struct Ctx {
  RenderState* rs;
  std::shared_ptr<Frame> frame;
  int line = 0;
  ArgsPool* pool = nullptr; // the argument lists of the rendering thread
  const std::string& name() const { return rs->program->name; }
};

[[noreturn]] void raise_py(const value::PyError& e, int line, const std::string& name);

// Attribute access falling back to subscript, and subscript falling back to attribute, as the
// template language does it; a miss gives an Undefined.
Value get_attribute(const Value& obj, const std::string& name, const Value& name_value,
                    unsigned method_mask);
Value get_attribute(const Value& obj, const std::string& name, const Value& name_value);
Value get_item(const Value& obj, const Value& key);
// Calls any callable (macro, host function, bound method); exceptions of host code pass through.
Value call_value(Ctx& ctx, const Value& callee, CallArgs& args);
// Raises the undefined error when `v` is undefined.
void require_defined(const Value& v, int line);

void render_program(const Program& prog, Ctx& ctx, std::string& out);

// Python's `text % args` for %s, %r, %d, %i, %f, %e, %g, %x, %o and %%.
Value percent_format(const Value& fmt_v, const Value& arg);

} // namespace templating::detail
