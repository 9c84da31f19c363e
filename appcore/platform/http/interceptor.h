// The interceptor chain of an HttpClient.  Each interceptor sees a request on its way out,
// the response or the failure on its way back, and completes the handler it was given
// exactly once: next (pass the item on), resolve (finish with a response) or reject (fail).
// A handler may be kept and completed later, after the interceptor's task has ended; one
// that is dropped without being completed fails the request instead of leaving it hanging.
#pragma once

#include <glib.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include "appcore/platform/async/task.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/platform/http/http_types.h"

namespace velmora {

// Completing a handler a second time is a programming error.
class HandlerAlreadyCompleted : public std::logic_error {
 public:
  HandlerAlreadyCompleted() : std::logic_error("interceptor handler completed twice") {}
};

namespace detail {

// Where a handler's outcome lands: Next carries the (possibly changed) item on.
template <typename Item>
struct Outcome {
  struct Next {
    Item item;
  };
  struct Resolve {
    HttpResponse response;
  };
  struct Reject {
    HttpFailure failure;
  };
  std::variant<Next, Resolve, Reject> value;
};

template <typename Item>
struct HandlerSlot {
  std::optional<Outcome<Item>> outcome;
  std::coroutine_handle<> waiter;
  guint resumeSource = 0;
  ~HandlerSlot() {
    if (resumeSource != 0) g_source_remove(resumeSource);
  }
};

// Shared by every copy of one handler; the last copy to go settles an unsettled slot.
template <typename Item>
struct HandlerCore {
  std::shared_ptr<HandlerSlot<Item>> slot;
  HttpRequest request;  // for the failure of a dropped handler
  ~HandlerCore();
  void settle(Outcome<Item> outcome);
};

}  // namespace detail

template <typename Item>
class InterceptorHandler {
 public:
  void next(Item item) { core_->settle({typename Outcome::Next{std::move(item)}}); }
  void resolve(HttpResponse response) {
    core_->settle({typename Outcome::Resolve{std::move(response)}});
  }
  void reject(HttpFailure failure) {
    core_->settle({typename Outcome::Reject{std::move(failure)}});
  }
  bool isCompleted() const { return core_->slot->outcome.has_value(); }

  // Used by the chain: a fresh handler and the slot it fills.
  static InterceptorHandler create(const HttpRequest& request,
                                   std::shared_ptr<detail::HandlerSlot<Item>>& slot) {
    slot = std::make_shared<detail::HandlerSlot<Item>>();
    auto core = std::make_shared<detail::HandlerCore<Item>>();
    core->slot = slot;
    core->request = request;
    return InterceptorHandler(std::move(core));
  }

 private:
  using Outcome = detail::Outcome<Item>;
  explicit InterceptorHandler(std::shared_ptr<detail::HandlerCore<Item>> core)
      : core_(std::move(core)) {}
  std::shared_ptr<detail::HandlerCore<Item>> core_;
};

using RequestInterceptorHandler = InterceptorHandler<HttpRequest>;
using ResponseInterceptorHandler = InterceptorHandler<HttpResponse>;
using ErrorInterceptorHandler = InterceptorHandler<HttpFailure>;

// The default of each side passes the item on unchanged.
class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) {
    handler.next(std::move(request));
    co_return;
  }
  virtual Task<void> onResponse(HttpResponse response, ResponseInterceptorHandler handler) {
    handler.next(std::move(response));
    co_return;
  }
  virtual Task<void> onError(HttpFailure failure, ErrorInterceptorHandler handler) {
    handler.next(std::move(failure));
    co_return;
  }
};

namespace detail {

template <typename Item>
void HandlerCore<Item>::settle(Outcome<Item> outcome) {
  if (slot->outcome) throw HandlerAlreadyCompleted();
  slot->outcome.emplace(std::move(outcome));
  if (slot->waiter && slot->resumeSource == 0) {
    // Resume the chain from the loop, never from inside the code that completed the handler.
    auto* hold = new std::weak_ptr<HandlerSlot<Item>>(slot);
    slot->resumeSource = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto s = static_cast<std::weak_ptr<HandlerSlot<Item>>*>(data)->lock();
          if (s) {
            s->resumeSource = 0;
            if (auto h = std::exchange(s->waiter, {})) h.resume();
          }
          return G_SOURCE_REMOVE;
        },
        hold, [](gpointer data) { delete static_cast<std::weak_ptr<HandlerSlot<Item>>*>(data); });
  }
}

template <typename Item>
HandlerCore<Item>::~HandlerCore() {
  if (slot->outcome) return;
  settle({typename Outcome<Item>::Reject{
      HttpFailure(HttpFailureKind::kUnknown, request, std::nullopt,
                  "An interceptor dropped its handler without completing it")}});
}

// Awaits the slot's outcome (ready at once when the handler was completed already).
template <typename Item>
struct SlotAwaiter {
  std::shared_ptr<HandlerSlot<Item>> slot;
  ~SlotAwaiter() {
    if (slot) slot->waiter = {};
  }
  bool await_ready() const noexcept { return slot->outcome.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
  Outcome<Item> await_resume() { return std::move(*slot->outcome); }
};

}  // namespace detail

}  // namespace velmora
