// A process-wide value that is replaced rarely (installed at load, swapped by tests) and read on
// every request step. Readers take no lock: they load one pointer. Every value once published
// stays alive until the process exits, so a reference read before a later publish never dangles;
// publishing is a handful of times per process, so what is kept is small.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnvale::shared {

template <typename T> class Published {
public:
  Published() : Published(T{}) {}
  explicit Published(T initial) {
    kept_.push_back(std::make_unique<const T>(std::move(initial)));
    current_.store(kept_.back().get(), std::memory_order_release);
  }

  const T& get() const { return *current_.load(std::memory_order_acquire); }

  // Publishes `change` applied to a copy of the current value; returns the value before.
  template <typename Change> T update(Change&& change) {
    std::lock_guard lock(write_mutex_);
    T before = *current_.load(std::memory_order_relaxed);
    T next = before;
    change(next);
    kept_.push_back(std::make_unique<const T>(std::move(next)));
    current_.store(kept_.back().get(), std::memory_order_release);
    return before;
  }

  // Publishes `change` applied to a copy of the current value, for a publisher that has no use
  // for the value before: one copy instead of two.
  template <typename Change> void apply(Change&& change) {
    std::lock_guard lock(write_mutex_);
    T next = *current_.load(std::memory_order_relaxed);
    change(next);
    kept_.push_back(std::make_unique<const T>(std::move(next)));
    current_.store(kept_.back().get(), std::memory_order_release);
  }

  // Publishes `value`; returns the value before.
  T replace(T value) {
    return update([&](T& next) { next = std::move(value); });
  }

private:
  std::mutex write_mutex_; // serialises publishers only
  std::vector<std::unique_ptr<const T>> kept_;
  std::atomic<const T*> current_{nullptr};
};

} // namespace tarnvale::shared
