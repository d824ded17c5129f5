// One engine request context per Python context. The context lives in a Python ContextVar; each
// call into the engine runs in a copy of it that is stored back when the call ends (normally or
// not), so asyncio tasks and copied contexts never see each other's engine state, exactly as they
// never see each other's ContextVar values.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::python {

namespace py = pybind11;

// The ContextVar holding the current Python context's engine state.
py::object engine_state_var();
// A ContextVar set alongside every engine token handed to Python: resetting it first makes a token
// used in another Python context fail as Python's own tokens do (ValueError).
py::object token_marker_var();
// Makes both variables; called once when the extension is imported.
void init_context_vars();

class EngineCall {
public:
  EngineCall();
  ~EngineCall(); // stores the context back
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;

private:
  std::shared_ptr<shared::RequestContext> context_;
  std::unique_ptr<shared::ContextScope> scope_;
};

// An engine token handed to the host, with its Python marker.
struct PyToken {
  std::unique_ptr<shared::ContextToken> token;
  py::object marker;
};

// A context variable of the engine as the host sees it: `name`, `get()`, `set(value)` giving a
// token, `reset(token)`. A dict or list held by the variable is handed out live.
py::object host_context_var(const shared::ContextVar<value::Value>& var);
py::object host_context_var(const shared::ContextVar<bool>& var);
py::object host_context_var(const shared::ContextVar<std::string>& var);
py::object host_context_var(const shared::ContextVar<std::int64_t>& var);
// Binds the token and variable classes into `m` (once, before host_context_var is called).
void bind_context_var_classes(py::module_ m);

// Runs `fn` inside the calling Python context's engine state.
template <class F> auto in_context(F&& fn) -> decltype(fn()) {
  EngineCall call;
  return fn();
}

// Wraps a callable so that every call runs inside the engine state (for .def()).
template <class R, class... Args> auto engine_fn(R (*fn)(Args...)) {
  return [fn](Args... args) -> R {
    EngineCall call;
    return fn(std::forward<Args>(args)...);
  };
}

} // namespace tarnvale::python
