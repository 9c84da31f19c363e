// Task semantics on the real GLib loop: eager start, values and exceptions reaching the
// awaiter, cancellation of abandoned GIO operations, detached tasks that log their failure.
#include "appcore/platform/async/task.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Records "started" before the first suspension and "resumed" after it, so the trace shows how far
// the body ran before the loop turned.
Task<int> answerAfter(std::chrono::milliseconds delay, int value, std::vector<std::string>* trace) {
  if (trace) trace->push_back("started");
  co_await sleepFor(delay);
  if (trace) trace->push_back("resumed");
  co_return value;
}

// The throw comes after a suspension, so the exception is stored in the task and reaches whoever
// awaits it, not the caller.
Task<int> failAfter(std::chrono::milliseconds delay) {
  co_await sleepFor(delay);
  throw std::runtime_error("boom");
}

TEST(TaskTest, StartsEagerlyAndRunsUntilItsFirstSuspension) {
  std::vector<std::string> trace;
  Task<int> t = answerAfter(10ms, 7, &trace);
  EXPECT_EQ(trace, std::vector<std::string>{"started"});
  EXPECT_FALSE(t.isDone());
  // runLoopUntil returns the number of iterations it ran; more than zero shows the result needed
  // the loop.
  int iterations = test::runLoopUntil([&] { return t.isDone(); });
  EXPECT_GT(iterations, 0);
  EXPECT_EQ(t.result(), 7);
  EXPECT_EQ(trace, (std::vector<std::string>{"started", "resumed"}));
}

// Trace: a = 2 and b = 3, then the inner failure is caught, giving "6:boom"; failAfter's error
// also escapes runTask when it is not caught.
TEST(TaskTest, ValuesAndExceptionsReachTheAwaiterThroughNestedTasks) {
  auto outer = []() -> Task<std::string> {
    int a = co_await answerAfter(1ms, 2, nullptr);
    int b = co_await answerAfter(0ms, 3, nullptr);
    try {
      co_await failAfter(1ms);
    } catch (const std::runtime_error& e) {
      co_return std::to_string(a * b) + ":" + e.what();
    }
    co_return "not reached";
  };
  EXPECT_EQ(runTask(outer()), "6:boom");
  EXPECT_THROW(runTask(failAfter(1ms)), std::runtime_error);
}

TEST(TaskTest, AwaitingAnAlreadyFinishedTaskGivesItsValue) {
  // The body never suspends, so the task is already done when the call returns.
  auto ready = []() -> Task<int> { co_return 5; };
  Task<int> t = ready();
  EXPECT_TRUE(t.isDone());
  // Awaiting the finished task yields its 5 at once; adding 1 gives 6.
  auto outer = [](Task<int> inner) -> Task<int> { co_return co_await std::move(inner) + 1; };
  EXPECT_EQ(runTask(outer(std::move(t))), 6);
}

// A read from a pipe that never receives data: only cancellation can end it.
struct StuckPipe {
  // The write end stays open until destruction, so the read never sees end of file; the read end
  // is handed to the input stream, which is created to close it.
  int fds[2];
  StuckPipe() { EXPECT_EQ(pipe(fds), 0); }
  ~StuckPipe() { close(fds[1]); }
};

TEST(TaskTest, DroppingAnAwaitingTaskCancelsItsGioOperation) {
  StuckPipe pipe;
  GInputStream* in = g_unix_input_stream_new(pipe.fds[0], TRUE);
  bool cancelled = false;
  bool resumedAfterDrop = false;
  auto reader = [&]() -> Task<void> {
    char buf[16];
    auto res = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      // The handler sets the flag when the operation's cancellable fires, which shows that
      // dropping the task cancelled the read.
      g_signal_connect(c, "cancelled", G_CALLBACK(+[](GCancellable*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                       }),
                       &cancelled);
      g_input_stream_read_async(in, buf, sizeof buf, G_PRIORITY_DEFAULT, c, cb, ud);
    });
    resumedAfterDrop = true;
    (void)res;
  };
  {
    // Leaving this scope destroys the task while the read is still pending.
    Task<void> t = reader();
    test::runLoopFor(20ms);
    EXPECT_FALSE(t.isDone());
  }
  EXPECT_TRUE(cancelled);
  // The late callback arrives with G_IO_ERROR_CANCELLED and must not touch the dead frame.
  test::runLoopFor(20ms);
  EXPECT_FALSE(resumedAfterDrop);
  g_object_unref(in);
}

TEST(TaskTest, GioFailureBecomesAGErrorExceptionWithDomainAndCode) {
  auto readMissing = []() -> Task<std::string> {
    GFile* f = g_file_new_for_path("/nonexistent/velmora/file");
    auto res = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      g_file_load_contents_async(f, c, cb, ud);
    });
    GError* err = nullptr;
    char* data = nullptr;
    gsize len = 0;
    // The finish call fills err, the file is released, and throwIfError then turns a set error
    // into a GErrorException that keeps its domain and code.
    g_file_load_contents_finish(f, res.get(), &data, &len, nullptr, &err);
    g_object_unref(f);
    throwIfError(err);
    std::string s(data, len);
    g_free(data);
    co_return s;
  };
  try {
    runTask(readMissing());
    FAIL() << "expected an error";
  } catch (const GErrorException& e) {
    EXPECT_TRUE(e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << e.what();
  }
}

TEST(TaskTest, SpawnedTaskLogsItsEscapedException) {
  testing::internal::CaptureStdout();
  bool finished = false;
  // The coroutine lambda must outlive its task: its captures live in the closure object.
  auto failing = [&]() -> Task<void> {
    co_await sleepFor(1ms);
    finished = true;
    throw std::runtime_error("lost in the background");
  };
  // A spawned task that fails is expected to print "label: message" on stdout.
  spawn(failing(), "background refresh");
  test::runLoopUntil([&] { return finished; });
  // finished is set just before the throw, so the loop runs a little longer for the escaped
  // exception to be logged.
  test::runLoopFor(5ms);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("background refresh: lost in the background"), std::string::npos) << out;
}

TEST(TaskTest, CallbackBridgeResolvesRejectsAndIgnoresLateCallsAfterDrop) {
  CallbackAwaiter<int>::Resolve saved;
  auto waitFor = [&]() -> Task<int> {
    co_return co_await fromCallback<int>([&](auto resolve, auto) { saved = resolve; });
  };
  Task<int> t = waitFor();
  EXPECT_FALSE(t.isDone());
  // Resolving from outside the loop completes the awaiting task; runTask then yields 41.
  saved(41);
  EXPECT_EQ(runTask(t), 41);

  auto rejecting = []() -> Task<int> {
    co_return co_await fromCallback<int>(
        [](auto, auto reject) { reject(std::make_exception_ptr(std::runtime_error("refused"))); });
  };
  EXPECT_THROW(runTask(rejecting()), std::runtime_error);

  { Task<int> dropped = waitFor(); }
  saved(1);  // the awaiting frame is gone: nothing may happen
  SUCCEED();
}

TEST(TaskTest, TaskDroppedWhileItsBodyRunsFinishesOnItsOwn) {
  // The body drops its own handle (as a provider rebuild can) and must still complete.
  Task<void> self;
  bool completed = false;
  auto body = [&]() -> Task<void> {
    co_await sleepFor(1ms);
    // Assigning an empty task releases the handle of this very coroutine mid-run; the body must
    // still reach completed.
    self = Task<void>();  // drops the task whose body is running right now
    co_await sleepFor(1ms);
    completed = true;
  };
  self = body();
  test::runLoopUntil([&] { return completed; });
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace velmora
