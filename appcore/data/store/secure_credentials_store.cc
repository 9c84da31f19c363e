// SecureCredentialsStore: two keys, read and written one at a time.
#include "appcore/data/store/secure_credentials_store.h"

#include <exception>
#include <utility>

namespace velmora {

SecureCredentialsStore::SecureCredentialsStore(std::shared_ptr<SecureStorage> storage)
    : storage_(std::move(storage)) {}

Task<std::optional<UserCredentials>> SecureCredentialsStore::get() {
  std::optional<std::string> email;
  std::optional<std::string> password;
  try {
    email = co_await storage_->read(kEmailKey);
    password = co_await storage_->read(kPasswordKey);
  } catch (const std::exception&) {
    // The sign-in dialog then simply starts empty.
    co_return std::nullopt;
  }
  co_return UserCredentials(email.value_or(""), password.value_or(""));
}

Task<void> SecureCredentialsStore::save(UserCredentials credentials) {
  co_await storage_->write(kEmailKey, credentials.email());
  co_await storage_->write(kPasswordKey, credentials.password());
}

}  // namespace velmora
