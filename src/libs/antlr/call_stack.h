// The stack the calling code runs on, and a way to run deep work on a stack of known size.
//
// Parsing, type inference, template rendering and the SQL trees all recurse once per nested
// construct of a request. A host thread's stack may be small (Python threads can be given 256 KB
// or 1 MB) or of unknown size, so depth guards read the extent of the stack they actually run on,
// and the request entry runs its work on the thread's reserve stack, a large stack of known size
// switched to on the same thread. Staying on the same thread keeps everything bound to it (the
// host interpreter's thread state, the request context, locks held by the caller) as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace quelm {

// Lowest and highest address of a stack; both 0 when it cannot be told.
struct StackExtent {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool known() const { return low != 0 && high > low; }
  std::size_t size() const { return known() ? high - low : 0; }
};

// Size of each thread's reserve stack. Its pages are committed only as they are used.
inline constexpr std::size_t RESERVE_STACK_SIZE = std::size_t{256} << 20;

// The extent of the stack the caller runs on: the reserve stack while work runs there, otherwise
// the thread's own stack (0, 0 when the system cannot tell).
StackExtent current_stack_extent();

// Bytes left below the caller's frame on the stack it runs on; 0 when the extent is unknown.
std::size_t stack_left();

// True while the caller runs on its thread's reserve stack.
bool on_reserve_stack();

// Runs `body` on the calling thread with at least `need` bytes of stack (need must not exceed
// RESERVE_STACK_SIZE): directly when the current stack has that much left, otherwise on the
// thread's reserve stack. An exception thrown by `body` reaches the caller unchanged. Raises
// std::bad_alloc when a reserve stack is needed and cannot be mapped.
void run_with_stack(std::size_t need, const std::function<void()>& body);

// The same for a body that returns a value.
template <class F> auto with_stack(std::size_t need, F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    run_with_stack(need, [&] { fn(); });
  } else {
    std::optional<R> result;
    run_with_stack(need, [&] { result.emplace(fn()); });
    return std::move(*result);
  }
}

} // namespace quelm
