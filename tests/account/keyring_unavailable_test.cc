// A keyring that cannot serve: no secret service on the bus, no bus at all, a locked default
// collection.  The secret service connection is made once per process, so each case runs this
// program again as a child whose session bus is the broken one; the child does the checking
// and the parent checks that it ran and passed.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/data/store/secure_credentials_store.h"
#include "appcore/data/store/secure_storage_token_store.h"
#include "tests/account/secret_channel_host.h"
#include "tests/support/loop_harness.h"
#include "tests/support/private_secret_session.h"

namespace velmora {
namespace {

using test::PrivateSecretSession;
using test::runTask;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* kChildEnv = "VELMORA_KEYRING_CHILD";
constexpr const char* kChildCodeEnv = "VELMORA_KEYRING_CHILD_CODE";
constexpr const char* kSecret = "s3cr3t-never-printed";

template <typename T>
std::string failureCode(Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const SecureStorageException& e) {
    return e.code();
  }
  return "<no failure>";
}

// Disabled: the program's own run neither runs nor skips it; the test below runs it as a child.
TEST(KeyringUnavailableChild, DISABLED_StoresGiveNothingOrFailClearly) {
  const char* mode = getenv(kChildEnv);
  if (mode == nullptr) {
    GTEST_SKIP() << "runs only as a child of KeyringUnavailable.CasesFailClearly";
  }
  const std::string code = getenv(kChildCodeEnv);
  test::SecretChannelHost host;
  auto storage = std::make_shared<SecureStorage>(host.messenger());
  SecureStorageTokenStore tokens(storage);
  SecureCredentialsStore credentials(storage);

  testing::internal::CaptureStdout();
  std::optional<UserToken> token = runTask(tokens.get());
  std::optional<UserCredentials> saved = runTask(credentials.get());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(token, std::nullopt);
  EXPECT_EQ(saved, std::nullopt);
  // One line, from the token store only; the credentials store stays silent.
  EXPECT_THAT(out, StartsWith("SecureStorageTokenStore: secure storage read of \"accessToken\" "
                              "failed (" +
                              code + "): "));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

  EXPECT_EQ(failureCode(tokens.save(UserToken{kSecret, "Bearer", 1, true})), code);
  EXPECT_EQ(failureCode(tokens.clear()), code);
  EXPECT_EQ(failureCode(credentials.save(UserCredentials("user@example.com", kSecret))), code);
  try {
    runTask(tokens.save(UserToken{kSecret, "Bearer", 1, true}));
  } catch (const SecureStorageException& e) {
    EXPECT_EQ(e.key(), "accessToken");
    EXPECT_THAT(e.what(), Not(HasSubstr(kSecret)));
    std::cout << "save failure: " << e.what() << std::endl;
  }
}

struct UnavailableCase {
  const char* name;
  std::optional<PrivateSecretSession::Keyring> keyring;  // nothing: a bus address that is dead
  const char* expectedCode;
};

TEST(KeyringUnavailable, CasesFailClearly) {
  const std::vector<UnavailableCase> cases = {
      {"bus without a secret service", PrivateSecretSession::Keyring::kNone, "unavailable"},
      {"no bus at all", std::nullopt, "unavailable"},
      {"locked default collection", PrivateSecretSession::Keyring::kLocked, "locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PrivateSecretSession> session;
    std::string address = "unix:path=/nonexistent/velmora-no-bus";
    if (c.keyring) {
      session.emplace(*c.keyring);
      address = session->address();
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_setenv(launcher, kChildEnv, c.name, TRUE);
    g_subprocess_launcher_setenv(launcher, kChildCodeEnv, c.expectedCode, TRUE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawn(
        launcher, &error, "/proc/self/exe",
        "--gtest_filter=KeyringUnavailableChild.DISABLED_StoresGiveNothingOrFailClearly",
        "--gtest_also_run_disabled_tests", nullptr);
    g_object_unref(launcher);
    ASSERT_EQ(error, nullptr) << error->message;
    char* output = nullptr;
    g_subprocess_communicate_utf8(child, nullptr, nullptr, &output, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    std::string text = output != nullptr ? output : "";
    g_free(output);
    EXPECT_TRUE(g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0)
        << text;
    g_object_unref(child);
    EXPECT_THAT(text, HasSubstr("[  PASSED  ] 1 test.")) << text;
    EXPECT_THAT(text, Not(HasSubstr("SKIPPED"))) << text;
    EXPECT_THAT(text, HasSubstr("save failure: secure storage write of \"accessToken\" failed"));
    EXPECT_THAT(text, Not(HasSubstr(kSecret))) << "a secret reached the output";
  }
}

}  // namespace
}  // namespace velmora
