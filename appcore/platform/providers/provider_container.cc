// Element life cycle of the provider container: build, invalidate, dispose, change
// propagation and auto-dispose.
#include "appcore/platform/providers/provider_container.h"

#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include "appcore/platform/providers/providers.h"

namespace velmora {
namespace detail {

void ElementBase::ensureBuilt() {
  if (built_) return;
  if (building_) {
    throw std::logic_error("provider " + provider_.name() + " depends on itself");
  }
  building_ = true;
  built_ = true;
  // Each build and each dispose bumps generation_, so an async task from an older build can see
  // that its result is stale.
  ++generation_;
  // Watches made through this Ref record edges from this element.
  Ref ref(container_, *this);
  try {
    buildValue(ref);
  } catch (...) {
    building_ = false;
    throw;
  }
  building_ = false;
}

void ElementBase::disposeValue() {
  if (!built_) return;
  built_ = false;
  ++generation_;
  // Hooks first, in the order registered: they cancel what the old value started.
  auto hooks = std::move(disposeHooks_);
  disposeHooks_.clear();
  for (auto& hook : hooks) hook();
  for (ElementBase* dep : dependencies_) {
    dep->dependents_.erase(this);
    // Losing this dependent may leave the watched element unused, so its own auto-dispose can
    // start.
    dep->maybeScheduleAutoDispose();
  }
  dependencies_.clear();
  clearValue();
}

void ElementBase::invalidate() {
  if (!built_) return;
  disposeValue();
  // Dependents are taken out before the recursion. Each dependent's disposeValue would otherwise
  // erase itself from this set while it is being iterated.
  auto dependents = std::move(dependents_);
  dependents_.clear();
  for (ElementBase* d : dependents) d->invalidate();
  // built_ is checked again because a listened dependent may have rebuilt this value through
  // watch() during the loop above. Without the check it would be built twice.
  if (!listeners_.empty() && !built_) {
    ensureBuilt();
    notifyListeners();
  }
}

void ElementBase::changed() {
  // Unlike invalidate(), this keeps its own value: only watchers rebuild, and then this element's
  // listeners are told.
  auto dependents = std::move(dependents_);
  dependents_.clear();
  for (ElementBase* d : dependents) d->invalidate();
  notifyListeners();
}

void ElementBase::notifyListeners() {
  // Copy: a listener may add or remove listeners.
  auto listeners = listeners_;
  for (auto& [id, onChange] : listeners) {
    if (listeners_.count(id)) onChange();
  }
}

int ElementBase::addListener(std::function<void()> onChange) {
  int id = nextListener_++;
  listeners_.emplace(id, std::move(onChange));
  // A new listener cancels a pending auto-dispose.
  if (autoDisposeSource_ != 0) {
    g_source_remove(autoDisposeSource_);
    autoDisposeSource_ = 0;
  }
  return id;
}

void ElementBase::removeListener(int id) {
  listeners_.erase(id);
  maybeScheduleAutoDispose();
}

void ElementBase::addDependency(ElementBase& watched) {
  if (&watched == this) throw std::logic_error("provider " + provider_.name() + " watches itself");
  dependencies_.insert(&watched);
  watched.dependents_.insert(this);
  // Being watched also cancels the watched element's pending auto-dispose.
  if (watched.autoDisposeSource_ != 0) {
    g_source_remove(watched.autoDisposeSource_);
    watched.autoDisposeSource_ = 0;
  }
}

// An unused auto-dispose value is dropped in a later loop iteration, so a read followed by
// a listen in the same turn keeps it.
void ElementBase::maybeScheduleAutoDispose() {
  if (!provider_.autoDispose() || !built_ || !listeners_.empty() || !dependents_.empty()) return;
  if (autoDisposeSource_ != 0) return;
  autoDisposeSource_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ElementBase*>(data);
        self->autoDisposeSource_ = 0;
        // The check is repeated because a listener or watcher may have arrived between scheduling
        // and this run.
        if (self->listeners_.empty() && self->dependents_.empty()) self->disposeValue();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

}  // namespace detail

void Ref::invalidate(const ProviderBase& provider) {
  container_.invalidate(provider);
}

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides) {
  for (auto& o : overrides) {
    if (o.original == nullptr || o.replacement == nullptr) {
      throw std::invalid_argument("a provider override needs the provider and its replacement");
    }
    // For a provider given twice, the later override wins.
    overrides_[o.original] = std::move(o.replacement);
  }
}

detail::ElementBase& ProviderContainer::element(const ProviderBase& provider) {
  auto it = elements_.find(&provider);
  if (it != elements_.end()) return *it->second;
  auto replaced = overrides_.find(&provider);
  const ProviderBase& builder = replaced != overrides_.end() ? *replaced->second : provider;
  auto el = builder.createElement(*this);
  auto* raw = el.get();
  // The element is keyed by the original provider even when a replacement built it, so lookups
  // with the original find it.
  elements_.emplace(&provider, std::move(el));
  creationOrder_.push_back(raw);
  return *raw;
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
  auto it = elements_.find(&provider);
  if (it != elements_.end()) it->second->invalidate();
}

bool ProviderContainer::exists(const ProviderBase& provider) const {
  auto it = elements_.find(&provider);
  // An element can exist without a value, after it was disposed.
  return it != elements_.end() && it->second->built();
}

ProviderContainer::~ProviderContainer() {
  // Resetting alive_ turns every outstanding listen() subscription's cancel into a no-op.
  alive_.reset();
  for (auto* el : creationOrder_) {
    if (el->autoDisposeSource_ != 0) g_source_remove(el->autoDisposeSource_);
    el->autoDisposeSource_ = 0;
    el->listeners_.clear();
  }
  // A value is disposed before the values it was built from: repeatedly drop the values
  // that nothing watches any more.
  bool progress = true;
  // Each pass disposes the values that nothing watches, and the loop stops after a pass that
  // disposes nothing. For example, with B watching A: B is disposed first, which removes the edge,
  // and A follows in the same pass or the next one.
  while (progress) {
    progress = false;
    for (auto* el : creationOrder_) {
      if (el->built() && el->dependents_.empty()) {
        el->disposeValue();
        progress = true;
      }
    }
  }
}

}  // namespace velmora
