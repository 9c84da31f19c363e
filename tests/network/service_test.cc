// Both REST interfaces against the sandbox service over real TLS: every operation, the
// identification headers, the failure shapes, time-outs, redirects, downloads, the request
// log and the token refresh protocol.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "appcore/data/file/file_download_service.h"
#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/interceptor/auth_interceptor.h"
#include "appcore/data/network/service_clients.h"
#include "appcore/data/network/vpn_api.h"
#include "appcore/data/repository/info/linux_device_info_repository.h"
#include "appcore/domain/interactor/info/get_device_info_interactor.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/util/json_record.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/full_backlog_listener.h"
#include "tests/support/gate.h"
#include "tests/support/local_http_server.h"
#include "tests/support/loop_harness.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::SandboxFixture;

// An in-memory token store: the keyring-backed store has its own tests with the secret
// store; here the store only needs to be observable (saves, clears), able to fail, and able
// to hold a save or a clear half-way (the writes gate) so a test knows where a refresh is.
class MemoryTokenStore : public TokenStore {
 public:
  UserToken token;
  bool unreadable = false;
  int saves = 0;
  int clears = 0;
  test::Gate writes;

 protected:
  Task<std::optional<UserToken>> _read() override {
    co_await nextIteration();
    if (unreadable) co_return std::nullopt;
    co_return token;
  }
  Task<void> _write(UserToken t) override {
    co_await nextIteration();
    co_await writes.pass();
    token = std::move(t);
    ++saves;
  }
  Task<void> _erase() override {
    co_await nextIteration();
    co_await writes.pass();
    token = UserToken{};
    ++clears;
  }
};

// The last link of a chain: holds the requests whose URL contains a text on their way out
// (the bearer token already on them) until its gate opens.
class HoldOnTheWayOut : public Interceptor {
 public:
  explicit HoldOnTheWayOut(std::string urlPart) : urlPart_(std::move(urlPart)) {}
  test::Gate gate{false};

  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override {
    if (request.url.find(urlPart_) != std::string::npos) co_await gate.pass();
    handler.next(std::move(request));
  }

 private:
  std::string urlPart_;
};

class ServiceTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    store_ = std::make_shared<MemoryTokenStore>();
    buildClients();
  }

  HttpClientSettings settings() const {
    HttpClientSettings s;
    s.extraCaFile = sandbox_->caFile();
    return s;
  }

  void buildClients(std::shared_ptr<RequestLogger> logger = nullptr,
                    std::shared_ptr<GetDeviceInfoInteractor> deviceInfo = nullptr,
                    std::chrono::milliseconds refreshBound = AuthInterceptor::kRefreshBound) {
    if (!logger) logger = std::make_shared<RequestLogger>(false);
    if (!deviceInfo) {
      deviceInfo =
          std::make_shared<GetDeviceInfoInteractor>(std::make_shared<LinuxDeviceInfoRepository>());
    }
    authClient_ = makeAuthClient(logger, settings());
    authApi_ = std::make_shared<HttpAuthApi>(authClient_.client, sandbox_->baseUrl());
    apiClient_ = makeApiClient(logger, store_, authApi_, deviceInfo, settings(), refreshBound);
    vpnApi_ = std::make_shared<HttpVpnApi>(apiClient_.client, sandbox_->baseUrl());
  }

  // Signs in through AuthApi and stores the token, as the sign-in does.
  std::string signIn() {
    TokenDto dto = test::runTask(authApi_->login(sandbox_->email(), sandbox_->password()));
    store_->token = UserToken{dto.accessToken, dto.tokenType, dto.expiresIn, dto.defaultRedirect};
    return dto.accessToken;
  }

  std::shared_ptr<AuthInterceptor> authInterceptor() const {
    auto auth = std::dynamic_pointer_cast<AuthInterceptor>(apiClient_.client->interceptors()[2]);
    if (!auth) throw std::logic_error("the third link of the VPN chain is not AuthInterceptor");
    return auth;
  }

  size_t refreshCount() const {
    return sandbox_->requests("POST", "/api/oauth/token/refresh").size();
  }

  template <typename T>
  static HttpFailure failureOf(Task<T> task) {
    try {
      test::runTask(std::move(task), 30s);
    } catch (const HttpFailure& f) {
      return f;
    }
    throw std::runtime_error("expected an HttpFailure");
  }

  std::shared_ptr<MemoryTokenStore> store_;
  AuthClient authClient_;
  ApiClient apiClient_;
  std::shared_ptr<AuthApi> authApi_;
  std::shared_ptr<VpnApi> vpnApi_;
};

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(ServiceTest, SignInSendsTheFormAndRefreshPresentsTheOldToken) {
  std::string token = signIn();
  EXPECT_FALSE(token.empty());
  auto logins = sandbox_->requests("POST", "/api/oauth/login");
  ASSERT_EQ(logins.size(), 1u);
  // The '@' of the sandbox e-mail is percent-encoded as %40 in the form body, and the password
  // goes as it stands; the login request carries no bearer token at all.
  EXPECT_EQ(logins[0].body, "email=user%40velmora.test&password=secret-pass-1");
  EXPECT_EQ(logins[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(logins[0].header("Authorization"));
  EXPECT_FALSE(logins[0].header("X-PLATFORM"));  // the auth client adds no identification

  // refreshToken takes the whole Authorization value, scheme included, and the refresh is expected
  // to hand back a different access token with an empty body and no Content-Type.
  TokenDto fresh = test::runTask(authApi_->refreshToken("Bearer " + token));
  EXPECT_NE(fresh.accessToken, token);
  EXPECT_EQ(fresh.tokenType, "Bearer");
  auto refreshes = sandbox_->requests("POST", "/api/oauth/token/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(refreshes[0].body, "");
  EXPECT_FALSE(refreshes[0].header("Content-Type"));

  // With std::nullopt no Authorization header is sent at all; the sandbox answers 401, and the
  // last recorded refresh request is checked to have none.
  HttpFailure anonymous = failureOf(authApi_->refreshToken(std::nullopt));
  EXPECT_EQ(anonymous.statusCode(), 401);
  EXPECT_FALSE(
      sandbox_->requests("POST", "/api/oauth/token/refresh").back().header("Authorization"));
}

// A 401 from the login is a kBadResponse failure, and serviceMessageOf takes the service's own
// text from the body, so the "fallback" argument is not used here.
TEST_F(ServiceTest, WrongPasswordGivesTheServiceMessage) {
  HttpFailure f = failureOf(authApi_->login(sandbox_->email(), "wrong"));
  EXPECT_EQ(f.kind(), HttpFailureKind::kBadResponse);
  EXPECT_EQ(f.statusCode(), 401);
  EXPECT_EQ(serviceMessageOf(f, "fallback"), "Wrong e-mail or password.");
}

TEST_F(ServiceTest, EveryVpnOperationWithHeaders) {
  std::string token = signIn();
  auto profile = test::runTask(vpnApi_->getProfile());
  EXPECT_EQ(profile.email, sandbox_->email());
  auto config = test::runTask(vpnApi_->getConfig());
  EXPECT_FALSE(config.currentVersionCode.empty());
  // getServers is a POST, yet page and search travel in the query string ("page=1&search="), the
  // body stays empty and no Content-Type is set.
  auto page = test::runTask(vpnApi_->getServers(1, ""));
  ASSERT_FALSE(page.servers.empty());
  EXPECT_EQ(page.onPage, static_cast<int64_t>(page.servers.size()));

  auto servers = sandbox_->requests("POST", "/api/v1/servers");
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].query, "page=1&search=");
  EXPECT_EQ(servers[0].body, "");
  EXPECT_FALSE(servers[0].header("Content-Type"));

  // Every VPN request carries the bearer token and the identification headers.
  auto seen = sandbox_->requests("GET", "/api/v1/profile");
  // Only one profile request was made, so seen[0] is that request; its device headers are compared
  // with a fresh read of the same repository on this machine.
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(r.header("X-APP-VERSION"), std::string(build::kBuildNumber));
  EXPECT_EQ(r.header("X-APP-CODE"), std::string(build::kAppCode));
  EXPECT_EQ(r.header("X_PACKAGE_NAME"), std::string(build::kPackageName));
  EXPECT_EQ(r.header("X-PLATFORM"), "linux");
  auto local = test::runTask(LinuxDeviceInfoRepository().get());
  EXPECT_EQ(r.header("X-BRAND-KEY"), local.brand);
  EXPECT_EQ(r.header("X-MODEL-KEY"), local.model);
  EXPECT_EQ(r.header("X-ANDROID-ID-KEY"), local.deviceId);

  // Buying: the id in the path, the hours as the only form field.
  int64_t id = page.servers[0]->id;
  // The balance is raised first so that the purchase is accepted whatever the server costs.
  sandbox_->setBalance(sandbox_->email(), 1000000);
  // buyServer takes the hours first and the server id second; the id ends up in the path and the
  // hours as the form field checked below.
  auto bought = test::runTask(vpnApi_->buyServer(3, id));
  EXPECT_FALSE(bought.message.empty());
  auto buys = sandbox_->requests("POST", "/api/v1/servers/" + std::to_string(id) + "/buy");
  ASSERT_EQ(buys.size(), 1u);
  EXPECT_EQ(buys[0].body, "hours=3");
  EXPECT_EQ(buys[0].header("Content-Type"), "application/x-www-form-urlencoded");

  // checkAccess goes to the v2 path and is checked only by its arrival; its answer carries no data
  // the test reads.
  test::runTask(vpnApi_->checkAccess(id));
  EXPECT_EQ(sandbox_->requests("GET", "/api/v2/servers/check/access/" + std::to_string(id)).size(),
            1u);
}

TEST_F(ServiceTest, SignedOutRequestsCarryAnEmptyBearerAndLeaveOutMissingFacts) {
  // Device facts from files of the test's own: no VERSION, no lsb-release, no machine id.
  std::string dir = std::string(g_get_home_dir()) + "/facts";
  // The directory holds an os-release with only NAME, and no machine-id or lsb-release file; so
  // the brand comes from NAME, while model and device id have no source.
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/os-release") << "NAME=\"Test OS\"\n";
  LinuxDeviceInfoRepository::Sources sources;
  sources.machineIdPath = dir + "/machine-id";
  sources.osReleasePaths = {dir + "/os-release"};
  sources.lsbReleasePath = dir + "/lsb-release";
  buildClients(nullptr, std::make_shared<GetDeviceInfoInteractor>(
                            std::make_shared<LinuxDeviceInfoRepository>(sources)));

  // SetUp left store_ with a default UserToken and signIn is never called, so the request goes out
  // with an empty access token.
  test::runTask(vpnApi_->getConfig());  // store_ holds the signed-out (empty) token
  auto seen = sandbox_->requests("GET", "/api/v1/settings");
  ASSERT_EQ(seen.size(), 1u);
  auto auth = seen[0].header("Authorization");
  ASSERT_TRUE(auth);
  // The header is trimmed because the value for an empty token is "Bearer " with a trailing space;
  // both it and "Bearer" count as the same empty bearer. Missing facts leave their headers out
  // instead of sending them empty.
  EXPECT_EQ(rtrim(*auth), "Bearer");
  EXPECT_EQ(seen[0].header("X-BRAND-KEY"), "Test OS");
  EXPECT_FALSE(seen[0].header("X-MODEL-KEY"));
  EXPECT_FALSE(seen[0].header("X-ANDROID-ID-KEY"));
  EXPECT_EQ(seen[0].header("X-PLATFORM"), "linux");
  EXPECT_TRUE(seen[0].header("X-APP-VERSION"));
}

TEST_F(ServiceTest, UnreadableTokenStoreLeavesAuthorizationOut) {
  // Unlike the empty token above, a store that cannot be read gives nullopt, and the request then
  // has no Authorization header at all.
  store_->unreadable = true;
  test::runTask(vpnApi_->getConfig());
  EXPECT_FALSE(sandbox_->requests("GET", "/api/v1/settings").at(0).header("Authorization"));
}

// bodyIndex is the expected index of the response body variant: 0 for no body, 1 for JSON, 2 for
// text. serviceMessageOf reads "message" from a JSON object, takes a text body whole, and
// otherwise returns the fallback.
TEST_F(ServiceTest, FailureShapesOfNonSuccessAnswers) {
  signIn();
  struct Case {
    const char* name;
    int status;
    nlohmann::json body;
    const char* contentType;
    int bodyIndex;  // 0 absent, 1 JSON, 2 text
    std::string message;
  };
  const Case cases[] = {
      {"JSON object", 500, {{"message", "x"}}, "application/json", 1, "x"},
      {"JSON without message", 422, {{"errors", {"a"}}}, "application/json", 1, "fallback"},
      {"text", 503, "Service down", "text/plain", 2, "Service down"},
      {"empty", 404, nullptr, "text/plain", 0, "fallback"},
      {"payment", 402, {{"message", "Top up"}}, "application/json", 1, "Top up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedAnswer a;
    a.method = "GET";
    a.path = "/api/v1/profile";
    a.status = c.status;
    a.body = c.body;
    a.contentType = c.contentType;
    sandbox_->script(a);
    HttpFailure f = failureOf(vpnApi_->getProfile());
    EXPECT_EQ(f.kind(), HttpFailureKind::kBadResponse);
    ASSERT_TRUE(f.response());
    EXPECT_EQ(f.response()->statusCode, c.status);
    EXPECT_EQ(f.response()->body.index(), static_cast<size_t>(c.bodyIndex));
    EXPECT_EQ(serviceMessageOf(f, "fallback"), c.message);
    // The failure keeps the URL as the client built it: baseUrl() already ends in "/api", so it
    // plus "/v1/profile" matches the "/api/v1/profile" path the sandbox records.
    EXPECT_EQ(f.request().url, sandbox_->baseUrl() + "/v1/profile");
  }
  // None of the five statuses is 401, so no answer here started a token refresh, 402 included.
  EXPECT_TRUE(sandbox_->requests("POST", "/api/oauth/token/refresh").empty());
}

TEST_F(ServiceTest, MalformedSuccessfulAnswersAreFormatErrors) {
  signIn();
  struct Case {
    const char* name;
    std::string method, path;
    nlohmann::json body;
    const char* contentType;
    std::function<Task<void>(VpnApi&)> call;
  };
  // drop awaits a call and discards its result, so calls with different result types all fit the
  // one Task<void> field of Case.
  auto drop = [](auto task) -> Task<void> { (void)co_await std::move(task); };
  // The only server in the page has nothing but an id; the whole page is expected to fail rather
  // than skip that entry.
  nlohmann::json badPage = {
      {"hasMorePage", false}, {"totalCount", 1}, {"onPage", 1}, {"servers", {{{"id", 1}}}}};
  const Case cases[] = {
      {"profile missing keys",
       "GET",
       "/api/v1/profile",
       {{"id", 1}},
       "application/json",
       [&](VpnApi& api) { return drop(api.getProfile()); }},
      {"settings as text", "GET", "/api/v1/settings", "not json", "text/plain",
       [&](VpnApi& api) { return drop(api.getConfig()); }},
      {"settings as a JSON array", "GET", "/api/v1/settings", nlohmann::json::array(),
       "application/json", [&](VpnApi& api) { return drop(api.getConfig()); }},
      {"empty body", "GET", "/api/v1/profile", nullptr, "application/json",
       [&](VpnApi& api) { return drop(api.getProfile()); }},
      {"one bad server fails the page", "POST", "/api/v1/servers", badPage, "application/json",
       [&](VpnApi& api) { return drop(api.getServers(1, "")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedAnswer a;
    a.method = c.method;
    a.path = c.path;
    a.status = 200;
    a.body = c.body;
    a.contentType = c.contentType;
    sandbox_->script(a);
    // Malformed bodies raise JsonFormatError, not HttpFailure; failureOf would let it through, so
    // EXPECT_THROW checks the type instead.
    EXPECT_THROW(test::runTask(c.call(*vpnApi_)), JsonFormatError);
  }
  // checkAccess reads no body: any 2xx grants access.
  test::ScriptedAnswer ok;
  // A 204 with an unparseable body must still count as access granted, because checkAccess never
  // parses the answer.
  ok.method = "GET";
  ok.path = "/api/v2/servers/check/access/5";
  ok.status = 204;
  ok.body = "{broken";
  sandbox_->script(ok);
  EXPECT_NO_THROW(test::runTask(vpnApi_->checkAccess(5)));
}

TEST_F(ServiceTest, UntrustedCertificateAndRefusedConnection) {
  // A default HttpClientSettings has no extraCaFile, so only the system store is used; the
  // handshake fails before any HTTP request, and the sandbox records no login.
  HttpClientSettings systemOnly;  // no extra CA: the sandbox's test CA is unknown
  auto client = HttpClient::create(systemOnly);
  HttpAuthApi api(client, sandbox_->baseUrl());
  HttpFailure bad = failureOf(api.login(sandbox_->email(), sandbox_->password()));
  EXPECT_EQ(bad.kind(), HttpFailureKind::kBadCertificate);
  EXPECT_FALSE(bad.response());
  EXPECT_TRUE(sandbox_->requests("POST", "/api/oauth/login").empty());

  // Nothing is expected to listen on port 1 of the loopback address, so the failure is a
  // connection error with the underlying error set and no response; the message therefore falls
  // back.
  HttpAuthApi refused(HttpClient::create(settings()), "https://127.0.0.1:1/api");
  HttpFailure f = failureOf(refused.login("a@b.c", "x"));
  EXPECT_EQ(f.kind(), HttpFailureKind::kConnectionError);
  EXPECT_TRUE(f.error());
  EXPECT_EQ(serviceMessageOf(f, "fallback"), "fallback");
}

TEST_F(ServiceTest, ConnectTimeOutWithoutResponse) {
  // The connection to this listener is expected not to complete, so only the connect time-out can
  // end the login.
  test::FullBacklogListener listener;
  HttpClientSettings s = settings();
  s.connectTimeout = 1s;  // the shipped 15 s, shortened so the test stays quick
  HttpAuthApi api(HttpClient::create(s),
                  "https://127.0.0.1:" + std::to_string(listener.port()) + "/api");
  auto started = std::chrono::steady_clock::now();
  HttpFailure f = failureOf(api.login("a@b.c", "x"));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(f.kind(), HttpFailureKind::kConnectionTimeout) << f.toString();
  EXPECT_FALSE(f.response());
  EXPECT_EQ(serviceMessageOf(f, "fallback"), "fallback");
  // The failure text names the configured time-out ("1 s"). The 900 ms lower bound leaves 100 ms
  // of slack below that time-out, so the failure could not have come early from something else.
  EXPECT_NE(f.toString().find("1 s"), std::string::npos) << f.toString();
  EXPECT_GE(waited, 900ms);
}

TEST_F(ServiceTest, SlowAnswersAreNotCutOffByTheConnectTimeOut) {
  // The connect time-out must not bound reading: an answer 2.5 s late still arrives with a
  // 1 s connect time-out, over a fresh TLS connection.
  HttpClientSettings s = settings();
  // The answer comes 2500 ms after the request, more than twice the 1 s connect time-out; the 2400
  // ms check confirms the client really waited that long.
  s.connectTimeout = 1s;
  HttpAuthApi api(HttpClient::create(s), sandbox_->baseUrl());
  test::ScriptedAnswer slow;
  slow.method = "POST";
  slow.path = "/api/oauth/login";
  slow.status = std::nullopt;  // answered by the route itself, late
  slow.delayMs = 2500;
  sandbox_->script(slow);
  auto started = std::chrono::steady_clock::now();
  TokenDto dto = test::runTask(api.login(sandbox_->email(), sandbox_->password()), 30s);
  EXPECT_FALSE(dto.accessToken.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2400ms);
}

// The ten scripted 302s all point back to /api/loop. The client follows five redirects and then
// surfaces the sixth 302 as a kBadResponse failure: 1 + 5 = 6 recorded requests, with four
// scripted answers never used.
TEST_F(ServiceTest, RedirectsAreFollowedAtMostFiveTimes) {
  auto client = HttpClient::create(settings());
  test::ScriptedAnswer hop;
  hop.method = "GET";
  hop.path = "/api/loop";
  hop.status = 302;
  hop.body = nullptr;
  hop.headers = {{"Location", "/api/loop"}};
  hop.times = 10;
  sandbox_->script(hop);
  HttpRequest request;
  request.url = sandbox_->baseUrl() + "/loop";
  HttpFailure f = failureOf(client->fetch(request));
  EXPECT_EQ(f.kind(), HttpFailureKind::kBadResponse);
  EXPECT_EQ(f.statusCode(), 302);
  EXPECT_EQ(sandbox_->requests("GET", "/api/loop").size(), 6u);  // the request and 5 redirects

  sandbox_->reset();
  // The second case is one redirect, to an absolute URL on the same origin; the final response
  // reports the URL it came from, not the one requested.
  hop.headers = {{"Location", sandbox_->baseUrl() + "/v1/settings"}};
  hop.times = 1;
  sandbox_->script(hop);
  HttpResponse r = test::runTask(client->fetch(request));
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_EQ(r.url, sandbox_->baseUrl() + "/v1/settings");
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(r.body));
}

TEST_F(ServiceTest, ARedirectFromHttpsToHttpIsRefused) {
  // The plain server is set up to answer with a valid settings body, so any request reaching it
  // would show up in arrivals().
  test::LocalHttpServer plain;  // where the redirect points: nothing may arrive there
  plain.answer(200, R"({"min_version_code":"1"})", "application/json");
  test::ScriptedAnswer hop;
  hop.method = "GET";
  hop.path = "/api/v1/settings";
  hop.status = 302;
  hop.body = nullptr;
  hop.headers = {{"Location", plain.origin() + "/api/v1/settings"}};
  sandbox_->script(hop);
  // Signing in after scripting is fine, because the hop only answers GET /api/v1/settings, and the
  // login is a POST.
  signIn();

  HttpFailure f = failureOf(vpnApi_->getConfig());
  EXPECT_EQ(f.kind(), HttpFailureKind::kBadResponse);
  EXPECT_EQ(f.statusCode(), 302);
  // The refused hop comes back as the 302 itself, with a message naming the reason and the
  // plain-http target; it is not a 401, so no refresh follows.
  EXPECT_NE(f.toString().find("leaves https"), std::string::npos) << f.toString();
  EXPECT_NE(f.toString().find(plain.origin()), std::string::npos) << f.toString();
  EXPECT_TRUE(plain.arrivals().empty());
  EXPECT_EQ(refreshCount(), 0u);
}

// The token would travel in the clear, and the configuration could be replaced on the way:
// neither a request that carries the token nor a download is sent to a plain-http address.
TEST_F(ServiceTest, TokenRequestsAndDownloadsAreNeverSentOverPlainHttp) {
  // expectRefused checks that the refusal happens before sending: kind kUnknown, no response, and
  // a message that names the URL.
  test::LocalHttpServer plain;  // it would answer; nothing may arrive there
  plain.answer(200, R"({"min_version_code":"1"})", "application/json");
  signIn();
  auto expectRefused = [&](const HttpFailure& f, const std::string& url) {
    EXPECT_EQ(f.kind(), HttpFailureKind::kUnknown) << f.toString();
    EXPECT_FALSE(f.response());
    EXPECT_NE(f.toString().find("https only"), std::string::npos) << f.toString();
    EXPECT_NE(f.toString().find(url), std::string::npos) << f.toString();
  };

  // This API shares the token-carrying client chain, so the bearer token would be attached; the
  // refusal must come from the plain-http scheme alone.
  HttpVpnApi overHttp(apiClient_.client, plain.origin() + "/api");
  expectRefused(failureOf(overHttp.getConfig()), plain.origin() + "/api/v1/settings");

  // A configuration address the service hands out, downloaded as a connect does; with an
  // unreadable token store the request carries no token and is still refused.
  const std::string config = plain.origin() + "/api/v1/config/1.ovpn";
  FileDownloadService downloads(apiClient_.client);
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "without a token" : "with the token");
    store_->unreadable = unreadable;
    expectRefused(failureOf(downloads.downloadAnyFile("http.ovpn", config)), config);
  }
  std::string docs = test::runTask(FileDownloadService::documentsDirectory());
  // A refused download must leave no file in the cache path the download service writes to.
  EXPECT_FALSE(std::filesystem::exists(docs + "/velmora/cache/vpn/http.ovpn"));
  // A download is refused by any client, also one without the token in its chain.
  const std::string file = std::string(g_get_home_dir()) + "/plain/file.ovpn";
  // The auth client is used here, not the VPN chain, so the download refusal cannot depend on the
  // chain carrying a token.
  expectRefused(failureOf(authClient_.client->download(config, file)), config);
  EXPECT_FALSE(std::filesystem::exists(file));

  // Nothing arrived, and no refresh was started.
  EXPECT_TRUE(plain.arrivals().empty());
  // Refusals are not 401 answers, so refreshCount stays at zero.
  EXPECT_EQ(refreshCount(), 0u);
}

TEST_F(ServiceTest, CredentialsAndIdentificationStayWithTheirOrigin) {
  // Each of these headers must reach the same origin and be dropped when a redirect leads to
  // another origin.
  const char* identification[] = {"Authorization",    "X-APP-VERSION",  "X-APP-CODE", "X-BRAND-KEY",
                                  "X-ANDROID-ID-KEY", "X_PACKAGE_NAME", "X-PLATFORM"};
  struct Case {
    const char* name;
    std::string location;
    bool keeps;
  };
  // The sandbox's certificate also names "localhost": another origin on the same server.
  const Case cases[] = {
      {"same origin", "/api/v1/settings", true},
      {"another host", "https://localhost:" + std::to_string(sandbox_->port()) + "/api/v1/settings",
       false},
  };
  // Device facts of the test's own, so that every identification header has a value.
  std::string dir = std::string(g_get_home_dir()) + "/facts";
  // This time VERSION and a machine id are present, so the model and device id headers have values
  // and every name in the list can be checked on the first request.
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/os-release") << "NAME=\"Test OS\"\nVERSION=\"7 (test)\"\n";
  std::ofstream(dir + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
  LinuxDeviceInfoRepository::Sources sources;
  sources.machineIdPath = dir + "/machine-id";
  sources.osReleasePaths = {dir + "/os-release"};
  sources.lsbReleasePath = dir + "/lsb-release";
  buildClients(nullptr, std::make_shared<GetDeviceInfoInteractor>(
                            std::make_shared<LinuxDeviceInfoRepository>(sources)));
  std::string token = signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared for each case, so seen holds exactly the redirected request and its
    // follow-up. Both land on the same sandbox path, whichever host name the Location uses.
    sandbox_->clearRequests();
    test::ScriptedAnswer hop;
    hop.method = "GET";
    hop.path = "/api/v1/settings";
    hop.status = 302;
    hop.body = nullptr;
    hop.headers = {{"Location", c.location}};
    sandbox_->script(hop);

    EXPECT_FALSE(test::runTask(vpnApi_->getConfig()).currentVersion.empty());
    auto seen = sandbox_->requests("GET", "/api/v1/settings");
    ASSERT_EQ(seen.size(), 2u);
    // The follow-up (seen[1]) keeps all identification headers only when the origin is the same;
    // toward "localhost" every one of them, the bearer token included, must be missing.
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + token);
    for (const char* name : identification) {
      EXPECT_TRUE(seen[0].header(name)) << name;
      EXPECT_EQ(seen[1].header(name).has_value(), c.keeps) << name;
    }
  }
}

// The download goes through the VPN chain into a nested directory the test itself never creates. A
// failed second download must leave neither the target file nor anything else beside the first
// one.
TEST_F(ServiceTest, DownloadStreamsToTheFileAndLeavesNothingOnFailure) {
  std::string token = signIn();
  auto page = test::runTask(vpnApi_->getServers(1, ""));
  ASSERT_FALSE(page.servers.empty());
  std::string url = page.servers[0]->vpnConfigUrl;
  std::string dir = std::string(g_get_home_dir()) + "/downloads/deeper";
  std::string path = dir + "/config.ovpn";

  HttpResponse r = test::runTask(apiClient_.client->download(url, path));
  EXPECT_EQ(r.statusCode, 200);
  // The body is std::monostate because the content was streamed to the file, not kept in the
  // response.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body));
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(content.find("client"), std::string::npos);
  // The download went through the VPN chain: bearer token and identification headers.
  auto url_path = url.substr(url.find("/api/"));
  auto got = sandbox_->requests("GET", url_path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(got[0].header("X-PLATFORM"), "linux");

  test::ScriptedAnswer refuse;
  refuse.method = "GET";
  refuse.path = url_path;
  refuse.status = 500;
  refuse.body = {{"message", "broken"}};
  sandbox_->script(refuse);
  std::string other = dir + "/other.ovpn";
  HttpFailure f = failureOf(apiClient_.client->download(url, other));
  EXPECT_EQ(f.statusCode(), 500);
  EXPECT_EQ(serviceMessageOf(f, "fallback"), "broken");
  EXPECT_FALSE(std::filesystem::exists(other));
  // Only config.ovpn may remain in the directory, so no partial or temporary file from the failed
  // download is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "config.ovpn") << "left behind: " << entry.path();
  }
}

TEST_F(ServiceTest, RequestLogHidesSecrets) {
  // The logger is built with true for this test; its output goes to stdout and is captured there.
  buildClients(std::make_shared<RequestLogger>(true));
  testing::internal::CaptureStdout();
  std::string token;
  std::string fresh;
  VpnServersInfo page;
  try {
    token = signIn();
    fresh = test::runTask(authApi_->refreshToken("Bearer " + token)).accessToken;
    // The refresh above spent the sign-in token, so the fresh one is put in the store by hand, as
    // a saved refresh would; the servers request then authenticates with it.
    store_->token.accessToken = fresh;
    page = test::runTask(vpnApi_->getServers(1, ""));
  } catch (...) {
    // If a step throws, the capture is released before rethrowing, so stdout is not left captured
    // for the following tests.
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(page.servers.empty());
  // The fresh token must not appear anywhere in the log, just as the old token, the password and
  // the server's userPassword checked below must not.
  EXPECT_EQ(out.find(fresh), std::string::npos);
  EXPECT_NE(out.find("*** Request ***"), std::string::npos);
  EXPECT_NE(out.find("*** Response ***"), std::string::npos);
  EXPECT_NE(out.find("password=***"), std::string::npos);
  EXPECT_NE(out.find("Authorization: ***"), std::string::npos);
  EXPECT_NE(out.find(R"("accessToken":"***")"), std::string::npos);
  EXPECT_NE(out.find(R"("userPassword":"***")"), std::string::npos);
  EXPECT_EQ(out.find(sandbox_->password()), std::string::npos);
  EXPECT_EQ(out.find(token), std::string::npos);
  EXPECT_EQ(out.find(page.servers[0]->userPassword), std::string::npos);
}

// ---- token refresh -------------------------------------------------------------------------
// Each test stops the refresh at a known point (the store's writes gate, or a request held on
// its way out) and waits for the interceptor's own state, never for time to pass.

TEST_F(ServiceTest, ConcurrentUnauthorizedRequestsShareOneRefresh) {
  // A 401 from the first caller starts the one refresh, and closing the writes gate holds that
  // refresh in its save. The next two callers get their 401s while it is open and queue up;
  // waitingCount() == 3 counts the starter too.
  std::string old = signIn();
  sandbox_->expireTokens();
  auto auth = authInterceptor();
  store_->writes.close();  // the refresh stays open in its save while the others arrive

  auto profile = vpnApi_->getProfile();
  // Waiting for the save to reach the gate proves the refresh call has already succeeded before
  // the other two requests are sent.
  test::runLoopUntil([&] { return store_->writes.waiting() == 1; });
  auto servers = vpnApi_->getServers(1, "");
  auto config = vpnApi_->getConfig();  // anonymous-capable, but an expired token is refused
  test::runLoopUntil([&] { return auth->waitingCount() == 3; });
  EXPECT_TRUE(auth->isRefreshing());
  store_->writes.open();

  EXPECT_EQ(test::runTask(profile).email, sandbox_->email());
  EXPECT_FALSE(test::runTask(servers).servers.empty());
  EXPECT_FALSE(test::runTask(config).currentVersion.empty());

  // Three 401s, yet one refresh and one save; signIn wrote store_->token directly, so that save is
  // the refresh's.
  EXPECT_EQ(refreshCount(), 1u);
  EXPECT_EQ(store_->saves, 1);
  EXPECT_EQ(store_->clears, 0);
  std::string fresh = store_->token.accessToken;
  EXPECT_NE(fresh, old);
  for (const char* path : {"/api/v1/profile", "/api/v1/settings"}) {
    auto seen = sandbox_->requests("GET", path);
    // Each path was sent twice: first with the expired token, then repeated with the refreshed
    // one.
    ASSERT_EQ(seen.size(), 2u) << path;
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + old);
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + fresh);
    EXPECT_EQ(seen[1].header("X-PLATFORM"), "linux");  // the repeat passed the whole chain
  }
  EXPECT_FALSE(auth->isRefreshing());
  EXPECT_EQ(auth->waitingCount(), 0u);
}

