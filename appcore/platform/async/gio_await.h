// Awaiting GIO's asynchronous pairs from a Task.  The _async() call is started with a
// GCancellable of its own and a callback that resumes the task; the task then calls the
// matching _finish() itself, exactly as GIO documents it.  If the awaiting task is dropped
// first, the operation is cancelled and its late callback only frees what it holds.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

// A GError turned into an exception; keeps the domain and code for callers that branch on them.
class GErrorException : public std::runtime_error {
 public:
  explicit GErrorException(const GError* error);
  GQuark domain() const { return domain_; }
  int code() const { return code_; }
  bool matches(GQuark domain, int code) const { return domain_ == domain && code_ == code; }

 private:
  GQuark domain_;
  int code_;
};

// Throws GErrorException and frees the error when it is set.
void throwIfError(GError* error);

// An owned reference to a GAsyncResult.
using AsyncResultPtr = std::unique_ptr<GAsyncResult, decltype(&g_object_unref)>;

class GioAwaiter {
 public:
  using Starter = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
  explicit GioAwaiter(Starter start);
  GioAwaiter(GioAwaiter&&) noexcept = default;
  ~GioAwaiter();

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  AsyncResultPtr await_resume();

 private:
  struct State;
  Starter start_;
  std::shared_ptr<State> state_;
};

// co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
//   g_file_read_async(file, G_PRIORITY_DEFAULT, c, cb, ud); });
inline GioAwaiter gioCall(GioAwaiter::Starter start) {
  return GioAwaiter(std::move(start));
}

// Resumes after the delay, from a main-loop source of the given priority.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(std::chrono::milliseconds delay, int priority = G_PRIORITY_DEFAULT)
      : delay_(delay), priority_(priority) {}
  SleepAwaiter(SleepAwaiter&& o) noexcept
      : delay_(o.delay_), priority_(o.priority_), source_(std::exchange(o.source_, 0)) {}
  ~SleepAwaiter();
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() noexcept {}

 private:
  std::chrono::milliseconds delay_;
  int priority_;
  guint source_ = 0;
  std::coroutine_handle<> handle_;
};

inline SleepAwaiter sleepFor(std::chrono::milliseconds delay) {
  return SleepAwaiter(delay);
}
// Resumes in a later main-loop iteration.
inline SleepAwaiter nextIteration() {
  return SleepAwaiter(std::chrono::milliseconds(0));
}
// Resumes once the main loop has nothing more urgent to do: after the pending layout and
// redraws, so after the next frame of a screen just built.
inline SleepAwaiter whenIdle() {
  return SleepAwaiter(std::chrono::milliseconds(0), G_PRIORITY_LOW);
}

// Bridges a callback API: the starter gets a resolve and a reject function, either of which
// may be called once, later.  Dropping the awaiting task makes late calls do nothing.
template <typename T>
class CallbackAwaiter {
 public:
  using Resolve = std::function<void(T)>;
  using Reject = std::function<void(std::exception_ptr)>;
  using Starter = std::function<void(Resolve, Reject)>;

  explicit CallbackAwaiter(Starter start)
      : start_(std::move(start)), state_(std::make_shared<State>()) {}
  CallbackAwaiter(CallbackAwaiter&&) noexcept = default;
  ~CallbackAwaiter() {
    if (state_) state_->handle = {};
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    state_->handle = h;
    std::weak_ptr<State> weak = state_;
    auto settle = [weak](auto fill) {
      auto s = weak.lock();
      if (!s || s->settled) return;
      s->settled = true;
      fill(*s);
      if (auto h = std::exchange(s->handle, {})) h.resume();
    };
    start_([settle](T value) { settle([&](State& s) { s.value.emplace(std::move(value)); }); },
           [settle](std::exception_ptr e) { settle([&](State& s) { s.error = e; }); });
  }
  T await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(*state_->value);
  }

 private:
  struct State {
    std::coroutine_handle<> handle;
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
  };
  Starter start_;
  std::shared_ptr<State> state_;
};

template <typename T>
CallbackAwaiter<T> fromCallback(typename CallbackAwaiter<T>::Starter start) {
  return CallbackAwaiter<T>(std::move(start));
}

}  // namespace velmora
