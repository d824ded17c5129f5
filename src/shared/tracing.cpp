#include "shared/tracing.h"

#include <algorithm>
#include <atomic>

namespace tarnvale::shared {

namespace {

// No span at all: ScopedSpan skips a null one, so an untraced request allocates nothing per span.
class NoopTracer : public Tracer {
public:
  std::unique_ptr<Span> start_span(const std::string&) override { return nullptr; }
};

// Every span start reads the current tracer, so the read takes no lock: a tracer once installed
// stays alive until the process exits (tracers are installed by the host at load and by tests,
// a handful in all), so a reference read before a later set_tracer never dangles.
struct TracerSlot {
  std::mutex install_mutex; // serialises set_tracer only
  std::vector<std::shared_ptr<Tracer>> installed;
  std::shared_ptr<Tracer> current;
  std::atomic<Tracer*> active;
  TracerSlot() : current(std::make_shared<NoopTracer>()), active(current.get()) {
    installed.push_back(current);
  }
};

TracerSlot& tracer_slot() {
  static TracerSlot slot;
  return slot;
}

} // namespace

Tracer& tracer() {
  return *tracer_slot().active.load(std::memory_order_acquire);
}

std::shared_ptr<Tracer> set_tracer(std::shared_ptr<Tracer> t) {
  auto& slot = tracer_slot();
  std::lock_guard<std::mutex> lock(slot.install_mutex);
  if (!t)
    t = slot.installed.front(); // the no-op tracer
  if (std::find(slot.installed.begin(), slot.installed.end(), t) == slot.installed.end())
    slot.installed.push_back(t);
  slot.active.store(t.get(), std::memory_order_release);
  return std::exchange(slot.current, std::move(t));
}

class RecordingSpan : public Span {
public:
  RecordingSpan(RecordingTracer& owner, std::size_t index) : owner_(owner), index_(index) {}
  void set_attribute(const std::string& key, const value::Value& value) override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.records_[index_].attributes.emplace_back(key, value);
  }
  void end() override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.records_[index_].ended = true;
  }

private:
  RecordingTracer& owner_;
  std::size_t index_;
};

std::unique_ptr<Span> RecordingTracer::start_span(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(Record{name, {}, false});
  return std::make_unique<RecordingSpan>(*this, records_.size() - 1);
}

std::vector<RecordingTracer::Record> RecordingTracer::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

} // namespace tarnvale::shared
