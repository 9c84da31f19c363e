// The system clock on GLib's timeouts, and the hand-driven test clock.
#include "appcore/platform/ui/ui_clock.h"

#include <glibmm/main.h>

#include <algorithm>

namespace velmora {

namespace {
class SystemClock : public UiClock {
 public:
  void runAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // The delay is passed as milliseconds, the unit signal_timeout takes. connect_once drops the
    // source after its single run.
    Glib::signal_timeout().connect_once(std::move(fn), static_cast<unsigned>(delay.count()));
  }
  std::chrono::microseconds now() const override {
    // g_get_monotonic_time counts microseconds, so it maps straight onto the return type.
    return std::chrono::microseconds(g_get_monotonic_time());
  }
};
}  // namespace

std::shared_ptr<UiClock> UiClock::system() {
  // One shared instance per process, created on first use.
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

void ManualClock::runAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  // seq breaks ties between equal due times, so timers set for the same moment fire in the order
  // they were added.
  timers_.push_back({now_ + delay, nextSeq_++, std::move(fn)});
}

void ManualClock::advance(std::chrono::milliseconds by) {
  const auto target = now_ + by;
  for (;;) {
    // The earliest timer is searched again after every run because fn may add timers. For example,
    // runAfter(0) from inside a callback fires within the same advance. now_ steps to each due
    // time, so a callback sees its own moment.
    auto due = std::min_element(timers_.begin(), timers_.end(), [](auto& a, auto& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (due == timers_.end() || due->due > target) break;
    now_ = due->due;
    auto fn = std::move(due->fn);
    timers_.erase(due);
    fn();  // may add timers
  }
  now_ = target;
}

}  // namespace velmora
