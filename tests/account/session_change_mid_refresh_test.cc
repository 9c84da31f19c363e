// A logout or a sign-in while a token refresh is under way: the real keyring store, the real
// VPN service client with its refresh, and the real sign-in, against the sandbox, whose refresh
// route is scripted to answer late.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/interceptor/auth_interceptor.h"
#include "appcore/data/network/service_clients.h"
#include "appcore/data/network/vpn_api.h"
#include "appcore/data/repository/info/linux_device_info_repository.h"
#include "appcore/data/repository/network_auth_repository.h"
#include "appcore/data/store/secure_credentials_store.h"
#include "appcore/data/store/secure_storage_token_store.h"
#include "appcore/domain/interactor/auth/sign_in_interactor.h"
#include "appcore/domain/interactor/info/get_device_info_interactor.h"
#include "appcore/domain/validator/email_validator.h"
#include "appcore/domain/validator/password_validator.h"
#include "tests/account/secret_channel_host.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::SandboxFixture;

// Long enough that a change made once the refresh is out lands well before its answer.
constexpr std::chrono::milliseconds kRefreshDelay = 2000ms;

class SessionChangeMidRefreshTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    for (const char* key :
         {"emailKey", "passwordKey", "accessToken", "tokenType", "expiresIn", "defaultRedirect"}) {
      test::runTask(storage_->deleteKey(key));
    }
    HttpClientSettings settings;
    settings.extraCaFile = sandbox_->caFile();
    auto logger = std::make_shared<RequestLogger>(false);
    authClient_ = makeAuthClient(logger, settings);
    auto authApi = std::make_shared<HttpAuthApi>(authClient_.client, sandbox_->baseUrl());
    apiClient_ = makeApiClient(
        logger, tokens_, authApi,
        std::make_shared<GetDeviceInfoInteractor>(std::make_shared<LinuxDeviceInfoRepository>()),
        settings);
    vpnApi_ = std::make_shared<HttpVpnApi>(apiClient_.client, sandbox_->baseUrl());
    auto validator = std::make_shared<CompositeValidator<UserCredentials>>(
        std::vector<std::shared_ptr<Validator<UserCredentials>>>{
            std::make_shared<EmailValidator>(), std::make_shared<PasswordValidator>()});
    signIn_ = std::make_shared<SignInInteractor>(
        std::make_shared<NetworkAuthRepository>(authApi), tokens_,
        std::make_shared<SecureCredentialsStore>(storage_), validator);
  }

  std::shared_ptr<AuthInterceptor> authInterceptor() const {
    auto auth = std::dynamic_pointer_cast<AuthInterceptor>(apiClient_.client->interceptors()[2]);
    if (!auth) throw std::logic_error("the third link of the VPN chain is not AuthInterceptor");
    return auth;
  }

  std::string storedAccessToken() {
    auto token = test::runTask(tokens_->get());
    if (!token) throw std::runtime_error("the keyring could not be read");
    return token->accessToken;
  }

  test::SecretChannelHost host_;
  std::shared_ptr<SecureStorage> storage_ = std::make_shared<SecureStorage>(host_.messenger());
  std::shared_ptr<SecureStorageTokenStore> tokens_ =
      std::make_shared<SecureStorageTokenStore>(storage_);
  AuthClient authClient_;
  ApiClient apiClient_;
  std::shared_ptr<VpnApi> vpnApi_;
  std::shared_ptr<SignInInteractor> signIn_;
};

TEST_F(SessionChangeMidRefreshTest, TheChangeWinsOverTheRefreshUnderWay) {
  struct Case {
    const char* name;
    bool signInAsSecond;  // else a logout
    bool refreshRefused;  // else the late answer carries a new token for the first account
  };
  for (const Case& c :
       {Case{"logout, refresh answers", false, false}, Case{"logout, refresh refused", false, true},
        Case{"second sign-in, refresh answers", true, false},
        Case{"second sign-in, refresh refused", true, true}}) {
    SCOPED_TRACE(c.name);
    sandbox_->reset();
    test::runTask(
        signIn_->execute(UserCredentials(SandboxFixture::kEmail, SandboxFixture::kPassword)));
    sandbox_->expireTokens();
    test::ScriptedAnswer late;
    late.method = "POST";
    late.path = "/api/oauth/token/refresh";
    late.delayMs = static_cast<int>(kRefreshDelay.count());
    if (c.refreshRefused) {
      late.status = 401;
      late.body = {{"message", "refused"}};
    } else {
      late.status = std::nullopt;  // the route's own answer: a new token for the first account
    }
    sandbox_->script(late);

    auto auth = authInterceptor();
    auto profile = vpnApi_->getProfile();
    test::runLoopUntil([&] { return auth->isRefreshing(); });
    // The change comes once the service holds the refresh call; the loop keeps turning for the
    // client's side of it meanwhile.
    guint turn = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    test::runLoopUntil(
        [&] { return !sandbox_->requests("POST", "/api/oauth/token/refresh").empty(); });
    g_source_remove(turn);
    ASSERT_TRUE(auth->isRefreshing());
    auto changed = std::chrono::steady_clock::now();
    std::string expected;
    if (c.signInAsSecond) {
      expected = test::runTask(signIn_->execute(UserCredentials(SandboxFixture::kSecondEmail,
                                                                SandboxFixture::kSecondPassword)))
                     .accessToken;
    } else {
      test::runTask(tokens_->clear());  // what the profile's logout does
    }

    // The request that started the refresh ends with its own 401 at once: the refresh was
    // ended, not waited out.
    try {
      auto unexpected = test::runTask(std::move(profile), 10s);
      ADD_FAILURE() << "the profile of " << unexpected.email << " arrived after the change";
    } catch (const HttpFailure& f) {
      EXPECT_EQ(f.statusCode(), 401);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - changed, kRefreshDelay);
    EXPECT_FALSE(auth->isRefreshing());

    // Past the moment the refresh's answer came, the store still holds what the change left.
    test::runLoopFor(kRefreshDelay + 500ms);
    EXPECT_EQ(storedAccessToken(), expected);
    if (c.signInAsSecond) {
      EXPECT_EQ(test::runTask(vpnApi_->getProfile()).email, SandboxFixture::kSecondEmail);
    }
  }
}

}  // namespace
}  // namespace velmora
