// The six provider kinds: plain, state, future, stream, async notifier and its auto-dispose
// form.  Providers are global constants; their values live in a ProviderContainer.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "appcore/platform/async/async_value.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/async/task.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

namespace detail {

// Gives a provider kind its element type: Self::Element(container, self).
template <typename Self>
class ProviderKind : public ProviderBase {
 public:
  using ProviderBase::ProviderBase;
  std::unique_ptr<ElementBase> createElement(ProviderContainer& c) const override {
    return std::make_unique<typename Self::Element>(c, static_cast<const Self&>(*this));
  }
};

}  // namespace detail

// ---- plain -------------------------------------------------------------------------------

// One object built by a function of the container.  A build that throws is rethrown to
// every reader until the provider is invalidated.
template <typename T>
class Provider : public detail::ProviderKind<Provider<T>> {
 public:
  using Build = std::function<T(Ref&)>;
  Provider(std::string name, Build build)
      : detail::ProviderKind<Provider>(std::move(name), false), build_(std::move(build)) {}

  class Element : public detail::ElementBase {
   public:
    Element(ProviderContainer& c, const Provider& p) : ElementBase(c, p), owner_(p) {}
    std::optional<T> value;
    std::exception_ptr error;

   protected:
    void buildValue(Ref& ref) override {
      try {
        value.emplace(owner_.build_(ref));
      } catch (...) {
        error = std::current_exception();
      }
    }
    void clearValue() override {
      value.reset();
      error = nullptr;
    }

   private:
    const Provider& owner_;
  };

  static T valueOf(detail::ElementBase& base) {
    auto& el = static_cast<Element&>(base);
    if (el.error) std::rethrow_exception(el.error);
    return *el.value;
  }

  ProviderOverride overrideWith(Build build) const {
    return {this, std::make_shared<Provider>(this->name(), std::move(build))};
  }
  ProviderOverride overrideWithValue(T value) const {
    return overrideWith([value = std::move(value)](Ref&) { return value; });
  }

 private:
  Build build_;
};

// ---- state -------------------------------------------------------------------------------

// One replaceable value with an initial value.
template <typename T>
class StateProvider : public detail::ProviderKind<StateProvider<T>> {
 public:
  using Build = std::function<T(Ref&)>;
  StateProvider(std::string name, Build initial)
      : detail::ProviderKind<StateProvider>(std::move(name), false), initial_(std::move(initial)) {}

  class Element : public detail::ElementBase {
   public:
    Element(ProviderContainer& c, const StateProvider& p) : ElementBase(c, p), owner_(p) {}
    std::optional<T> value;

   protected:
    void buildValue(Ref& ref) override { value.emplace(owner_.initial_(ref)); }
    void clearValue() override { value.reset(); }

   private:
    const StateProvider& owner_;
  };

  static T valueOf(detail::ElementBase& base) { return *static_cast<Element&>(base).value; }

  ProviderOverride overrideWith(Build initial) const {
    return {this, std::make_shared<StateProvider>(this->name(), std::move(initial))};
  }

  // Replaces the value; watchers rebuild and listeners hear it.
  void set(ProviderContainer& container, T value) const {
    auto& el = static_cast<Element&>(container.element(*this));
    el.ensureBuilt();
    el.value = std::move(value);
    el.changed();
  }

 private:
  Build initial_;
};

namespace detail {

// Shared by the async kinds: holds an AsyncValue<T>, runs a build task and publishes its
// outcome unless the value was rebuilt meanwhile.  The previous data stays visible while
// a rebuild loads.
template <typename T>
class AsyncElement : public ElementBase {
 public:
  using ElementBase::ElementBase;
  AsyncValue<T> state = AsyncValue<T>::loading();

  void setState(AsyncValue<T> next) {
    state = std::move(next);
    changed();
  }

 protected:
  void startTask(Task<T> task) {
    int gen = generation();
    runner_ = run(std::move(task), gen);
  }
  void clearValue() override {
    runner_ = Task<void>();
    state = AsyncValue<T>::loading().withPrevious(state);
  }

 private:
  Task<void> run(Task<T> task, int gen) {
    AsyncValue<T> outcome;
    try {
      T value = co_await std::move(task);
      outcome = AsyncValue<T>::data(std::move(value));
    } catch (...) {
      outcome = AsyncValue<T>::error(std::current_exception());
    }
    if (gen == generation() && built()) setState(std::move(outcome).withPrevious(state));
  }

  Task<void> runner_;
};

// The async kinds' value is their element's AsyncValue.
template <typename T, typename Self>
class AsyncProviderKind : public ProviderKind<Self> {
 public:
  using ProviderKind<Self>::ProviderKind;
  static AsyncValue<T> valueOf(ElementBase& base) {
    return static_cast<AsyncElement<T>&>(base).state;
  }
};

}  // namespace detail

// ---- future ------------------------------------------------------------------------------

// The async state of one asynchronous computation.
template <typename T>
class FutureProvider : public detail::AsyncProviderKind<T, FutureProvider<T>> {
 public:
  using Build = std::function<Task<T>(Ref&)>;
  FutureProvider(std::string name, Build build)
      : detail::AsyncProviderKind<T, FutureProvider>(std::move(name), false),
        build_(std::move(build)) {}

  class Element : public detail::AsyncElement<T> {
   public:
    Element(ProviderContainer& c, const FutureProvider& p)
        : detail::AsyncElement<T>(c, p), owner_(p) {}