TEST_F(ServiceTest, AQueuedRepeatThatFailsCompletesWithItsOwn401) {
  signIn();
  sandbox_->expireTokens();
  // The servers request is answered 401 and then 500, while the profile request gets normal
  // answers and starts the refresh.
  for (int status : {401, 500}) {  // the queued request's first answer, then its repeat's
    test::ScriptedAnswer a;
    a.method = "POST";
    a.path = "/api/v1/servers";
    a.status = status;
    a.body = {{"message", "answer " + std::to_string(status)}};
    sandbox_->script(a);
  }
  auto auth = authInterceptor();
  store_->writes.close();
  auto profile = vpnApi_->getProfile();
  test::runLoopUntil([&] { return store_->writes.waiting() == 1; });
  auto servers = vpnApi_->getServers(1, "");
  test::runLoopUntil([&] { return auth->waitingCount() == 2; });
  store_->writes.open();

  EXPECT_EQ(test::runTask(profile).email, sandbox_->email());
  // The repeat got 500, but the caller receives the failure of its original 401, with the scripted
  // "answer 401" message.
  HttpFailure f = failureOf(std::move(servers));
  EXPECT_EQ(f.statusCode(), 401);
  EXPECT_EQ(serviceMessageOf(f, ""), "answer 401");
  EXPECT_EQ(sandbox_->requests("POST", "/api/v1/servers").size(), 2u);
  EXPECT_EQ(refreshCount(), 1u);
  EXPECT_EQ(store_->clears, 0);  // the refresh itself succeeded; a 500 says nothing of the token
  EXPECT_EQ(auth->waitingCount(), 0u);
}

