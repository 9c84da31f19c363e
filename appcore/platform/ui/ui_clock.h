// Time for the timers whose length the design fixes (notice bars, the splash pulse): the
// system's monotonic clock in the app, a hand-driven clock in tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class UiClock {
 public:
  virtual ~UiClock() = default;
  // Runs fn once, delay from now, on the main loop.  Deliberately not cancellable: the
  // callers' rules say what a late run does.
  virtual void runAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Monotonic time, for animations that compute their phase from it.
  virtual std::chrono::microseconds now() const = 0;

  static std::shared_ptr<UiClock> system();
};

// A clock that moves only when told to: advance() runs every callback that falls due, in
// order of their due time.
class ManualClock : public UiClock {
 public:
  void runAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
  std::chrono::microseconds now() const override { return now_; }
  void advance(std::chrono::milliseconds by);
  size_t pending() const { return timers_.size(); }

 private:
  struct Timer {
    std::chrono::microseconds due;
    unsigned long seq;
    std::function<void()> fn;
  };
  std::chrono::microseconds now_{0};
  unsigned long nextSeq_ = 0;
  std::vector<Timer> timers_;
};

}  // namespace velmora
