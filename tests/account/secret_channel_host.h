// Hosts the secret-store native component on a messenger of the test's own, as the launcher
// hosts it on the view's messenger, so the app's stores reach the real keyring in-process.
#pragma once

#include <glib-object.h>
#include <gtest/gtest.h>

#include "appcore/platform/secure_storage/secure_storage.h"
#include "velmora/engine/messenger.h"
#include "velmora/engine/plugin_registrar.h"
#include "velmora/plugins/secret_store_plugin.h"

namespace velmora::test {

class SecretChannelHost {
 public:
  SecretChannelHost()
      : messenger_(velmora_engine_messenger_new()),
        registrar_(velmora_engine_plugin_registrar_new(messenger_, nullptr, "SecretStorePlugin")) {
    secret_store_plugin_register_with_registrar(registrar_);
  }
  ~SecretChannelHost() {
    g_object_unref(registrar_);
    g_object_unref(messenger_);
  }
  SecretChannelHost(const SecretChannelHost&) = delete;
  SecretChannelHost& operator=(const SecretChannelHost&) = delete;

  VelmoraEngineMessenger* messenger() const { return messenger_; }

 private:
  VelmoraEngineMessenger* messenger_;
  VelmoraEnginePluginRegistrar* registrar_;
};

// All tests, with the app's secure storage talking to a store hosted in this process.
inline int runAllTestsWithSecretsInProcess() {
  SecretChannelHost secrets;
  SecureStorage::setDefaultMessenger(secrets.messenger());
  int status = RUN_ALL_TESTS();
  SecureStorage::setDefaultMessenger(nullptr);
  return status;
}

}  // namespace velmora::test
