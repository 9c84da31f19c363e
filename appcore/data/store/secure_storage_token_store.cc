// SecureStorageTokenStore: four keys, read, written and deleted one at a time.
#include "appcore/data/store/secure_storage_token_store.h"

#include <glib.h>

#include <charconv>
#include <exception>
#include <iostream>
#include <utility>

namespace velmora {

SecureStorageTokenStore::SecureStorageTokenStore(std::shared_ptr<SecureStorage> storage)
    : storage_(std::move(storage)) {}

int64_t SecureStorageTokenStore::parseExpiresIn(const std::optional<std::string>& text) {
  // Absent or empty text reads as 0.
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  // from_chars takes a minus sign but not a plus sign.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return 0;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters ("12s") and a value beyond the int64 range both give 0, never a partial
  // value.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

bool SecureStorageTokenStore::parseDefaultRedirect(const std::optional<std::string>& text) {
  // An absent value is false; "TRUE" and "True" are true, and anything else, such as "1" or "yes",
  // is false.
  return text && g_ascii_strcasecmp(text->c_str(), "true") == 0;
}

Task<std::optional<UserToken>> SecureStorageTokenStore::_read() {
  std::optional<std::string> accessToken;
  std::optional<std::string> tokenType;
  std::optional<std::string> expiresIn;
  std::optional<std::string> defaultRedirect;
  // The four reads happen in sequence, and a failure on any of them discards the ones already
  // read.
  try {
    accessToken = co_await storage_->read(kAccessTokenKey);
    tokenType = co_await storage_->read(kTokenTypeKey);
    expiresIn = co_await storage_->read(kExpiresInKey);
    defaultRedirect = co_await storage_->read(kDefaultRedirectKey);
  } catch (const std::exception& e) {
    // The reason only: SecureStorageException never carries a stored value.
    std::cout << "SecureStorageTokenStore: " << e.what() << std::endl;
    co_return std::nullopt;
  }
  // Absent keys give "", "", 0 and false, so a store never written to still yields a token whose
  // access token is empty.
  co_return UserToken{accessToken.value_or(""), tokenType.value_or(""), parseExpiresIn(expiresIn),
                      parseDefaultRedirect(defaultRedirect)};
}

Task<void> SecureStorageTokenStore::_write(UserToken token) {
  co_await storage_->write(kAccessTokenKey, token.accessToken);
  co_await storage_->write(kTokenTypeKey, token.tokenType);
  // The decimal expiresIn and the "true"/"false" of defaultRedirect are the forms parseExpiresIn
  // and parseDefaultRedirect read back.
  co_await storage_->write(kExpiresInKey, std::to_string(token.expiresIn));
  co_await storage_->write(kDefaultRedirectKey, token.defaultRedirect ? "true" : "false");
}

Task<void> SecureStorageTokenStore::_erase() {
  // A failing delete stops the sequence, leaving the later keys in place.
  co_await storage_->deleteKey(kAccessTokenKey);
  co_await storage_->deleteKey(kTokenTypeKey);
  co_await storage_->deleteKey(kExpiresInKey);
  co_await storage_->deleteKey(kDefaultRedirectKey);
}

}  // namespace velmora
