// Providers of the account's secret stores: the keyring handle, the credentials and token
// stores over it, and the credentials saved at the last sign-in.
#pragma once

#include <memory>
#include <optional>

#include "appcore/domain/entity/auth/user_credentials.h"
#include "appcore/domain/store/credentials_store.h"
#include "appcore/domain/store/token_store.h"
#include "appcore/platform/providers/providers.h"
#include "appcore/platform/secure_storage/secure_storage.h"

namespace velmora {

extern const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider;
extern const Provider<std::shared_ptr<CredentialsStore>> credentialsStoreProvider;
extern const Provider<std::shared_ptr<TokenStore>> tokenStoreProvider;
// Read once, at first use, and kept for the rest of the run.
extern const FutureProvider<std::optional<UserCredentials>> currentCredentialsProvider;

}  // namespace velmora
