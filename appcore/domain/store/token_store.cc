// The token store's order of changes: replacements first tell whoever derives a token from the
// old one, conditional changes check the generation under the same lock that orders them all.
#include "appcore/domain/store/token_store.h"

#include <utility>
#include <vector>

namespace velmora {

namespace {

// Counts a replacement as under way for as long as its coroutine lives, also when it fails or
// its caller drops it.
class Replacing {
 public:
  explicit Replacing(int& count) : count_(count) { ++count_; }
  ~Replacing() { --count_; }
  Replacing(const Replacing&) = delete;
  Replacing& operator=(const Replacing&) = delete;

 private:
  int& count_;
};

}  // namespace

TokenStore::TokenStore() : listeners_(std::make_shared<Listeners>()) {}

TokenStore::~TokenStore() = default;

Task<std::optional<UserToken>> TokenStore::get() {
  std::optional<UserToken> token = co_await _read();
  co_return token;
}

Task<void> TokenStore::save(UserToken token) {
  return _replace(std::move(token));
}

Task<void> TokenStore::clear() {
  return _replace(std::nullopt);
}

Task<void> TokenStore::_replace(std::optional<UserToken> token) {
  Replacing replacing(replacing_);
  ++generation_;
  // A copy: a listener may subscribe or cancel while being told.
  std::vector<std::function<void()>> told;
  for (const auto& [id, listener] : listeners_->byId) told.push_back(listener);
  for (const auto& listener : told) listener();
  auto lock = co_await changing_.lock();
  if (token) {
    co_await _write(std::move(*token));
  } else {
    co_await _erase();
  }
}

TokenStore::Generation TokenStore::generation() const {
  return replacing_ > 0 ? kUnsettled : generation_;
}

Task<bool> TokenStore::saveIfCurrent(Generation since, UserToken token) {
  auto lock = co_await changing_.lock();
  if (since == kUnsettled || since != generation_) co_return false;
  ++generation_;
  co_await _write(std::move(token));
  co_return true;
}

Task<bool> TokenStore::clearIfCurrent(Generation since) {
  auto lock = co_await changing_.lock();
  if (since == kUnsettled || since != generation_) co_return false;
  ++generation_;
  co_await _erase();
  co_return true;
}

Subscription TokenStore::onReplaced(std::function<void()> listener) {
  int id = listeners_->nextId++;
  listeners_->byId.emplace(id, std::move(listener));
  return Subscription([weak = std::weak_ptr<Listeners>(listeners_), id] {
    if (auto listeners = weak.lock()) listeners->byId.erase(id);
  });
}

}  // namespace velmora
