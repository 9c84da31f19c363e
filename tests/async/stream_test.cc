// BroadcastStream delivery: later loop iteration, fan-out, late subscribers, cancellation.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/platform/async/broadcast_stream.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Each listener gets every event, in the order added, but only on a later loop iteration.
TEST(BroadcastStreamTest, DeliversInALaterIterationToEveryListenerInOrder) {
  BroadcastController<int> controller;
  std::vector<int> a, b;
  auto subA = controller.stream().listen([&](const int& v) { a.push_back(v); });
  auto subB = controller.stream().listen([&](const int& v) { b.push_back(v); });
  controller.add(1);
  controller.add(2);
  // Checked straight after add, before the loop has run.
  EXPECT_TRUE(a.empty()) << "delivery must not be synchronous";
  test::runLoopUntil([&] { return a.size() == 2 && b.size() == 2; });
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  EXPECT_EQ(b, (std::vector<int>{1, 2}));
}

// A listener added after an add does not receive that event, even though it was not yet delivered.
TEST(BroadcastStreamTest, LateSubscriberSeesNoEarlierEvent) {
  BroadcastController<std::string> controller;
  std::vector<std::string> early, late;
  auto subEarly = controller.stream().listen([&](const std::string& v) { early.push_back(v); });
  controller.add("before");
  auto subLate = controller.stream().listen([&](const std::string& v) { late.push_back(v); });
  controller.add("after");
  test::runLoopUntil([&] { return early.size() == 2; });
  // After the early listener has both events, the extra 5 ms gives the late listener's queue time
  // to deliver, so a missing or extra event would show.
  test::runLoopFor(5ms);
  EXPECT_EQ(early, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(late, std::vector<std::string>{"after"});
}

TEST(BroadcastStreamTest, CancelledSubscriptionReceivesNothingErrorsAndDoneArrive) {
  BroadcastController<int> controller;
  std::vector<int> seen;
  std::string error;
  bool done = false;
  // Values are negated, so any delivery to the cancelled listener would appear as a negative entry
  // in seen.
  auto cancelled = controller.stream().listen([&](const int& v) { seen.push_back(-v); });
  auto sub = controller.stream().listen([&](const int& v) { seen.push_back(v); },
                                        [&](std::exception_ptr e) {
                                          try {
                                            std::rethrow_exception(e);
                                          } catch (const std::exception& ex) {
                                            error = ex.what();
                                          }
                                        },
                                        [&] { done = true; });
  controller.add(1);
  cancelled.cancel();  // cancelled before delivery: it must not get the queued event
  controller.addError(std::make_exception_ptr(std::runtime_error("bad")));
  // The done callback arrives after the error, and any add after close is dropped.
  controller.close();
  controller.add(99);  // after close: dropped
  test::runLoopUntil([&] { return done; });
  // A seen list of exactly {1} shows that the cancelled listener got nothing and that 99 never
  // arrived; no listeners remain once the stream is closed.
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(error, "bad");
  EXPECT_FALSE(controller.hasListeners());
}

}  // namespace
}  // namespace velmora
