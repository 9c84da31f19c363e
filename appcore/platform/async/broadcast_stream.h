// BroadcastStream<T>: events fanned out to every listener.  Each event is delivered in a
// later main-loop iteration, to the listeners that were subscribed when it was added, so a
// late subscriber never sees an earlier event.
#pragma once

#include <glib.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// Cancels a subscription when it goes away (or when cancel() is called).
class Subscription {
 public:
  // Holds nothing, so cancel() and the destructor do nothing and active() is false.
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  // Cancels what this held before taking over the other's; the moved-from one is left inactive.
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }
  void cancel() {
    // cancel_ is cleared before it is called, so the cancel function runs at most once, even if it
    // leads back here.
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

template <typename T>
class BroadcastStream;

template <typename T>
class BroadcastController {
 public:
  // The state is shared with every stream copy and with a pending idle callback, so it can outlive
  // the controller.
  BroadcastController() : state_(std::make_shared<State>()) {}
  BroadcastController(const BroadcastController&) = delete;
  BroadcastController& operator=(const BroadcastController&) = delete;
  // Removes the scheduled drain and forgets queued events, so nothing added but undelivered
  // reaches listeners afterwards.
  ~BroadcastController() { state_->dropPending(); }

  void add(T value) { state_->enqueue(Event{std::move(value), nullptr, false}); }
  void addError(std::exception_ptr e) { state_->enqueue(Event{std::nullopt, e, false}); }
  // The done event is queued before closed is set, because enqueue drops everything once closed; a
  // second close does nothing.
  void close() {
    if (state_->closed) return;
    state_->enqueue(Event{std::nullopt, nullptr, true});
    state_->closed = true;
  }
  bool isClosed() const { return state_->closed; }
  bool hasListeners() const { return !state_->listeners.empty(); }

  BroadcastStream<T> stream() const { return BroadcastStream<T>(state_); }

 private:
  friend class BroadcastStream<T>;
  struct Listener {
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
  };
  struct Event {
    std::optional<T> value;
    std::exception_ptr error;
    bool done;
    // Ids of the listeners subscribed at enqueue time; drain delivers only to those still
    // subscribed.
    std::vector<int> recipients = {};
  };
  struct State : std::enable_shared_from_this<State> {
    std::map<int, Listener> listeners;
    std::deque<Event> queue;
    int nextId = 1;
    guint source = 0;
    bool closed = false;

    void enqueue(Event e) {
      // After close, add and addError are ignored.
      if (closed) return;
      for (auto& [id, l] : listeners) e.recipients.push_back(id);
      queue.push_back(std::move(e));
      // At most one idle source at a time; events added before it runs join the same batch.
      if (source == 0) {
        // This heap pointer keeps State alive until GLib destroys the source, whose destroy
        // function deletes it.
        auto* hold = new std::shared_ptr<State>(this->shared_from_this());
        source = g_idle_add_full(G_PRIORITY_DEFAULT, &State::drain, hold, [](gpointer d) {
          delete static_cast<std::shared_ptr<State>*>(d);
        });
      }
    }
    static gboolean drain(gpointer data) {
      auto self = *static_cast<std::shared_ptr<State>*>(data);
      // Cleared before the callbacks run, so an event a callback adds schedules a fresh drain
      // instead of joining this batch.
      self->source = 0;
      std::deque<Event> batch;
      batch.swap(self->queue);
      for (Event& e : batch) {
        for (int id : e.recipients) {
          auto it = self->listeners.find(id);
          if (it == self->listeners.end()) continue;
          Listener l = it->second;  // a callback may cancel itself
          if (e.done) {
            // The listener is removed before onDone runs; a listener without the matching callback
            // skips that event.
            self->listeners.erase(id);
            if (l.onDone) l.onDone();
          } else if (e.error) {
            if (l.onError) l.onError(e.error);
          } else if (l.onData) {
            l.onData(*e.value);
          }
        }
      }
      return G_SOURCE_REMOVE;
    }
    void dropPending() {
      if (source != 0) g_source_remove(source);
      source = 0;
      queue.clear();
    }
  };
  std::shared_ptr<State> state_;
};

template <typename T>
class BroadcastStream {
 public:
  using Controller = BroadcastController<T>;

  Subscription listen(std::function<void(const T&)> onData,
                      std::function<void(std::exception_ptr)> onError = nullptr,
                      std::function<void()> onDone = nullptr) const {
    auto state = state_;
    // Ids grow from 1 and are not reused, so an earlier event's recipient list never names a later
    // subscriber.
    int id = state->nextId++;
    state->listeners.emplace(id, typename Controller::Listener{
                                     std::move(onData), std::move(onError), std::move(onDone)});
    // Weak, so cancelling after the state is gone does nothing and a Subscription does not keep
    // the stream alive.
    std::weak_ptr<typename Controller::State> weak = state;
    return Subscription([weak, id] {
      if (auto s = weak.lock()) s->listeners.erase(id);
    });
  }

 private:
  friend class BroadcastController<T>;
  explicit BroadcastStream(std::shared_ptr<typename Controller::State> s) : state_(std::move(s)) {}
  std::shared_ptr<typename Controller::State> state_;
};

}  // namespace velmora