TEST_F(ServiceTest, FailedRefreshSignsOutAndEveryCallerGetsItsOwn401) {
  // The sandbox does not know this token, so the refresh is refused; the store's clear is then
  // held at the closed gate while the servers request queues.
  store_->token = UserToken{"unknown-token", "Bearer", 3600, false};
  auto auth = authInterceptor();
  store_->writes.close();  // the refused refresh stays open in its clear

  auto profile = vpnApi_->getProfile();
  test::runLoopUntil([&] { return store_->writes.waiting() == 1; });
  auto servers = vpnApi_->getServers(1, "");
  test::runLoopUntil([&] { return auth->waitingCount() == 2; });
  store_->writes.open();

  HttpFailure first = failureOf(std::move(profile));
  HttpFailure second = failureOf(std::move(servers));
  EXPECT_EQ(first.statusCode(), 401);
  EXPECT_EQ(second.statusCode(), 401);
  EXPECT_EQ(first.request().url, sandbox_->baseUrl() + "/v1/profile");
  // Each caller gets the failure of its own request, query string included; the failure is the
  // original request, not a repeat, since nothing was repeated.
  EXPECT_EQ(second.request().url, sandbox_->baseUrl() + "/v1/servers?page=1&search=");
  EXPECT_FALSE(first.request().extra.contains(AuthInterceptor::kRepeatedMark));

  auto refreshes = sandbox_->requests("POST", "/api/oauth/token/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].header("Authorization"), "Bearer unknown-token");
  // One refused refresh gives exactly one clear, which empties the stored access token.
  EXPECT_EQ(store_->clears, 1);
  EXPECT_EQ(store_->token.accessToken, "");
  // Nothing was repeated.
  EXPECT_EQ(sandbox_->requests("GET", "/api/v1/profile").size(), 1u);
  EXPECT_FALSE(auth->isRefreshing());
}

TEST_F(ServiceTest, ACallerThatGoesAwayMidRefreshCancelsOnlyItsOwnRequest) {
  struct Case {
    const char* name;
    bool inTheSave;  // dropped while the new token is being saved, else during the refresh call
  };
  // The store and clients are rebuilt for each case, so saves and clears start at zero and a fresh
  // interceptor is used.
  for (const Case& c : {Case{"during the refresh call", false}, Case{"during the save", true}}) {
    SCOPED_TRACE(c.name);
    sandbox_->reset();
    sandbox_->clearRequests();
    store_ = std::make_shared<MemoryTokenStore>();
    buildClients();
    signIn();
    sandbox_->expireTokens();
    auto auth = authInterceptor();
    if (!c.inTheSave) {
      // A 200 ms delay on the refresh answer keeps the refresh call in flight while the starting
      // caller is dropped.
      test::ScriptedAnswer slowRefresh;  // keeps the call open while the caller goes away
      slowRefresh.method = "POST";
      slowRefresh.path = "/api/oauth/token/refresh";
      slowRefresh.status = std::nullopt;
      slowRefresh.delayMs = 200;
      sandbox_->script(slowRefresh);
    }
    store_->writes.close();

    // The task is kept in an optional only so it can be destroyed mid-flight with reset().
    std::optional<Task<VpnUserProfileDto>> dropped = vpnApi_->getProfile();
    test::runLoopUntil(
        [&] { return c.inTheSave ? store_->writes.waiting() == 1 : auth->isRefreshing(); });
    dropped.reset();  // its provider was invalidated, say
    auto servers = vpnApi_->getServers(1, "");
    // The servers request queues behind the refresh that the dropped caller started;
    // waitingCount() == 1 shows the dropped one no longer counts.
    test::runLoopUntil([&] { return auth->waitingCount() == 1; });
    store_->writes.open();

    // The refresh went on without the caller that started it and served the one left.
    EXPECT_FALSE(test::runTask(servers).servers.empty());
    // The refresh finishes independently of the servers result, so the test waits for isRefreshing
    // to turn false before checking saves.
    test::runLoopUntil([&] { return !auth->isRefreshing(); });
    EXPECT_EQ(store_->saves, 1);
    EXPECT_EQ(sandbox_->requests("GET", "/api/v1/profile").size(), 1u) << "never repeated";

    // A later 401 refreshes as usual.
    sandbox_->expireTokens();
    EXPECT_EQ(test::runTask(vpnApi_->getProfile()).email, sandbox_->email());
    EXPECT_EQ(refreshCount(), 2u);
    EXPECT_EQ(store_->saves, 2);
    EXPECT_EQ(store_->clears, 0);
  }
}

TEST_F(ServiceTest, ALate401AfterAFinishedRefreshIsRepeatedWithoutRefreshingAgain) {
  std::string old = signIn();
  sandbox_->expireTokens();
  // The settings request leaves with the old token and is held until the refresh is over.
  auto hold = std::make_shared<HoldOnTheWayOut>("/v1/settings");
  apiClient_.client->addInterceptor(hold);
  auto late = vpnApi_->getConfig();
  test::runLoopUntil([&] { return hold->gate.waiting() == 1; });

  // The profile call runs a complete refresh and save while settings is still held, so the refresh
  // is over when the held request gets its 401.
  EXPECT_EQ(test::runTask(vpnApi_->getProfile()).email, sandbox_->email());
  std::string fresh = store_->token.accessToken;
  ASSERT_NE(fresh, old);
  EXPECT_FALSE(authInterceptor()->isRefreshing());
  hold->gate.open();

  // The late 401 is repeated with the stored fresh token and no second refresh, so the count stays
  // 1 and the token is not rotated again.
  EXPECT_FALSE(test::runTask(late).currentVersion.empty());
  EXPECT_EQ(refreshCount(), 1u) << "the rotated token was spent a second time";
  EXPECT_EQ(store_->saves, 1);
  EXPECT_EQ(store_->token.accessToken, fresh);
  auto seen = sandbox_->requests("GET", "/api/v1/settings");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + old);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + fresh);
}

