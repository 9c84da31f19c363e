// Fire-and-forget launching of tasks.  A spawned task keeps running on its own; an exception
// that escapes it is written to the log with the caller's label, never lost.
#pragma once

#include <exception>
#include <string>

#include "appcore/platform/async/task.h"

namespace velmora {

// Writes "<label>: <what>" for an exception that escaped a task nobody awaits.
void logEscapedException(const std::string& label, std::exception_ptr error) noexcept;

namespace detail {
struct DetachedRunner {
  struct promise_type {
    DetachedRunner get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};
DetachedRunner runDetached(Task<void> task, std::string label);
}  // namespace detail

// Lets a task run to its end without an owner.
inline void spawn(Task<void> task, std::string label = "spawned task") {
  detail::runDetached(std::move(task), std::move(label));
}

template <typename T>
void spawn(Task<T> task, std::string label = "spawned task") {
  spawn([](Task<T> t) -> Task<void> { (void)co_await std::move(t); }(std::move(task)),
        std::move(label));
}

}  // namespace velmora
