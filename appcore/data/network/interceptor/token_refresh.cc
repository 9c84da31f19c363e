// The shared refresh: its watcher, its bound and the queue of requests waiting for it.
#include "appcore/data/network/interceptor/token_refresh.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velmora {

namespace {

// A main-loop source that calls fn on the refresh if the refresh still exists.
guint addSource(const std::shared_ptr<TokenRefresh>& refresh, guint delayMs,
                void (*fn)(TokenRefresh&)) {
  struct Hold {
    std::weak_ptr<TokenRefresh> refresh;
    void (*fn)(TokenRefresh&);
  };
  auto* hold = new Hold{refresh, fn};
  auto call = [](gpointer data) -> gboolean {
    auto* h = static_cast<Hold*>(data);
    if (auto r = h->refresh.lock()) h->fn(*r);
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer data) { delete static_cast<Hold*>(data); };
  if (delayMs == 0) return g_idle_add_full(G_PRIORITY_DEFAULT, call, hold, drop);
  return g_timeout_add_full(G_PRIORITY_DEFAULT, delayMs, call, hold, drop);
}

}  // namespace

std::shared_ptr<TokenRefresh> TokenRefresh::start(Task<void> work, std::chrono::milliseconds bound,
                                                  std::function<void(Outcome)> onEnd) {
  std::shared_ptr<TokenRefresh> refresh(new TokenRefresh());
  refresh->onEnd_ = std::move(onEnd);
  refresh->boundSource_ = addSource(
      refresh, static_cast<guint>(std::max<int64_t>(1, bound.count())), [](TokenRefresh& r) {
        r.boundSource_ = 0;
        r._end(Outcome::kAbandoned);
      });
  // The watcher may end at once (work that failed before its first suspension).
  Task<void> watcher = refresh->_watch(std::move(work));
  if (!refresh->isDone()) refresh->watcher_ = std::move(watcher);
  return refresh;
}

TokenRefresh::~TokenRefresh() {
  if (boundSource_ != 0) g_source_remove(boundSource_);
  if (resumeSource_ != 0) g_source_remove(resumeSource_);
}

Task<void> TokenRefresh::_watch(Task<void> work) {
  Outcome outcome = Outcome::kRefreshed;
  try {
    co_await std::move(work);
  } catch (...) {
    outcome = Outcome::kRefused;
  }
  _end(outcome);
}

void TokenRefresh::abandon() {
  onEnd_ = nullptr;
  _end(Outcome::kAbandoned);
}

void TokenRefresh::_end(Outcome outcome) {
  if (outcome_) return;
  auto self = shared_from_this();  // onEnd may drop the owner's reference
  outcome_ = outcome;
  if (boundSource_ != 0) {
    g_source_remove(boundSource_);
    boundSource_ = 0;
  }
  // An unfinished watcher is suspended here (its work never ends on its own): dropping it
  // cancels what the work awaits.  A finished or running one frees itself.
  watcher_ = Task<void>();
  if (auto onEnd = std::exchange(onEnd_, nullptr)) onEnd(outcome);
  if (!waiters_.empty())
    resumeSource_ = addSource(self, 0, [](TokenRefresh& r) {
      r.resumeSource_ = 0;
      r._resumeWaiters();
    });
}

void TokenRefresh::_resumeWaiters() {
  auto self = shared_from_this();
  // One at a time: a resumed waiter may drop others, which then leave the queue themselves.
  while (!waiters_.empty()) {
    Awaiter* next = waiters_.front();
    waiters_.pop_front();
    next->queued_ = false;
    next->handle_.resume();
  }
}

TokenRefresh::Awaiter::~Awaiter() {
  if (queued_ && refresh_) refresh_->waiters_.remove(this);
}

void TokenRefresh::Awaiter::await_suspend(std::coroutine_handle<> h) {
  handle_ = h;
  queued_ = true;
  refresh_->waiters_.push_back(this);
}

}  // namespace velmora
