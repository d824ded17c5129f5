#include "shared/debug/views.h"

#include "shared/published.h"

namespace tarnvale::shared {

namespace {

// Installed at load and read by every summary: readers load one pointer.
Published<DebugViews>& views_slot() {
  static Published<DebugViews> slot;
  return slot;
}

} // namespace

const DebugViews& debug_views() {
  return views_slot().get();
}

void install_debug_views(const std::function<void(DebugViews&)>& change) {
  views_slot().apply(change);
}

} // namespace tarnvale::shared