   protected:
    void buildValue(Ref& ref) override {
      this->state = AsyncValue<T>::loading().withPrevious(this->state);
      this->startTask(owner_.build_(ref));
    }

   private:
    const FutureProvider& owner_;
  };

  ProviderOverride overrideWith(Build build) const {
    return {this, std::make_shared<FutureProvider>(this->name(), std::move(build))};
  }

 private:
  Build build_;
};

// ---- stream ------------------------------------------------------------------------------

// Loading until the stream's first event, then data with the latest event (or the error).
template <typename T>
class StreamProvider : public detail::AsyncProviderKind<T, StreamProvider<T>> {
 public:
  using Build = std::function<BroadcastStream<T>(Ref&)>;
  StreamProvider(std::string name, Build build)
      : detail::AsyncProviderKind<T, StreamProvider>(std::move(name), false),
        build_(std::move(build)) {}

  class Element : public detail::AsyncElement<T> {
   public:
    Element(ProviderContainer& c, const StreamProvider& p)
        : detail::AsyncElement<T>(c, p), owner_(p) {}

   protected:
    void buildValue(Ref& ref) override {
      this->state = AsyncValue<T>::loading().withPrevious(this->state);
      BroadcastStream<T> stream = owner_.build_(ref);
      subscription_ =
          stream.listen([this](const T& v) { this->setState(AsyncValue<T>::data(v)); },
                        [this](std::exception_ptr e) {
                          this->setState(AsyncValue<T>::error(e).withPrevious(this->state));
                        });
    }
    void clearValue() override {
      subscription_.cancel();
      detail::AsyncElement<T>::clearValue();
    }

   private:
    const StreamProvider& owner_;
    Subscription subscription_;
  };

  ProviderOverride overrideWith(Build build) const {
    return {this, std::make_shared<StreamProvider>(this->name(), std::move(build))};
  }

 private:
  Build build_;
};

// ---- async notifier ----------------------------------------------------------------------

// Base of view models and notifiers: build() computes the first state; the notifier may
// replace its state at any time.
template <typename T>
class AsyncNotifier {
 public:
  using StateType = T;
  virtual ~AsyncNotifier() = default;
  virtual Task<T> build() = 0;

  // Once the provider dropped this notifier (invalidated, disposed), its state no longer
  // reaches anyone: late results of its actions are ignored.
  const AsyncValue<T>& state() const { return element_ ? element_->state : orphanState_; }
  void setState(AsyncValue<T> next) {
    if (element_) element_->setState(std::move(next));
  }
  bool mounted() const { return element_ != nullptr; }
  Ref& ref() { return *ref_; }

  // Runs an action and turns its outcome into the data or the error state.
  static Task<AsyncValue<T>> guard(std::function<Task<T>()> action) {
    try {
      T value = co_await action();
      co_return AsyncValue<T>::data(std::move(value));
    } catch (...) {
      co_return AsyncValue<T>::error(std::current_exception());
    }
  }

 private:
  template <typename N>
  friend class AsyncNotifierProvider;
  detail::AsyncElement<T>* element_ = nullptr;
  std::unique_ptr<Ref> ref_;
  AsyncValue<T> orphanState_;
};

template <typename N>
class AsyncNotifierProvider
    : public detail::AsyncProviderKind<typename N::StateType, AsyncNotifierProvider<N>> {
 public:
  using T = typename N::StateType;
  using Factory = std::function<std::shared_ptr<N>()>;
  explicit AsyncNotifierProvider(
      std::string name, Factory factory = [] { return std::make_shared<N>(); },
      bool autoDispose = false)
      : detail::AsyncProviderKind<T, AsyncNotifierProvider>(std::move(name), autoDispose),
        factory_(std::move(factory)) {}

  class Element : public detail::AsyncElement<T> {
   public:
    Element(ProviderContainer& c, const AsyncNotifierProvider& p)
        : detail::AsyncElement<T>(c, p), owner_(p) {}
    std::shared_ptr<N> notifier;

   protected:
    void buildValue(Ref& ref) override {
      this->state = AsyncValue<T>::loading().withPrevious(this->state);
      notifier = owner_.factory_();
      notifier->element_ = this;
      notifier->ref_ = std::make_unique<Ref>(ref);
      this->startTask(notifier->build());
    }
    void clearValue() override {
      detail::AsyncElement<T>::clearValue();
      if (notifier) {
        notifier->orphanState_ = this->state;
        notifier->element_ = nullptr;
      }
      notifier.reset();
    }

   private:
    const AsyncNotifierProvider& owner_;
  };

  static std::shared_ptr<N> notifierOf(detail::ElementBase& base) {
    return static_cast<Element&>(base).notifier;
  }

  // The stand-in keeps this provider's auto-dispose behaviour.
  ProviderOverride overrideWith(Factory factory) const {
    return {this, std::make_shared<AsyncNotifierProvider>(this->name(), std::move(factory),
                                                          this->autoDispose())};
  }

 private:
  Factory factory_;
};

// Discarded as soon as nothing listens; the next use starts from a fresh build.
template <typename N>
class AutoDisposeAsyncNotifierProvider : public AsyncNotifierProvider<N> {
 public:
  explicit AutoDisposeAsyncNotifierProvider(
      std::string name,
      typename AsyncNotifierProvider<N>::Factory factory = [] { return std::make_shared<N>(); })
      : AsyncNotifierProvider<N>(std::move(name), std::move(factory), true) {}
};

}  // namespace velmora
