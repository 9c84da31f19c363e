// Task<T>: an eager, move-only coroutine result on the GLib main loop.  A task runs as soon
// as it is called; awaiting it gives its value or rethrows its exception.  Dropping a task
// that is still suspended destroys its frame, which cancels whatever it was waiting for.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora {

template <typename T = void>
class Task;

namespace detail {

// Finds the awaiter of an awaitable: its operator co_await, or the object itself.
template <typename A>
decltype(auto) getAwaiter(A&& a) {
  if constexpr (requires { std::forward<A>(a).operator co_await(); }) {
    return std::forward<A>(a).operator co_await();
  } else {
    return std::forward<A>(a);
  }
}

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool running = false;    // the body is on the stack right now
  bool abandoned = false;  // the Task went away while the body ran; the frame frees itself
  bool done = false;

  struct InitialAwaiter {
    TaskPromiseBase* promise;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept { promise->running = true; }
  };

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
      TaskPromiseBase& p = h.promise();
      p.done = true;
      p.running = false;
      if (p.abandoned) {
        p.reportAbandonedError();
        h.destroy();
        return std::noop_coroutine();
      }
      if (p.continuation) return p.continuation;
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  // Every co_await in a task body goes through this wrapper, so the promise always knows
  // whether its body is running (and may not be destroyed) or suspended.
  template <typename Inner>
  struct TrackedAwaiter {
    Inner inner;
    TaskPromiseBase* promise;
    bool await_ready() { return inner.await_ready(); }
    template <typename P>
    auto await_suspend(std::coroutine_handle<P> h) {
      promise->running = false;
      try {
        return inner.await_suspend(h);
      } catch (...) {
        promise->running = true;
        throw;
      }
    }
    decltype(auto) await_resume() {
      promise->running = true;
      return inner.await_resume();
    }
  };

  InitialAwaiter initial_suspend() noexcept { return InitialAwaiter{this}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  template <typename A>
  auto await_transform(A&& a) {
    using Inner = decltype(getAwaiter(std::forward<A>(a)));
    return TrackedAwaiter<Inner>{getAwaiter(std::forward<A>(a)), this};
  }

  void reportAbandonedError() noexcept;
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  requires std::is_convertible_v<U&&, T>
  void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool isDone() const { return handle_ && handle_.promise().done; }

  // The outcome of a finished task: its value, or its exception rethrown.
  decltype(auto) result() {
    auto& p = handle_.promise();
    if (p.error) std::rethrow_exception(p.error);
    if constexpr (!std::is_void_v<T>) return std::move(*p.value);
  }

  struct Awaiter {
    std::coroutine_handle<promise_type> child;
    Awaiter(std::coroutine_handle<promise_type> h) : child(h) {}
    Awaiter(Awaiter&& o) noexcept : child(std::exchange(o.child, {})) {}
    Awaiter(const Awaiter&) = delete;
    // If the awaiting frame is destroyed first, the child must not resume it later.
    ~Awaiter() {
      if (child && !child.promise().done) child.promise().continuation = {};
    }
    bool await_ready() const noexcept { return child.promise().done; }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept {
      child.promise().continuation = awaiting;
    }
    // By value: the child's frame, which holds the result, may be gone by the time the
    // awaiting expression uses it.
    T await_resume() {
      auto& p = child.promise();
      if (p.error) std::rethrow_exception(p.error);
      if constexpr (!std::is_void_v<T>) return std::move(*p.value);
    }
  };

  Awaiter operator co_await() & { return Awaiter{handle_}; }
  Awaiter operator co_await() && { return Awaiter{handle_}; }

 private:
  void release() {
    if (!handle_) return;
    auto& p = handle_.promise();
    if (p.done || !p.running) {
      handle_.destroy();
    } else {
      p.abandoned = true;
    }
    handle_ = {};
  }

  std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<TaskPromise<T>>::from_promise(*this)};
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<TaskPromise<void>>::from_promise(*this)};
}
}  // namespace detail

}  // namespace velmora
