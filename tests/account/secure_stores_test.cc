// The account's secret stores against a real gnome-keyring on a private session bus, through
// the real secret-store component hosted on a messenger of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/data/store/secure_credentials_store.h"
#include "appcore/data/store/secure_storage_token_store.h"
#include "appcore/di/storage_providers.h"
#include "appcore/platform/secure_storage/secure_storage.h"
#include "tests/account/secret_channel_host.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using test::runTask;
using testing::HasSubstr;
using testing::StartsWith;

// Every key the stores use. SetUp deletes each one before every test, so no test sees values left
// in the keyring by an earlier one.
const std::vector<std::string> kAllKeys = {"emailKey",  "passwordKey", "accessToken",
                                           "tokenType", "expiresIn",   "defaultRedirect"};

// Members are set up in the order they are declared. host is created before storage, which uses
// its messenger, and is destroyed after it.
class SecureStoresTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& key : kAllKeys) runTask(storage->deleteKey(key));
  }

  test::SecretChannelHost host;
  std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(host.messenger());
};

TEST_F(SecureStoresTest, StorageRoundTripsOverwritesAndDeletes) {
  // The key is absent at first, because SetUp deleted it.
  EXPECT_EQ(runTask(storage->read("emailKey")), std::nullopt);
  runTask(storage->write("emailKey", "first@example.com"));
  // The second write replaces the first rather than adding to it, and non-ASCII text survives the
  // round trip.
  runTask(storage->write("emailKey", "Юлия <ü@example.com>"));
  EXPECT_EQ(runTask(storage->read("emailKey")), "Юлия <ü@example.com>");
  runTask(storage->write("passwordKey", ""));
  // An empty string reads back as "", not as nullopt, so an empty value is told apart from an
  // absent key.
  EXPECT_EQ(runTask(storage->read("passwordKey")), "") << "an empty value is a value";
  runTask(storage->deleteKey("emailKey"));
  EXPECT_EQ(runTask(storage->read("emailKey")), std::nullopt);
  runTask(storage->deleteKey("emailKey"));  // deleting nothing is no error
}

// The bare messenger has no secret-store plugin registered. Every call through it fails with a
// SecureStorageException whose code is "not_implemented" and which names the key.
TEST_F(SecureStoresTest, StorageWithoutAComponentFailsClearly) {
  VelmoraEngineMessenger* bare = velmora_engine_messenger_new();
  SecureStorage lonely(bare);
  g_object_unref(bare);  // the store keeps its own reference
  try {
    runTask(lonely.read("accessToken"));
    FAIL() << "a read without a component must fail";
  } catch (const SecureStorageException& e) {
    EXPECT_EQ(e.code(), "not_implemented");
    EXPECT_EQ(e.key(), "accessToken");
    EXPECT_THAT(e.what(), HasSubstr("no secret-store component"));
  }
  EXPECT_THROW(runTask(lonely.write("accessToken", "x")), SecureStorageException);
}

// The store writes the email under "emailKey" and the password under "passwordKey". Spaces, colons
// and non-ASCII text are kept as they are.
TEST_F(SecureStoresTest, CredentialsRoundTripUnderTheirKeys) {
  SecureCredentialsStore store(storage);
  runTask(store.save(UserCredentials("user@example.com", "pa ss:wörd")));
  EXPECT_EQ(runTask(store.get()), UserCredentials("user@example.com", "pa ss:wörd"));
  EXPECT_EQ(runTask(storage->read("emailKey")), "user@example.com");
  EXPECT_EQ(runTask(storage->read("passwordKey")), "pa ss:wörd");
}

TEST_F(SecureStoresTest, AbsentCredentialKeysReadAsEmptyTexts) {
  SecureCredentialsStore store(storage);
  EXPECT_EQ(runTask(store.get()), UserCredentials("", ""));
  runTask(storage->write("emailKey", "only@example.com"));
  EXPECT_EQ(runTask(store.get()), UserCredentials("only@example.com", ""));
}

// A token is stored as four text entries: expiresIn as decimal text and defaultRedirect as "true"
// or "false".
TEST_F(SecureStoresTest, TokenRoundTripsInItsTextForm) {
  SecureStorageTokenStore store(storage);
  runTask(store.save(UserToken{"acc.ess.token", "Bearer", 3600, true}));
  EXPECT_EQ(runTask(store.get()), (UserToken{"acc.ess.token", "Bearer", 3600, true}));
  EXPECT_EQ(runTask(storage->read("accessToken")), "acc.ess.token");
  EXPECT_EQ(runTask(storage->read("tokenType")), "Bearer");
  EXPECT_EQ(runTask(storage->read("expiresIn")), "3600");
  EXPECT_EQ(runTask(storage->read("defaultRedirect")), "true");

  // An empty tokenType and a negative expiresIn both round-trip, so neither is treated as absent.
  runTask(store.save(UserToken{"second", "", -5, false}));
  EXPECT_EQ(runTask(store.get()), (UserToken{"second", "", -5, false}));
  EXPECT_EQ(runTask(storage->read("defaultRedirect")), "false");
}

