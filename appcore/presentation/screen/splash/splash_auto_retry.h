// When the start-up check has failed, the splash tries it again by itself each time the network
// monitor reports that the network is back: a short series of tries, the first soon after the
// news and each further one twice as late, so a flapping network or a service that stays down
// costs a handful of requests, never a stream of them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "appcore/platform/ui/ui_clock.h"

namespace velmora {

class SplashAutoRetry {
 public:
  // The tries of one series wait 1, 2, 4, 8 and 16 seconds.
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kMaxDelay{16000};
  static constexpr int kMaxTries = 5;

  // retry starts the check again; it is called on the main loop, through the clock.
  SplashAutoRetry(std::shared_ptr<UiClock> clock, std::function<void()> retry);
  ~SplashAutoRetry();
  SplashAutoRetry(const SplashAutoRetry&) = delete;
  SplashAutoRetry& operator=(const SplashAutoRetry&) = delete;

  // The check has failed (the first one, a try of a series, or one the user asked for): the
  // series goes on, when one runs and has tries left.
  void checkFailed();
  // A check runs again or has succeeded: no try is due any more.
  void checkStarted();
  // From the network monitor.  Back (available) after a failure starts a new series unless one
  // runs; gone ends the series, since no try can succeed without a network.
  void networkChanged(bool available);

  // The delay before the try that follows `triesMade` tries of a series.
  static std::chrono::milliseconds delayAfter(int triesMade);

 private:
  void schedule();

  std::shared_ptr<UiClock> clock_;
  std::function<void()> retry_;
  bool failed_ = false;
  bool inSeries_ = false;
  int tries_ = 0;                 // tries of the current series so far
  unsigned long generation_ = 0;  // a timer of an older generation does nothing
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora
