#include "call_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUELM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELM_ASAN 1
#endif
#endif

#ifdef QUELM_ASAN
extern "C" void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom,
                                               std::size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                                std::size_t* size_old);
extern "C" void __asan_unpoison_memory_region(const volatile void* addr, std::size_t size);
#endif

#if defined(__x86_64__) && defined(__linux__) && !defined(QUELM_ASAN)
// Switching stacks is a call: the body runs as a function called with the stack pointer set to
// the top of the reserve stack, and returns to its caller's stack. The ucontext calls save and
// restore the signal mask with a system call at every switch (three per run), which cost a short
// parse more than its comment attachment; a thread that stays the same thread keeps its mask.
#define QUELM_CALL_ON_STACK 1
// quelm_call_on_stack(top, fn, arg): fn(arg) with the stack pointer at `top` (16-byte aligned).
// The caller's stack pointer waits in rbp, which fn preserves as the calling convention asks;
// the frame is described for unwinders as a frame-pointer frame.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl quelm_call_on_stack
  .hidden quelm_call_on_stack
  .type quelm_call_on_stack, @function
quelm_call_on_stack:
  .cfi_startproc
  endbr64
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  movq %rdi, %rsp
  movq %rdx, %rdi
  callq *%rsi
  movq %rbp, %rsp
  .cfi_def_cfa_register %rsp
  popq %rbp
  .cfi_def_cfa_offset 8
  retq
  .cfi_endproc
  .size quelm_call_on_stack, .-quelm_call_on_stack
  .popsection
)");
extern "C" void quelm_call_on_stack(void* top, void (*fn)(void*), void* arg);
#endif

namespace quelm {
namespace {

StackExtent thread_stack_extent() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) {
    return {};
  }
  void* addr = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || addr == nullptr || size == 0) {
    return {};
  }
  const auto low = reinterpret_cast<std::uintptr_t>(addr);
  return {low, low + size};
}

// One mapping per thread, made on first need and kept until the thread ends: the lowest page is
// left inaccessible, so running past the end faults instead of writing into other memory.
class ReserveStack {
public:
  ~ReserveStack() {
    if (base_ != nullptr) {
#ifdef QUELM_ASAN
      // The sanitizer marks the frames that were last on this stack, and the marks outlive the
      // mapping: memory mapped at these addresses later would read as those frames' guard zones.
      __asan_unpoison_memory_region(reinterpret_cast<const void*>(extent_.low),
                                    extent_.high - extent_.low);
#endif
      munmap(base_, mapped_);
    }
  }
  bool ensure() {
    if (base_ != nullptr) {
      return true;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = RESERVE_STACK_SIZE + page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) {
      return false;
    }
    mprotect(p, page, PROT_NONE);
    base_ = p;
    extent_.low = reinterpret_cast<std::uintptr_t>(p) + page;
    extent_.high = extent_.low + RESERVE_STACK_SIZE;
    return true;
  }
  const StackExtent& extent() const { return extent_; }

private:
  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  StackExtent extent_;
};

struct ThreadStacks {
  StackExtent own = thread_stack_extent(); // read once: a thread's stack does not move
  ReserveStack reserve;
  bool on_reserve = false;
};

ThreadStacks& thread_stacks() {
  thread_local ThreadStacks stacks;
  return stacks;
}

struct Trampoline {
  const std::function<void()>* body = nullptr;
  std::exception_ptr error;
#ifndef QUELM_CALL_ON_STACK
  ucontext_t caller{};
  ucontext_t callee{};
#endif
#ifdef QUELM_ASAN
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

#ifndef QUELM_CALL_ON_STACK
// makecontext passes int arguments only: the record's address travels in two halves.
void trampoline_entry(unsigned int hi, unsigned int lo) {
  auto* t = reinterpret_cast<Trampoline*>((static_cast<std::uintptr_t>(hi) << 32) |
                                          static_cast<std::uintptr_t>(lo));
#ifdef QUELM_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &t->caller_bottom, &t->caller_size);
#endif
  try {
    (*t->body)();
  } catch (...) {
    t->error = std::current_exception();
  }
#ifdef QUELM_ASAN
  __sanitizer_start_switch_fiber(nullptr, t->caller_bottom, t->caller_size);
#endif
  swapcontext(&t->callee, &t->caller);
}
#else
// Runs the body on the reserve stack; what it throws is kept for the caller, as no exception
// may leave through the switch.
void call_on_stack_entry(void* arg) noexcept {
  auto* t = static_cast<Trampoline*>(arg);
  try {
    (*t->body)();
  } catch (...) {
    t->error = std::current_exception();
  }
}
#endif

} // namespace

StackExtent current_stack_extent() {
  ThreadStacks& s = thread_stacks();
  return s.on_reserve ? s.reserve.extent() : s.own;
}

std::size_t stack_left() {
  const StackExtent e = current_stack_extent();
  char probe = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&probe);
  if (!e.known() || here <= e.low || here > e.high) {
    return 0;
  }
  return here - e.low;
}

bool on_reserve_stack() {
  return thread_stacks().on_reserve;
}

void run_with_stack(std::size_t need, const std::function<void()>& body) {
  ThreadStacks& s = thread_stacks();
  if (s.on_reserve || stack_left() >= need) {
    body();
    return;
  }
  if (!s.reserve.ensure()) {
    throw std::bad_alloc();
  }
  Trampoline t;
  t.body = &body;
#ifdef QUELM_CALL_ON_STACK
  const std::uintptr_t top = s.reserve.extent().high & ~std::uintptr_t{15};
  s.on_reserve = true;
  quelm_call_on_stack(reinterpret_cast<void*>(top), &call_on_stack_entry, &t);
#else
  if (getcontext(&t.callee) != 0) {
    throw std::bad_alloc();
  }
  const StackExtent& e = s.reserve.extent();
  t.callee.uc_stack.ss_sp = reinterpret_cast<void*>(e.low);
  t.callee.uc_stack.ss_size = e.size();
  t.callee.uc_link = nullptr;
  const auto addr = reinterpret_cast<std::uintptr_t>(&t);
  makecontext(&t.callee, reinterpret_cast<void (*)()>(&trampoline_entry), 2,
              static_cast<unsigned int>(addr >> 32), static_cast<unsigned int>(addr & 0xffffffffu));
  s.on_reserve = true;
#ifdef QUELM_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, reinterpret_cast<const void*>(e.low), e.size());
#endif
  swapcontext(&t.caller, &t.callee);
#ifdef QUELM_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#endif
  s.on_reserve = false;
  if (t.error) {
    std::rethrow_exception(t.error);
  }
}

} // namespace quelm
