// TokenRefresh: the one refresh of the access token that every request answered 401 meanwhile
// waits for.  The interceptor owns it, not any request, so a caller that goes away never strands
// it; and it always ends: refreshed, refused, or abandoned once it outlasts its bound.
#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "appcore/platform/async/task.h"

namespace velmora {

class TokenRefresh : public std::enable_shared_from_this<TokenRefresh> {
 public:
  enum class Outcome {
    kRefreshed,  // the new token is saved
    kRefused,    // the refresh or the save failed (the work signed the user out)
    kAbandoned,  // it outlasted its bound, or its owner went away; whatever it awaited is cancelled
    kSuperseded,  // a sign-in or a logout replaced the token it started from; cancelled likewise
  };

  // Takes over work (already started) and gives it bound to end.  onEnd runs once, when the
  // outcome is known and before any waiter resumes.
  static std::shared_ptr<TokenRefresh> start(Task<void> work, std::chrono::milliseconds bound,
                                             std::function<void(Outcome)> onEnd);
  ~TokenRefresh();
  TokenRefresh(const TokenRefresh&) = delete;
  TokenRefresh& operator=(const TokenRefresh&) = delete;

  // Ends it now as abandoned without calling onEnd (for an owner that goes away).
  void abandon();
  // Ends it now as superseded, calling onEnd.
  void supersede() { _end(Outcome::kSuperseded); }

  bool isDone() const { return outcome_.has_value(); }
  size_t waitingCount() const { return waiters_.size(); }

  // Waiters resume from the main loop, in arrival order.  A waiter whose task is dropped leaves
  // the queue and changes nothing else.
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<TokenRefresh> refresh) : refresh_(std::move(refresh)) {}
    Awaiter(Awaiter&& o) noexcept : refresh_(std::move(o.refresh_)) {}
    Awaiter(const Awaiter&) = delete;
    ~Awaiter();
    bool await_ready() const noexcept { return refresh_->isDone(); }
    void await_suspend(std::coroutine_handle<> h);
    Outcome await_resume() const { return *refresh_->outcome_; }

   private:
    friend class TokenRefresh;
    std::shared_ptr<TokenRefresh> refresh_;
    std::coroutine_handle<> handle_;
    bool queued_ = false;
  };
  Awaiter wait() { return Awaiter(shared_from_this()); }

 private:
  TokenRefresh() = default;
  Task<void> _watch(Task<void> work);
  void _end(Outcome outcome);
  void _resumeWaiters();

  std::optional<Outcome> outcome_;
  std::function<void(Outcome)> onEnd_;
  Task<void> watcher_;
  guint boundSource_ = 0;
  guint resumeSource_ = 0;
  std::list<Awaiter*> waiters_;
};

}  // namespace velmora
