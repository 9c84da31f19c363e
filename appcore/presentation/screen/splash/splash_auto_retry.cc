// The series of tries after the network came back.  The clock's timers cannot be cancelled:
// a generation number tells a timer that is still due from one that was overtaken.
#include "appcore/presentation/screen/splash/splash_auto_retry.h"

#include <algorithm>
#include <utility>

namespace velmora {

SplashAutoRetry::SplashAutoRetry(std::shared_ptr<UiClock> clock, std::function<void()> retry)
    : clock_(std::move(clock)), retry_(std::move(retry)) {}

SplashAutoRetry::~SplashAutoRetry() {
  *alive_ = false;
}

std::chrono::milliseconds SplashAutoRetry::delayAfter(int triesMade) {
  std::chrono::milliseconds delay = kFirstDelay;
  for (int i = 0; i < triesMade && delay < kMaxDelay; ++i) delay *= 2;
  return std::min(delay, kMaxDelay);
}

void SplashAutoRetry::checkFailed() {
  failed_ = true;
  if (inSeries_ && tries_ < kMaxTries) {
    schedule();
  } else {
    inSeries_ = false;
  }
}

void SplashAutoRetry::checkStarted() {
  failed_ = false;
  ++generation_;
}

void SplashAutoRetry::networkChanged(bool available) {
  if (!available) {
    inSeries_ = false;
    ++generation_;
    return;
  }
  if (!failed_ || inSeries_) return;
  inSeries_ = true;
  tries_ = 0;
  schedule();
}

void SplashAutoRetry::schedule() {
  const unsigned long due = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  clock_->runAfter(delayAfter(tries_), [this, alive, due] {
    if (alive.expired() || due != generation_ || !failed_) return;
    ++tries_;
    retry_();
  });
}

}  // namespace velmora
