// The app-side secret store: text values under text keys in the desktop's keyring, reached
// through the secret-store native component on the engine channel "velmora/secure_storage".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/platform/async/task.h"
#include "velmora/engine/runtime.h"

namespace velmora {

// The secret store could not do what was asked: no component on the channel, no secret
// service, a locked keyring, or an answer of an unexpected shape.  The text names the
// operation, the key and the reason, never a stored value.
class SecureStorageException : public std::runtime_error {
 public:
  SecureStorageException(std::string operation, std::string key, std::string code,
                         std::string reason);
  const std::string& operation() const { return operation_; }
  const std::string& key() const { return key_; }
  // The component's error code ("unavailable", "locked", ...), "not_implemented" when no
  // component answers the channel, "bad_reply" for an answer of an unexpected shape.
  const std::string& code() const { return code_; }

 private:
  std::string operation_;
  std::string key_;
  std::string code_;
};

class SecureStorage {
 public:
  static constexpr const char* kChannel = "velmora/secure_storage";

  // Without a messenger the store talks to the default one: the one set with
  // setDefaultMessenger, else the engine's current messenger (the view that started the app),
  // looked up at every call.
  explicit SecureStorage(engine::Messenger* messenger = nullptr);
  ~SecureStorage();
  SecureStorage(const SecureStorage&) = delete;
  SecureStorage& operator=(const SecureStorage&) = delete;

  // Nothing when the key holds no value.
  Task<std::optional<std::string>> read(std::string key);
  Task<void> write(std::string key, std::string value);
  // Deleting a key that holds nothing succeeds.
  Task<void> deleteKey(std::string key);

  // Lets a host without an engine view (tests, tools) serve the app's stores from a messenger
  // of its own.  nullptr goes back to the engine's current messenger.
  static void setDefaultMessenger(engine::Messenger* messenger);

 private:
  Task<engine::Value> call(std::string method, std::string key, engine::Value arguments);

  engine::Messenger* messenger_;  // owned reference, or nullptr for the default
};

}  // namespace velmora
