// TokenStore in the desktop's keyring: the four parts of the token under their own keys, as
// text.  Reading is lenient (absent or unreadable parts take their empty values); a keyring that
// refuses makes get() log the reason and give nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "appcore/domain/store/token_store.h"
#include "appcore/platform/secure_storage/secure_storage.h"

namespace velmora {

class SecureStorageTokenStore : public TokenStore {
 public:
  static constexpr const char* kAccessTokenKey = "accessToken";
  static constexpr const char* kTokenTypeKey = "tokenType";
  static constexpr const char* kExpiresInKey = "expiresIn";
  static constexpr const char* kDefaultRedirectKey = "defaultRedirect";

  explicit SecureStorageTokenStore(std::shared_ptr<SecureStorage> storage);

  // "expiresIn" as stored: decimal digits with an optional sign; anything else reads as 0.
  static int64_t parseExpiresIn(const std::optional<std::string>& text);
  // "defaultRedirect" as stored: true exactly for "true" in any letter case.
  static bool parseDefaultRedirect(const std::optional<std::string>& text);

 protected:
  // A token whenever the reads succeed, also when nothing was stored (then an empty one).
  Task<std::optional<UserToken>> _read() override;
  // The four keys in order, one after the other; a failure leaves earlier keys written.
  Task<void> _write(UserToken token) override;
  // Deletes the four keys in the same order.
  Task<void> _erase() override;

 private:
  std::shared_ptr<SecureStorage> storage_;
};

}  // namespace velmora
