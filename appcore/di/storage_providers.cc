// The account's secret stores, wired over one keyring handle.
#include "appcore/di/storage_providers.h"

#include "appcore/data/store/secure_credentials_store.h"
#include "appcore/data/store/secure_storage_token_store.h"

namespace velmora {

// One keyring handle per container, shared by both stores below.
const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider(
    "secureStorageProvider", [](Ref&) { return std::make_shared<SecureStorage>(); });

// Both stores watch the handle, so replacing it rebuilds them over the new one.
const Provider<std::shared_ptr<CredentialsStore>> credentialsStoreProvider(
    "credentialsStoreProvider", [](Ref& ref) -> std::shared_ptr<CredentialsStore> {
      return std::make_shared<SecureCredentialsStore>(ref.watch(secureStorageProvider));
    });

const Provider<std::shared_ptr<TokenStore>> tokenStoreProvider(
    "tokenStoreProvider", [](Ref& ref) -> std::shared_ptr<TokenStore> {
      return std::make_shared<SecureStorageTokenStore>(ref.watch(secureStorageProvider));
    });

// Awaits the watched store once; a new store makes the provider read again, and an exception from
// get() fails the provider's future.
const FutureProvider<std::optional<UserCredentials>> currentCredentialsProvider(
    "currentCredentialsProvider", [](Ref& ref) -> Task<std::optional<UserCredentials>> {
      std::shared_ptr<CredentialsStore> store = ref.watch(credentialsStoreProvider);
      std::optional<UserCredentials> credentials = co_await store->get();
      co_return credentials;
    });

}  // namespace velmora
