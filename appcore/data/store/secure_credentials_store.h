// CredentialsStore in the desktop's keyring: the address under "emailKey", the password under
// "passwordKey".
#pragma once

#include <memory>
#include <optional>

#include "appcore/domain/store/credentials_store.h"
#include "appcore/platform/secure_storage/secure_storage.h"

namespace velmora {

class SecureCredentialsStore : public CredentialsStore {
 public:
  static constexpr const char* kEmailKey = "emailKey";
  static constexpr const char* kPasswordKey = "passwordKey";

  explicit SecureCredentialsStore(std::shared_ptr<SecureStorage> storage);

  // An absent key reads as ""; a refusing keyring gives nothing, without a word.
  Task<std::optional<UserCredentials>> get() override;
  // The address first, then the password, one after the other.
  Task<void> save(UserCredentials credentials) override;

 private:
  std::shared_ptr<SecureStorage> storage_;
};

}  // namespace velmora
