// Drives the real GLib main loop until a task finishes.  A watchdog fails the test when the
// deadline passes; the number of loop iterations shows the loop kept turning meanwhile.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "appcore/platform/async/task.h"

namespace velmora::test {

class LoopTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Iterates the default main context until done() is true; throws LoopTimeout at the deadline.
// Returns the number of iterations it ran.
inline int runLoopUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  bool expired = false;
  guint watchdog = g_timeout_add_full(
      G_PRIORITY_HIGH, static_cast<guint>(deadline.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  int iterations = 0;
  while (!done() && !expired) {
    g_main_context_iteration(nullptr, TRUE);
    ++iterations;
  }
  if (!expired) g_source_remove(watchdog);
  if (!done()) throw LoopTimeout("main loop deadline passed");
  return iterations;
}

// runLoopUntil for what only another process changes (a file it writes, its end): the loop is
// woken every 20 ms to look again.
inline void waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  try {
    runLoopUntil(done, deadline);
  } catch (...) {
    g_source_remove(tick);
    throw;
  }
  g_source_remove(tick);
}

// Runs the loop until the task finishes and gives its outcome (value or rethrown exception).
template <typename T>
decltype(auto) runTask(Task<T>& task,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  runLoopUntil([&] { return task.isDone(); }, deadline);
  return task.result();
}

template <typename T>
auto runTask(Task<T>&& task, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  Task<T> owned = std::move(task);
  if constexpr (std::is_void_v<T>) {
    runTask(owned, deadline);
  } else {
    return runTask(owned, deadline);
  }
}

// Runs the loop for a while (for "nothing else happens" checks).
inline void runLoopFor(std::chrono::milliseconds duration) {
  bool expired = false;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(duration.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  while (!expired) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace velmora::test