TEST_F(ServiceTest, ARefreshThatOutlastsItsBoundEndsEveryWaiterWithItsOwn401) {
  // The shipped bound is 30 s; this one is short, yet long enough for both requests to be
  // waiting on the refresh on a loaded machine (ASan beside the tunnel tests).
  buildClients(nullptr, nullptr, 1500ms);
  // The 10 s delay on the refresh is far beyond the 1500 ms bound, yet within failureOf's 30 s
  // limit, so the failures must come from the bound.
  std::string old = signIn();
  sandbox_->expireTokens();
  test::ScriptedAnswer stalled;  // answered long after the bound
  stalled.method = "POST";
  stalled.path = "/api/oauth/token/refresh";
  stalled.status = std::nullopt;
  stalled.delayMs = 10000;
  sandbox_->script(stalled);
  auto auth = authInterceptor();

  testing::internal::CaptureStdout();
  std::optional<HttpFailure> first;
  std::optional<HttpFailure> second;
  try {
    auto profile = vpnApi_->getProfile();
    test::runLoopUntil([&] { return auth->isRefreshing(); });
    auto servers = vpnApi_->getServers(1, "");
    test::runLoopUntil([&] { return auth->waitingCount() == 2; });
    // Both callers end with their own 401 once the bound expires, and the interceptor reports the
    // overrun on stdout.
    first = failureOf(std::move(profile));
    second = failureOf(std::move(servers));
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first->statusCode(), 401);
  EXPECT_EQ(second->statusCode(), 401);
  EXPECT_NE(out.find("AuthInterceptor: the token refresh did not end within 1500 ms"),
            std::string::npos)
      << out;
  EXPECT_FALSE(auth->isRefreshing());
  EXPECT_EQ(store_->saves, 0);
  EXPECT_EQ(store_->clears, 0);  // an answer that never came says nothing about the token
  // A refresh that never answered neither saves nor clears, so the store keeps the old token.
  EXPECT_EQ(store_->token.accessToken, old);

  // The next 401 refreshes again.  The sandbox spent the old token on arrival, so this refresh
  // is refused and signs out: the caller still gets its answer, nothing waits.
  EXPECT_EQ(failureOf(vpnApi_->getProfile()).statusCode(), 401);
  // The second refresh reached the sandbox; the stalled first one is counted too, because
  // refreshCount counts requests as they arrived, answered or not.
  EXPECT_EQ(refreshCount(), 2u);
  EXPECT_EQ(store_->clears, 1);
  EXPECT_FALSE(auth->isRefreshing());
}

