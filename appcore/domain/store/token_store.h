// TokenStore: where the access token survives restarts, and the one way to change it.
// get() gives nothing only when the store itself cannot be read; a signed-out store gives a
// token with an empty access token.
//
// A sign-in (save) or a logout (clear) replaces the token outright and tells the listeners of
// onReplaced at once, before it writes anything.  A token refresh only replaces the token it
// started from: it reads generation() before the token, and saveIfCurrent / clearIfCurrent
// change nothing once a sign-in or a logout (or another conditional change) came between, so a
// refresh that ends late can neither sign a logged-out user back in nor touch the next
// account's token.  Changes run one at a time, so the parts of two tokens never mix; reads do
// not wait for them.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "appcore/domain/entity/auth/user_token.h"
#include "appcore/platform/async/async_mutex.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class TokenStore {
 public:
  using Generation = std::uint64_t;
  // The generation read while a sign-in or a logout is under way: no change is current to it.
  static constexpr Generation kUnsettled = std::numeric_limits<Generation>::max();

  TokenStore();
  virtual ~TokenStore();
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  Task<std::optional<UserToken>> get();
  // Fail when the store refuses; parts written before the failure stay written.
  Task<void> save(UserToken token);
  Task<void> clear();

  Generation generation() const;
  // False, with nothing written, when the token is no longer the one of `since`.
  Task<bool> saveIfCurrent(Generation since, UserToken token);
  Task<bool> clearIfCurrent(Generation since);

  // Called synchronously at the start of every save() and clear().
  Subscription onReplaced(std::function<void()> listener);

 protected:
  // The keeping itself; never called for two changes at once.
  virtual Task<std::optional<UserToken>> _read() = 0;
  virtual Task<void> _write(UserToken token) = 0;
  virtual Task<void> _erase() = 0;

 private:
  Task<void> _replace(std::optional<UserToken> token);

  struct Listeners {
    std::map<int, std::function<void()>> byId;
    int nextId = 1;
  };

  AsyncMutex changing_;
  Generation generation_ = 0;
  int replacing_ = 0;  // sign-ins and logouts begun and not yet ended
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace velmora