TEST_F(SecureStoresTest, AfterClearGetGivesAnEmptyTokenNotNothing) {
  SecureStorageTokenStore store(storage);
  // Even with nothing stored, get gives an empty token rather than nullopt.
  EXPECT_EQ(runTask(store.get()), (UserToken{"", "", 0, false})) << "never stored";
  runTask(store.save(UserToken{"abc", "Bearer", 60, true}));
  runTask(store.clear());
  EXPECT_EQ(runTask(store.get()), (UserToken{"", "", 0, false}));
  for (const char* key : {"accessToken", "tokenType", "expiresIn", "defaultRedirect"}) {
    EXPECT_EQ(runTask(storage->read(key)), std::nullopt) << key;
  }
  runTask(store.clear());  // clearing a clear store is no error
}

// A nullopt field means that key is deleted before the read instead of being written.
struct ReadBackCase {
  std::optional<std::string> expiresIn;
  std::optional<std::string> defaultRedirect;
  int64_t expectedExpiresIn;
  bool expectedDefaultRedirect;
};

// The table pins the parsing rules. "+42" reads as 42 and "-7" as -7. "TRUE", "True" and "tRuE"
// all read as true. " 5", "12x", "1.5", "+-3", "" and the 20-digit value all read as 0. "1",
// "yes", "on", "truee" and "true " all read as false.
TEST_F(SecureStoresTest, StoredTextsReadBackByTheLenientRules) {
  const std::vector<ReadBackCase> cases = {
      {"3600", "true", 3600, true}, {"-7", "TRUE", -7, true},
      {"+42", "True", 42, true},    {"0", "tRuE", 0, true},
      {"abc", "yes", 0, false},     {"12x", "1", 0, false},
      {"", "", 0, false},           {" 5", "true ", 0, false},
      {"1.5", "false", 0, false},   {"99999999999999999999", "on", 0, false},
      {"+-3", "truee", 0, false},   {std::nullopt, std::nullopt, 0, false},
  };
  SecureStorageTokenStore store(storage);
  for (const auto& c : cases) {
    SCOPED_TRACE("expiresIn=" + c.expiresIn.value_or("<absent>") +
                 " defaultRedirect=" + c.defaultRedirect.value_or("<absent>"));
    // accessToken is written in every case so that get returns a token. tokenType is never
    // written, because SetUp deleted it, so "" is expected below.
    runTask(storage->write("accessToken", "t"));
    if (c.expiresIn) {
      runTask(storage->write("expiresIn", *c.expiresIn));
    } else {
      runTask(storage->deleteKey("expiresIn"));
    }
    if (c.defaultRedirect) {
      runTask(storage->write("defaultRedirect", *c.defaultRedirect));
    } else {
      runTask(storage->deleteKey("defaultRedirect"));
    }
    std::optional<UserToken> token = runTask(store.get());
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->accessToken, "t");
    EXPECT_EQ(token->tokenType, "");
    EXPECT_EQ(token->expiresIn, c.expectedExpiresIn);
    EXPECT_EQ(token->defaultRedirect, c.expectedDefaultRedirect);
  }
}

// The providers: the stores share one keyring handle, and the saved credentials are read once
// per run, so a later sign-in shows up only after a restart.
TEST_F(SecureStoresTest, CurrentCredentialsAreReadOnceAndKept) {
  // The providers reach storage through the default messenger, so it is pointed at this test's
  // host. It is reset at the end so that later tests do not use a messenger destroyed with this
  // fixture.
  SecureStorage::setDefaultMessenger(host.messenger());
  {
    ProviderContainer container;
    runTask(container.read(credentialsStoreProvider)
                ->save(UserCredentials("first@example.com", "one")));
    EXPECT_FALSE(container.exists(currentCredentialsProvider)) << "built lazily";

    // The listener keeps the provider alive while runLoopUntil turns the loop until the first read
    // of the keyring finishes.
    auto sub = container.listen(currentCredentialsProvider,
                                [](const AsyncValue<std::optional<UserCredentials>>&) {});
    test::runLoopUntil([&] { return !container.read(currentCredentialsProvider).isLoading(); });
    EXPECT_EQ(container.read(currentCredentialsProvider).requireValue(),
              UserCredentials("first@example.com", "one"));

    runTask(container.read(credentialsStoreProvider)
                ->save(UserCredentials("second@example.com", "two")));
    // The loop turns for 20 ms to give any re-read a chance. The value must still be the first
    // credentials.
    test::runLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(container.read(currentCredentialsProvider).requireValue(),
              UserCredentials("first@example.com", "one"));

    // The token store works over the same handle.
    runTask(container.read(tokenStoreProvider)->save(UserToken{"tok", "Bearer", 1, false}));
    EXPECT_EQ(runTask(storage->read("accessToken")), "tok");
    // Two reads of the provider give the same pointer, so all the stores share one handle.
    EXPECT_EQ(container.read(secureStorageProvider), container.read(secureStorageProvider));
  }
  SecureStorage::setDefaultMessenger(nullptr);
}

}  // namespace
}  // namespace velmora
