// The provider container: named, global providers whose values are built lazily by one
// container per run.  A value that watches another is rebuilt when the watched one changes
// or is invalidated (its old value disposed first); listeners hear every new value;
// auto-dispose values go away once nothing listens to them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appcore/platform/async/broadcast_stream.h"

namespace velmora {

class ProviderContainer;
class ProviderBase;
class Ref;

namespace detail {

class ElementBase {
 public:
  ElementBase(ProviderContainer& container, const ProviderBase& provider)
      : container_(container), provider_(provider) {}
  virtual ~ElementBase() = default;
  ElementBase(const ElementBase&) = delete;
  ElementBase& operator=(const ElementBase&) = delete;

  const ProviderBase& provider() const { return provider_; }
  ProviderContainer& container() const { return container_; }
  bool built() const { return built_; }

  // Builds the value if it is not built (creating, caching, watching).
  void ensureBuilt();
  // Discards the value: dispose hooks, dependency edges; dependents are invalidated in turn,
  // and a listened value is built again at once.
  void invalidate();
  // Drops the value without rebuilding (container end, auto-dispose).
  void disposeValue();
  // The value changed in place (async completion, state set): dependents rebuild, listeners hear.
  void changed();

  int addListener(std::function<void()> onChange);
  void removeListener(int id);
  void addDependency(ElementBase& watched);
  void addDisposeHook(std::function<void()> hook) { disposeHooks_.push_back(std::move(hook)); }
  int generation() const { return generation_; }

 protected:
  // Kind-specific work: compute (or start computing) the value, and forget it.
  virtual void buildValue(Ref& ref) = 0;
  virtual void clearValue() = 0;

 private:
  friend class velmora::ProviderContainer;
  void notifyListeners();
  void maybeScheduleAutoDispose();

  ProviderContainer& container_;
  const ProviderBase& provider_;
  bool built_ = false;
  bool building_ = false;
  int generation_ = 0;
  std::set<ElementBase*> dependencies_;
  std::set<ElementBase*> dependents_;
  std::vector<std::function<void()>> disposeHooks_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 1;
  unsigned autoDisposeSource_ = 0;
};

}  // namespace detail

class ProviderBase {
 public:
  ProviderBase(std::string name, bool autoDispose)
      : name_(std::move(name)), autoDispose_(autoDispose) {}
  virtual ~ProviderBase() = default;
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;

  const std::string& name() const { return name_; }
  bool autoDispose() const { return autoDispose_; }
  virtual std::unique_ptr<detail::ElementBase> createElement(ProviderContainer& c) const = 0;

 private:
  std::string name_;
  bool autoDispose_;
};

// Handed to a provider's build: reads and watches other providers and registers dispose hooks.
class Ref {
 public:
  Ref(ProviderContainer& container, detail::ElementBase& self)
      : container_(container), self_(self) {}

  // The value of another provider; this one is rebuilt when that one changes.
  template <typename P>
  auto watch(const P& provider) -> decltype(P::valueOf(std::declval<detail::ElementBase&>()));
  // The value without subscribing.
  template <typename P>
  auto read(const P& provider) -> decltype(P::valueOf(std::declval<detail::ElementBase&>()));
  // The notifier object of an async notifier provider.
  template <typename P>
  auto notifier(const P& provider) -> decltype(P::notifierOf(std::declval<detail::ElementBase&>()));
  // Hears each new value of another provider while this value lives.
  template <typename P, typename F>
  void listen(const P& provider, F onValue);

  void onDispose(std::function<void()> hook) { self_.addDisposeHook(std::move(hook)); }
  void invalidate(const ProviderBase& provider);
  void invalidateSelf() { self_.invalidate(); }
  ProviderContainer& container() const { return container_; }

 private:
  ProviderContainer& container_;
  detail::ElementBase& self_;
};

// A provider replaced in one container by a stand-in of the same kind (tests give a service
// its test double this way).  Built by the kinds' overrideWith().
struct ProviderOverride {
  const ProviderBase* original;
  std::shared_ptr<const ProviderBase> replacement;
};

class ProviderContainer {
 public:
  ProviderContainer() = default;
  // Each overridden provider's value is built by its replacement; everything else as usual.
  explicit ProviderContainer(std::vector<ProviderOverride> overrides);
  ~ProviderContainer();
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  template <typename P>
  auto read(const P& provider) -> decltype(P::valueOf(std::declval<detail::ElementBase&>())) {
    auto& el = element(provider);
    el.ensureBuilt();
    auto value = P::valueOf(el);
    el.maybeScheduleAutoDispose();
    return value;
  }

  template <typename P>
  auto notifier(const P& provider)
      -> decltype(P::notifierOf(std::declval<detail::ElementBase&>())) {
    auto& el = element(provider);
    el.ensureBuilt();
    return P::notifierOf(el);
  }

  // Calls onValue with each new value (not the current one); keeps the value alive while the
  // subscription lives.
  template <typename P, typename F>
  Subscription listen(const P& provider, F onValue) {
    auto& el = element(provider);
    el.ensureBuilt();
    int id = el.addListener([&el, onValue = std::move(onValue)] { onValue(P::valueOf(el)); });
    std::weak_ptr<bool> alive = alive_;
    return Subscription([alive, &el, id] {
      if (!alive.expired()) el.removeListener(id);
    });
  }

  void invalidate(const ProviderBase& provider);
  // True when the provider's value currently exists (for tests and diagnostics).
  bool exists(const ProviderBase& provider) const;

  detail::ElementBase& element(const ProviderBase& provider);

 private:
  std::map<const ProviderBase*, std::unique_ptr<detail::ElementBase>> elements_;
  std::map<const ProviderBase*, std::shared_ptr<const ProviderBase>> overrides_;
  std::vector<detail::ElementBase*> creationOrder_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <typename P>
auto Ref::watch(const P& provider) -> decltype(P::valueOf(std::declval<detail::ElementBase&>())) {
  auto& el = container_.element(provider);
  el.ensureBuilt();
  self_.addDependency(el);
  return P::valueOf(el);
}

template <typename P>
auto Ref::read(const P& provider) -> decltype(P::valueOf(std::declval<detail::ElementBase&>())) {
  return container_.read(provider);
}

template <typename P>
auto Ref::notifier(const P& provider)
    -> decltype(P::notifierOf(std::declval<detail::ElementBase&>())) {
  return container_.notifier(provider);
}

template <typename P, typename F>
void Ref::listen(const P& provider, F onValue) {
  auto sub = std::make_shared<Subscription>(container_.listen(provider, std::move(onValue)));
  onDispose([sub] { sub->cancel(); });
}

}  // namespace velmora