TEST_F(ServiceTest, ARepeatedRequestIsNotRefreshedAgain) {
  // The five scripted 401s outnumber the two profile requests made, so the repeat after the
  // successful refresh also gets 401.
  signIn();
  test::ScriptedAnswer unauthorized;
  unauthorized.method = "GET";
  unauthorized.path = "/api/v1/profile";
  unauthorized.status = 401;
  unauthorized.body = {{"message", "Unauthenticated."}};
  unauthorized.times = 5;
  sandbox_->script(unauthorized);

  HttpFailure f = failureOf(vpnApi_->getProfile());
  EXPECT_EQ(f.statusCode(), 401);
  EXPECT_FALSE(f.request().extra.contains(AuthInterceptor::kRepeatedMark));  // the first 401
  EXPECT_EQ(sandbox_->requests("GET", "/api/v1/profile").size(), 2u);
  EXPECT_EQ(sandbox_->requests("POST", "/api/oauth/token/refresh").size(), 1u);
  // The refresh succeeded and was saved once; when the repeat then gets a 401, no second refresh
  // follows and the new token is cleared.
  EXPECT_EQ(store_->saves, 1);
  EXPECT_EQ(store_->clears, 1);  // the refreshed token is signed out again
}

TEST_F(ServiceTest, OtherStatusesAndUnreadableStoresPassThroughUntouched) {
  std::string token = signIn();
  // Statuses other than 401, 403 among them, come back to the caller unchanged and start no
  // refresh.
  for (int status : {403, 500}) {
    test::ScriptedAnswer a;
    a.method = "GET";
    a.path = "/api/v1/profile";
    a.status = status;
    a.body = {{"message", "no"}};
    sandbox_->script(a);
    EXPECT_EQ(failureOf(vpnApi_->getProfile()).statusCode(), status);
  }
  // With the store unreadable, a 401 from the expired token is passed back as it is: no refresh,
  // no clear, and the stored token stays untouched.
  store_->unreadable = true;
  sandbox_->expireTokens();
  EXPECT_EQ(failureOf(vpnApi_->getProfile()).statusCode(), 401);
  EXPECT_TRUE(sandbox_->requests("POST", "/api/oauth/token/refresh").empty());
  EXPECT_EQ(store_->clears, 0);
  EXPECT_EQ(store_->token.accessToken, token);
}

}  // namespace
}  // namespace velmora
