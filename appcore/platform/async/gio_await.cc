// GIO async-pair awaiting, timeouts and GError conversion.
#include "appcore/platform/async/gio_await.h"

namespace velmora {

// A null error still gives an exception, with the message "unknown error" and domain and code 0,
// so matches() is false for every real GError.
GErrorException::GErrorException(const GError* error)
    : std::runtime_error(error ? error->message : "unknown error"),
      domain_(error ? error->domain : 0),
      code_(error ? error->code : 0) {}

void throwIfError(GError* error) {
  if (error == nullptr) return;
  // The exception copies the message, domain and code first, so nothing refers to the GError once
  // it is freed.
  GErrorException e(error);
  g_error_free(error);
  throw e;
}

struct GioAwaiter::State {
  std::coroutine_handle<> handle;
  GAsyncResult* result = nullptr;
  // Each awaiter owns one cancellable and hands it to the starter; the destructor cancels it when
  // the awaiting frame goes away first.
  GCancellable* cancellable = g_cancellable_new();
  bool completed = false;
  bool abandoned = false;
  ~State() {
    if (result) g_object_unref(result);
    g_object_unref(cancellable);
  }
};

GioAwaiter::GioAwaiter(Starter start)
    : start_(std::move(start)), state_(std::make_shared<State>()) {}

GioAwaiter::~GioAwaiter() {
  if (!state_) return;
  // A set handle means await_suspend ran; completed means the callback already came, so an
  // operation that never started or has finished is not cancelled.
  if (!state_->completed && state_->handle) {
    // Nobody awaits the answer any more: stop the operation.
    state_->abandoned = true;
    g_cancellable_cancel(state_->cancellable);
  }
}

void GioAwaiter::await_suspend(std::coroutine_handle<> h) {
  state_->handle = h;
  // A heap copy of the shared state goes to GIO as user data and the callback takes it back and
  // frees it, so the State outlives this awaiter until a late callback.
  auto* hold = new std::shared_ptr<State>(state_);
  start_(
      state_->cancellable,
      [](GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> keep(static_cast<std::shared_ptr<State>*>(data));
        State& s = **keep;
        s.completed = true;
        s.result = G_ASYNC_RESULT(g_object_ref(res));
        // When abandoned the frame is gone, so the callback only releases what it holds.
        if (!s.abandoned) s.handle.resume();
      },
      hold);
}

AsyncResultPtr GioAwaiter::await_resume() {
  // Ownership moves to the caller; clearing the field keeps ~State from unreffing the result a
  // second time.
  GAsyncResult* r = std::exchange(state_->result, nullptr);
  return AsyncResultPtr(r, g_object_unref);
}

SleepAwaiter::~SleepAwaiter() {
  if (source_ != 0) g_source_remove(source_);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  handle_ = h;
  auto fire = [](gpointer data) -> gboolean {
    auto* self = static_cast<SleepAwaiter*>(data);
    // Cleared before resuming: the resumed frame may destroy this awaiter, and its destructor must
    // not remove a source that G_SOURCE_REMOVE already drops.
    self->source_ = 0;
    self->handle_.resume();
    return G_SOURCE_REMOVE;
  };
  // A zero delay uses an idle source at the given priority instead of a timeout.
  if (delay_.count() == 0) {
    source_ = g_idle_add_full(priority_, fire, this, nullptr);
  } else {
    source_ =
        g_timeout_add_full(priority_, static_cast<guint>(delay_.count()), fire, this, nullptr);
  }
}

}  // namespace velmora
