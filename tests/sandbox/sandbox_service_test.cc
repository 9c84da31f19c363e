// The sandbox over real HTTPS: TLS with its own CA, both REST interfaces, token expiry and
// refresh, scripted answers, the request record and configuration downloads.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/sandbox/sandbox_fixture.h"

namespace velmora::test {
namespace {

using Json = SandboxJson;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Form encoding is what the sign-in and buy routes take. Both answer 415 to a JSON body.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// bearer("") gives "Bearer ", the signed-out form. The record keeps that form as "Bearer", without
// the trailing space.
Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// A temporary folder removed with the object.
class PrivateFolder {
 public:
  // On failure to create the folder, path_ stays empty.
  PrivateFolder() {
    gchar* dir = g_dir_make_tmp("sandbox-test-XXXXXX", nullptr);
    path_ = dir ? dir : "";
    g_free(dir);
  }
  // Removes the folder with everything written into it, through a child rm. If the child cannot be
  // spawned, the folder is left in place.
  ~PrivateFolder() {
    const char* rm[] = {"rm", "-rf", path_.c_str(), nullptr};
    GSubprocess* process = g_subprocess_newv(rm, G_SUBPROCESS_FLAGS_NONE, nullptr);
    if (process) {
      g_subprocess_wait(process, nullptr, nullptr);
      g_object_unref(process);
    }
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return path_; }
  // Overwrites any earlier file of the same name. The verify test relies on this when it rewrites
  // via.txt for every case.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
    return file;
  }

 private:
  std::string path_;
};

// Runs the sandbox program with `args` to its end; gives its exit status.
int runSandbox(const std::vector<std::string>& args, std::string* out = nullptr,
               std::string* err = nullptr) {
  const std::string program = SandboxFixture::programPath();
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GSubprocess* process =
      g_subprocess_newv(argv.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        nullptr);
  if (process == nullptr) return -1;
  gchar* stdoutText = nullptr;
  gchar* stderrText = nullptr;
  // Reads both pipes to their end while waiting for the process. A child writing a lot to either
  // stream therefore cannot block on a full pipe.
  g_subprocess_communicate_utf8(process, nullptr, nullptr, &stdoutText, &stderrText, nullptr);
  if (out) *out = stdoutText ? stdoutText : "";
  if (err) *err = stderrText ? stderrText : "";
  g_free(stdoutText);
  g_free(stderrText);
  const int status =
      g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  g_object_unref(process);
  return status;
}

// One sandbox for the whole suite, so the suite does not pay for a process start per test. SetUp
// resets it, which later tests show undoing added servers, balances and scripted answers. Tests
// that need other command-line options start their own fixture next to it.
class SandboxServiceTest : public testing::Test {
 protected:
  // No extra arguments, and openVpn false adds --no-openvpn. That is why a startup line reads
  // "OPENVPN off (--no-openvpn)".
  static void SetUpTestSuite() { sandbox_ = new SandboxFixture(SandboxOptions{{}, false}); }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override { sandbox_->reset(); }

  SandboxFixture& sb() { return *sandbox_; }
  // The server list is a POST with page and search in the query string and no body.
  HttpAnswer page(const std::string& query, const Headers& headers = {}) {
    return sb().request("POST", "/api/v1/servers" + query, headers);
  }
  // First seeded server matching the flags.
  Json seeded(bool onlyAuth, bool premium) {
    for (const Json& s : sb().servers()) {
      if (s["onlyAuth"] == onlyAuth && (s["type"] == "PREMIUM") == premium) return s;
    }
    throw std::runtime_error("no such seeded server");
  }

  static SandboxFixture* sandbox_;
};

SandboxFixture* SandboxServiceTest::sandbox_ = nullptr;

// ---- TLS ----

TEST_F(SandboxServiceTest, TlsIsTrustedWithItsCaOnlyAndNamesLoopbackAndLocalhost) {
  EXPECT_EQ(sb().request("GET", "/api/v1/settings").status, 200);
  EXPECT_EQ(
      sb().request("GET", "https://localhost:" + std::to_string(sb().port()) + "/api/v1/settings")
          .status,
      200);

  // A session with the system's trust store only must refuse the certificate.
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new("GET", (sb().baseUrl() + "/v1/settings").c_str());
  GError* error = nullptr;
  // A new session has no knowledge of the sandbox CA, so the handshake fails with
  // G_TLS_ERROR_BAD_CERTIFICATE and no body is read.
  GBytes* body = soup_session_send_and_read(session, msg, nullptr, &error);
  EXPECT_EQ(body, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) << error->message;
  g_clear_error(&error);
  if (body) g_bytes_unref(body);
  g_object_unref(msg);
  g_object_unref(session);
}

TEST_F(SandboxServiceTest, StartupLinesNameThePortTheCaAndTheOpenVpnSide) {
  // The startup protocol: PORT first, CA second, READY last and the OPENVPN line somewhere
  // between, hence at least four lines.
  const auto& lines = sb().startupLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "PORT " + std::to_string(sb().port()));
  EXPECT_EQ(lines[1], "CA " + sb().caFile());
  EXPECT_EQ(lines.back(), "READY");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OPENVPN off (--no-openvpn)"), lines.end());
  EXPECT_TRUE(g_file_test(sb().caFile().c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_EQ(sb().baseUrl(), "https://127.0.0.1:" + std::to_string(sb().port()) + "/api");
}

// ---- authentication service ----

TEST_F(SandboxServiceTest, LoginGivesATokenRecord) {
  // The @ in the e-mail address is percent-encoded as %40, as a form body requires.
  HttpAnswer answer = sb().request("POST", "/api/oauth/login", {},
                                   "email=user%40velmora.test&password=secret-pass-1", kForm);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.contentType, "application/json");
  Json token = answer.json();
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order they arrived, so this compares the order on the wire, not
  // just the set of keys.
  for (const auto& [key, value] : token.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"accessToken", "tokenType", "expiresIn", "defaultRedirect"}));
  EXPECT_TRUE(token["accessToken"].is_string());
  EXPECT_FALSE(token["accessToken"].get<std::string>().empty());
  EXPECT_EQ(token["tokenType"], "Bearer");
  // 3600 seconds is the lifetime when no --token-ttl is given and the control call has not changed
  // it.
  EXPECT_EQ(token["expiresIn"], 3600);
  EXPECT_EQ(token["defaultRedirect"], false);
}

// Every refusal answers JSON with a "message" string. Wrong credentials give 401, missing fields
// 422, a JSON body 415 and GET 405.
TEST_F(SandboxServiceTest, LoginRefusals) {
  struct Case {
    const char* name;
    const char* method;
    std::string body;
    const char* contentType;
    int status;
    const char* message;
  } cases[] = {
      {"wrong password", "POST", "email=user%40velmora.test&password=nope", kForm, 401,
       "Wrong e-mail or password."},
      {"unknown account", "POST", "email=nobody%40velmora.test&password=secret-pass-1", kForm, 401,
       "Wrong e-mail or password."},
      {"no password", "POST", "email=user%40velmora.test", kForm, 422,
       "The password field is required."},
      {"no e-mail", "POST", "password=secret-pass-1", kForm, 422, "The email field is required."},
      {"JSON body", "POST", R"({"email":"user@velmora.test","password":"secret-pass-1"})",
       "application/json", 415, "The sign-in takes an application/x-www-form-urlencoded body."},
      {"GET", "GET", "", "", 405, "Method not allowed; use POST."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer answer = sb().request(c.method, "/api/oauth/login", {}, c.body, c.contentType);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json()["message"], c.message);
  }
}

// Once expired, a token is refused even on the server list, which answers 200 to a request without
// any token (see TokensOnTheVpnRoutes). A stale token is worse than none.
TEST_F(SandboxServiceTest, ExpiredTokenGets401AndRefreshRotatesIt) {
  const std::string first = sb().login();
  EXPECT_EQ(page("?page=1&search=", bearer(first)).status, 200);
  EXPECT_EQ(sb().request("GET", "/api/v1/profile", bearer(first)).status, 200);

  sb().expireTokens();
  HttpAnswer refused = sb().request("GET", "/api/v1/profile", bearer(first));
  EXPECT_EQ(refused.status, 401);
  // The answer's header map keeps names as sent, so the lookup uses the exact spelling
  // WWW-Authenticate.
  EXPECT_EQ(refused.headers["WWW-Authenticate"], "Bearer");
  EXPECT_EQ(page("?page=1&search=", bearer(first)).status, 401);

  // The refresh authenticates with the expired token itself and answers a new token record.
  HttpAnswer refreshed = sb().request("POST", "/api/oauth/token/refresh", bearer(first));
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const std::string second = refreshed.json()["accessToken"];
  EXPECT_NE(second, first);
  EXPECT_EQ(refreshed.json()["tokenType"], "Bearer");
  EXPECT_EQ(sb().request("GET", "/api/v1/profile", bearer(second)).json()["email"],
            SandboxFixture::kEmail);

  // An exchanged token is spent; an empty or foreign one never refreshes.
  EXPECT_EQ(sb().request("POST", "/api/oauth/token/refresh", bearer(first)).status, 401);
  EXPECT_EQ(sb().request("POST", "/api/oauth/token/refresh", bearer("")).status, 401);
  EXPECT_EQ(sb().request("POST", "/api/oauth/token/refresh", bearer("forged")).status, 401);
  // No Authorization header at all.
  EXPECT_EQ(sb().request("POST", "/api/oauth/token/refresh", {}).status, 401);
  // The refresh takes no body.
  EXPECT_EQ(
      sb().request("POST", "/api/oauth/token/refresh", bearer(second), "{}", "application/json")
          .status,
      400);
}

TEST_F(SandboxServiceTest, TokenLifetimeComesFromTheControlCallAndTheCommandLine) {
  // A lifetime of 0 seconds makes a freshly issued token expire at once, so the very next request
  // is refused.
  sb().setTokenTtl(0);
  const std::string token = sb().login();
  EXPECT_EQ(sb().request("GET", "/api/v1/profile", bearer(token)).status, 401);

  // A second sandbox checks the same rule from the command line. Its sign-in reports the lifetime
  // as expiresIn 0.
  SandboxFixture shortLived(SandboxOptions{{"--token-ttl", "0"}, false});
  HttpAnswer login = shortLived.request("POST", "/api/oauth/login", {},
                                        "email=user%40velmora.test&password=secret-pass-1", kForm);
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(login.json()["expiresIn"], 0);
  EXPECT_EQ(
      shortLived.request("GET", "/api/v1/profile", bearer(login.json()["accessToken"])).status,
      401);
}

// ---- VPN service: catalogue ----

TEST_F(SandboxServiceTest, PagesCoverTheCatalogueOnce) {
  // Ids from all pages. A failed insert means a server appeared on two pages.
  std::set<int64_t> ids;
  struct Expect {
    int page;
    bool more;
    int onPage;
  } pages[] = {{1, true, 10}, {2, true, 10}, {3, false, 4}, {4, false, 0}, {99, false, 0}};
  for (const Expect& e : pages) {
    SCOPED_TRACE(e.page);
    HttpAnswer answer = page("?page=" + std::to_string(e.page) + "&search=");
    ASSERT_EQ(answer.status, 200) << answer.body;
    Json info = answer.json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"hasMorePage", "totalCount", "onPage", "servers"}));
    EXPECT_EQ(info["hasMorePage"], e.more);
    EXPECT_EQ(info["totalCount"], 24);
    EXPECT_EQ(info["onPage"], e.onPage);
    EXPECT_EQ(info["servers"].size(), static_cast<size_t>(e.onPage));
    for (const Json& s : info["servers"]) EXPECT_TRUE(ids.insert(s["id"].get<int64_t>()).second);
  }
  EXPECT_EQ(ids.size(), 24u);
}

// page must be a positive whole number and both query fields must be present. Anything else gives
// 422.
TEST_F(SandboxServiceTest, PageRequestRulesAndSearch) {
  struct Case {
    std::string query;
    int status;
  } cases[] = {{"?page=0&search=", 422}, {"?page=-1&search=", 422}, {"?page=x&search=", 422},
               {"?search=", 422},        {"?page=1", 422},          {"?page=1.5&search=", 422},
               {"?page=1&search=", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(page(c.query).status, c.status);
  }
  // The list route refuses GET with 405. A JSON body gives 400, because the route takes no body at
  // all.
  EXPECT_EQ(sb().request("GET", "/api/v1/servers?page=1&search=").status, 405);
  EXPECT_EQ(
      sb().request("POST", "/api/v1/servers?page=1&search=", {}, "{}", "application/json").status,
      400);

  // The search ignores case. The seeded catalogue holds exactly two servers in Japan.
  Json japan = page("?page=1&search=JAPAN").json();
  EXPECT_EQ(japan["totalCount"], 2);
  EXPECT_EQ(japan["hasMorePage"], false);
  for (const Json& s : japan["servers"]) EXPECT_EQ(s["country"], "Japan");

  // With --page-size 5 the first of the 24 servers' pages holds 5 and says more follow.
  SandboxFixture small(SandboxOptions{{"--page-size", "5"}, false});
  Json first = small.request("POST", "/api/v1/servers?page=1&search=").json();
  EXPECT_EQ(first["onPage"], 5);
  EXPECT_EQ(first["hasMorePage"], true);
}

// The search matches the country or the address, ignoring case, and nothing else (host names
// hold city codes that would make a country search find other countries).
TEST_F(SandboxServiceTest, SearchMatchesCountryOrAddressIgnoringCase) {
  struct Case {
    const char* search;
    int total;
  } cases[] = {{"japan", 2}, {"JAPAN", 2},         {"aPaN", 2}, {"land", 7},
               {"fra", 2},   {"198.51.100.11", 1}, {"zzz", 0},  {"", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    // Percent-encodes the search so it travels as a single query value.
    gchar* escaped = g_uri_escape_string(c.search, nullptr, FALSE);
    Json info = page(std::string("?page=1&search=") + escaped).json();
    g_free(escaped);
    EXPECT_EQ(info["totalCount"], c.total);
    std::string needle = c.search;
    // Lowercasing needle and country reproduces the sandbox's case-blind match. The address is
    // compared unchanged.
    for (auto& ch : needle) ch = g_ascii_tolower(ch);
    for (const Json& s : info["servers"]) {
      std::string country = s["country"].get<std::string>();
      std::string ip = s["ip"].get<std::string>();
      for (auto& ch : country) ch = g_ascii_tolower(ch);
      EXPECT_TRUE(country.find(needle) != std::string::npos || ip.find(needle) != std::string::npos)
          << s.dump();
    }
  }
}

// --servers N: a large catalogue with distinct addresses, countries cycled over a small pool
// of flags the sandbox serves itself, and all three kinds of server.
TEST_F(SandboxServiceTest, GeneratedCatalogueIsLargeVariedAndPaged) {
  // 1000 servers at 100 per page make pages 1 to 10 full and page 11 empty. Page 10, the last full
  // one, already says hasMorePage false.
  SandboxFixture big(SandboxOptions{{"--servers", "1000", "--page-size", "100"}, false});
  std::set<std::string> ips, flags, countries;
  int free = 0, signIn = 0, premium = 0;
  for (int p = 1; p <= 11; ++p) {
    Json info =
        big.request("POST", "/api/v1/servers?page=" + std::to_string(p) + "&search=").json();
    EXPECT_EQ(info["totalCount"], 1000);
    EXPECT_EQ(info["hasMorePage"], p < 10);
    EXPECT_EQ(info["onPage"], p <= 10 ? 100 : 0);
    for (const Json& s : info["servers"]) {
      EXPECT_TRUE(ips.insert(s["ip"].get<std::string>()).second);
      flags.insert(s["iconUrl"].get<std::string>());
      countries.insert(s["country"].get<std::string>());
      const bool isPremium = s["type"] == "PREMIUM";
      premium += isPremium;
      signIn += s["onlyAuth"].get<bool>();
      // A free server is one that is neither premium nor sign-in only. Each kind must occur at
      // least once.
      free += !isPremium && !s["onlyAuth"].get<bool>();
      if (!isPremium) {
        // Only premium servers carry a price; the others cost 0 coins an hour.
        EXPECT_EQ(s["hourPriceInCoins"], 0);
      }
    }
  }
  EXPECT_EQ(ips.size(), 1000u);
  // One flag image per country, 19 of them, and each must be served as PNG by the same sandbox.
  EXPECT_EQ(countries.size(), flags.size());
  EXPECT_EQ(flags.size(), 19u);
  EXPECT_GT(free, 0);
  EXPECT_GT(signIn, 0);
  EXPECT_GT(premium, 0);
  for (const std::string& flag : flags) {
    // iconUrl is an absolute URL on the sandbox's origin, which request() accepts as its target.
    HttpAnswer image = big.request("GET", flag);
    EXPECT_EQ(image.status, 200) << flag;
    EXPECT_EQ(image.contentType, "image/png");
  }
  // The reset keeps the generated catalogue; a search finds the matches only.
  big.reset();
  Json sweden = big.request("POST", "/api/v1/servers?page=1&search=SWEDEN").json();
  EXPECT_GT(sweden["totalCount"].get<int>(), 0);
  for (const Json& s : sweden["servers"]) EXPECT_EQ(s["country"], "Sweden");
  // A negative server count is refused with exit status 2, like the other bad arguments.
  EXPECT_EQ(runSandbox({"--servers", "-1"}), 2);
}

TEST_F(SandboxServiceTest, ServerRecordsAreCompleteAndVaried) {
  // The exact key order of every record in the list.
  const std::vector<std::string> order = {"id",
                                          "country",
                                          "ip",
                                          "ping",
                                          "iconUrl",
                                          "userName",
                                          "userPassword",
                                          "vpnConfigUrl",
                                          "downloadSpeed",
                                          "uploadSpeed",
                                          "hostName",
                                          "onlyAuth",
                                          "hourPriceInCoins",
                                          "compatMode",
                                          "type"};
  std::set<std::string> countries;
  int premium = 0, onlyAuth = 0, free = 0;
  for (int p = 1; p <= 3; ++p) {
    const Json info = page("?page=" + std::to_string(p) + "&search=").json();
    for (const Json& s : info["servers"]) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : s.items()) keys.push_back(key);
      EXPECT_EQ(keys, order);
      EXPECT_TRUE(s["id"].is_number_integer());
      EXPECT_TRUE(s["ping"].is_number_integer());
      EXPECT_TRUE(s["hourPriceInCoins"].is_number_integer());
      EXPECT_TRUE(s["compatMode"].is_number_integer());
      EXPECT_TRUE(s["downloadSpeed"].is_number());
      EXPECT_TRUE(s["onlyAuth"].is_boolean());
      for (const char* text : {"country", "ip", "iconUrl", "userName", "userPassword",
                               "vpnConfigUrl", "hostName", "type"}) {
        EXPECT_TRUE(s[text].is_string()) << text;
        EXPECT_FALSE(s[text].get<std::string>().empty()) << text;
      }
      // vpnConfigUrl is built from baseUrl, the server id and ".ovpn", so a client can download it
      // unchanged.
      EXPECT_EQ(s["vpnConfigUrl"],
                sb().baseUrl() + "/v1/config/" + std::to_string(s["id"].get<int>()) + ".ovpn");
      EXPECT_EQ(s["iconUrl"].get<std::string>().rfind(sb().origin() + "/static/flags/", 0), 0u);
      countries.insert(s["country"]);
      if (s["type"] == "PREMIUM") ++premium;
      if (s["onlyAuth"] == true) ++onlyAuth;
      if (s["type"] == "DEFAULT" && s["onlyAuth"] == false) ++free;
    }
  }
  // The three seeded pages must hold at least ten countries and at least three servers of each
  // kind.
  EXPECT_GE(countries.size(), 10u);
  EXPECT_GE(premium, 3);
  EXPECT_GE(onlyAuth, 3);
  EXPECT_GE(free, 3);
}

TEST_F(SandboxServiceTest, FlagIconsAreServedAsPngAndOneIsMissing) {
  HttpAnswer flag = sb().request("GET", sb().server(1)["iconUrl"]);
  ASSERT_EQ(flag.status, 200);
  EXPECT_EQ(flag.contentType, "image/png");
  ASSERT_GT(flag.body.size(), 8u);
  // The body must begin with the eight-byte signature that opens every PNG file.
  EXPECT_EQ(flag.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // As the test name says, one flag is missing: this path answers 404.
  EXPECT_EQ(sb().request("GET", "/static/flags/is.png").status, 404);
  EXPECT_EQ(sb().request("GET", "/static/avatar.png").contentType, "image/png");
}

// The list and the settings accept a missing header or the signed-out "Bearer " but refuse an
// unknown token or another scheme with 401. The profile needs a valid token in every case.
TEST_F(SandboxServiceTest, TokensOnTheVpnRoutes) {
  const std::string token = sb().login();
  struct Case {
    const char* name;
    Headers headers;
    int servers, settings, profile;
  } cases[] = {
      {"no header", {}, 200, 200, 401},
      {"signed out: Bearer and nothing", {{"Authorization", "Bearer "}}, 200, 200, 401},
      {"unknown token", bearer("not-a-token"), 401, 401, 401},
      {"other scheme", {{"Authorization", "Basic dXNlcjpwYXNz"}}, 401, 401, 401},
      {"valid token", bearer(token), 200, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page("?page=1&search=", c.headers).status, c.servers);
    EXPECT_EQ(sb().request("GET", "/api/v1/settings", c.headers).status, c.settings);
    EXPECT_EQ(sb().request("GET", "/api/v1/profile", c.headers).status, c.profile);
  }
}

TEST_F(SandboxServiceTest, ProfileAndSettingsUseSnakeCaseKeys) {
  Json profile = sb().request("GET", "/api/v1/profile", bearer(sb().login())).json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : profile.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "role_id", "bonus_balance", "registration_app", "name",
                                      "email", "updated_at", "created_at", "avatar"}));
  EXPECT_EQ(profile["bonus_balance"], 500);
  EXPECT_EQ(profile["email"], SandboxFixture::kEmail);

  // The second account has a null name and updated_at and a zero balance, against 500 for the
  // first.
  Json second =
      sb().request(
              "GET", "/api/v1/profile",
              bearer(sb().login(SandboxFixture::kSecondEmail, SandboxFixture::kSecondPassword)))
          .json();
  EXPECT_TRUE(second["name"].is_null());
  EXPECT_TRUE(second["updated_at"].is_null());
  EXPECT_EQ(second["bonus_balance"], 0);

  // The settings route needs no token.
  Json settings = sb().request("GET", "/api/v1/settings").json();
  keys.clear();
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"current_version", "current_version_code",
                                            "current_version_url", "type", "show_update_dialog"}));
  // setSettings replaces the values the route serves; current_version_code stays a string.
  sb().setSettings({{"current_version", "2.0.0"},
                    {"current_version_code", "7"},
                    {"current_version_url", "https://www.velmora.test/dl"},
                    {"type", "required"},
                    {"show_update_dialog", true}});
  EXPECT_EQ(sb().request("GET", "/api/v1/settings").json()["current_version_code"], "7");
}

// ---- purchases and access ----

TEST_F(SandboxServiceTest, BuyingChecksTokenServerHoursAndBalance) {
  const std::string token = sb().login();
  // The first premium server that is not sign-in only, so only the balance and the purchase decide
  // access.
  const Json premium = seeded(false, true);
  const std::string buyPath =
      "/api/v1/servers/" + std::to_string(premium["id"].get<int>()) + "/buy";
  struct Case {
    const char* name;
    std::string path;
    Headers headers;
    std::string body;
    const char* contentType;
    int status;
  } cases[] = {
      {"signed out", buyPath, {}, "hours=1", kForm, 401},
      {"unknown server", "/api/v1/servers/9999/buy", bearer(token), "hours=1", kForm, 404},
      {"zero hours", buyPath, bearer(token), "hours=0", kForm, 422},
      {"no hours", buyPath, bearer(token), "", kForm, 422},
      {"hours not a number", buyPath, bearer(token), "hours=two", kForm, 422},
      {"too many hours", buyPath, bearer(token), "hours=99999999999999999", kForm, 422},
      {"JSON body", buyPath, bearer(token), R"({"hours":1})", "application/json", 415},
      {"costs more than the balance", buyPath, bearer(token), "hours=1000", kForm, 402},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer answer = sb().request("POST", c.path, c.headers, c.body, c.contentType);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.json()["message"].is_string());
  }
  // The buy route refuses GET with 405.
  EXPECT_EQ(sb().request("GET", buyPath, bearer(token)).status, 405);

  HttpAnswer bought = sb().request("POST", buyPath, bearer(token), "hours=3", kForm);
  ASSERT_EQ(bought.status, 200) << bought.body;
  std::vector<std::string> keys;
  const Json record = bought.json();
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"orderId", "status", "emailForResults", "message"}));
  // Three hours at the server's hourly price are taken from the starting balance of 500.
  const int price = premium["hourPriceInCoins"].get<int>() * 3;
  EXPECT_EQ(sb().request("GET", "/api/v1/profile", bearer(token)).json()["bonus_balance"],
            500 - price);
  const std::string id = std::to_string(premium["id"].get<int>());
  // A purchase opens both the access check and the configuration download for that server.
  EXPECT_EQ(sb().request("GET", "/api/v2/servers/check/access/" + id, bearer(token)).status, 200);
  EXPECT_EQ(sb().request("GET", "/api/v1/config/" + id + ".ovpn", bearer(token)).status, 200);

  // A balance set through the control interface is the one checked.
  sb().setBalance(SandboxFixture::kEmail, 0);
  EXPECT_EQ(sb().request("POST", buyPath, bearer(token), "hours=1", kForm).status, 402);
}

TEST_F(SandboxServiceTest, AccessCheckByServerKind) {
  const std::string token = sb().login();
  const std::string freeId = std::to_string(seeded(false, false)["id"].get<int>());
  const std::string authId = std::to_string(seeded(true, false)["id"].get<int>());
  const int premiumNumber = seeded(false, true)["id"].get<int>();
  const std::string premiumId = std::to_string(premiumNumber);
  struct Case {
    const char* name;
    std::string id;
    Headers headers;
    int status;
  } cases[] = {
      {"free, signed out", freeId, {{"Authorization", "Bearer "}}, 200},
      {"free, signed in", freeId, bearer(token), 200},
      {"sign-in only, signed out", authId, {{"Authorization", "Bearer "}}, 401},
      {"sign-in only, signed in", authId, bearer(token), 200},
      {"premium, signed out", premiumId, {}, 401},
      {"premium, not bought", premiumId, bearer(token), 402},
      {"unknown server", "9999", bearer(token), 404},
      {"expired token", freeId, bearer("stale"), 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sb().request("GET", "/api/v2/servers/check/access/" + c.id, c.headers).status,
              c.status);
  }
  // The control call grants the purchase without spending coins. The access check then answers
  // 200.
  sb().setBoughtServers(SandboxFixture::kEmail, {premiumNumber});
  EXPECT_EQ(sb().request("GET", "/api/v2/servers/check/access/" + premiumId, bearer(token)).status,
            200);
  // The access check refuses POST with 405.
  EXPECT_EQ(sb().request("POST", "/api/v2/servers/check/access/" + premiumId, bearer(token)).status,
            405);
}

// ---- configuration download ----

TEST_F(SandboxServiceTest, ConfigurationIsARealClientFileForSignedInUsers) {
  const std::string token = sb().login();
  gchar* caText = nullptr;
  // The CA file's text, to be found verbatim inside the <ca> block of each configuration.
  ASSERT_TRUE(g_file_get_contents(sb().caFile().c_str(), &caText, nullptr, nullptr));
  const std::string ca = caText;
  g_free(caText);

  int withCipher = 0, withoutCipher = 0;
  for (int id : {1, 2, 3, 4}) {
    SCOPED_TRACE(id);
    const Json server = sb().server(id);
    HttpAnswer answer = sb().request("GET", server["vpnConfigUrl"], bearer(token));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.contentType, "application/x-openvpn-profile");
    const std::string& text = answer.body;
    // Each line is searched with its newline, so it must end a line in the file and not just occur
    // as a substring.
    for (const std::string line : {"client\n", "dev null\n", "ifconfig-noexec\n", "route-noexec\n",
                                   "proto udp4\n", "remote 127.0.0.1 1194\n", "nobind\n",
                                   "auth-user-pass\n", "verb 3\n", "<ca>\n", "</ca>\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The CA text must follow the <ca> line directly.
    EXPECT_NE(text.find("<ca>\n" + ca), std::string::npos);
    (text.find("\ncipher ") != std::string::npos ? withCipher : withoutCipher)++;
  }
  // Among servers 1 to 4 at least one configuration has a cipher line and at least one has none.
  // The OpenVPN test connects with both kinds.
  EXPECT_GT(withCipher, 0);
  EXPECT_GT(withoutCipher, 0);
}

// Signed out, with or without the header, gives 401; a premium server not bought gives 402; an
// unknown id gives 404.
TEST_F(SandboxServiceTest, ConfigurationRefusals) {
  const std::string token = sb().login();
  const std::string premium = std::to_string(seeded(false, true)["id"].get<int>());
  struct Case {
    const char* name;
    std::string path;
    Headers headers;
    int status;
  } cases[] = {
      {"signed out", "/api/v1/config/1.ovpn", {{"Authorization", "Bearer "}}, 401},
      {"no header", "/api/v1/config/1.ovpn", {}, 401},
      {"premium not bought", "/api/v1/config/" + premium + ".ovpn", bearer(token), 402},
      {"unknown server", "/api/v1/config/9999.ovpn", bearer(token), 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sb().request("GET", c.path, c.headers).status, c.status);
  }
  // After expiry the same token no longer downloads.
  sb().expireTokens();
  EXPECT_EQ(sb().request("GET", "/api/v1/config/1.ovpn", bearer(token)).status, 401);
}

// times defaults to 1, so each scripted status answers exactly one request. After the loop the
// route itself answers again with 200.
TEST_F(SandboxServiceTest, ConfigurationStatusesCanBeScripted) {
  const std::string token = sb().login();
  for (int status : {403, 404, 463, 500}) {
    SCOPED_TRACE(status);
    sb().script({.method = "GET",
                 .path = "/api/v1/config/1.ovpn",
                 .status = status,
                 .body = {{"message", "scripted " + std::to_string(status)}}});
    HttpAnswer answer = sb().request("GET", "/api/v1/config/1.ovpn", bearer(token));
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.json()["message"], "scripted " + std::to_string(status));
  }
  EXPECT_EQ(sb().request("GET", "/api/v1/config/1.ovpn", bearer(token)).status, 200);
}

// ---- scripting, record, control ----

TEST_F(SandboxServiceTest, ScriptedAnswersQueuePerMethodAndPathThenTheRouteAnswers) {
  // The first entry answers once with 403, a JSON body and an extra header. The next entry, queued
  // behind it, answers twice with plain text.
  sb().script({.method = "GET",
               .path = "/api/v1/profile",
               .status = 403,
               .body = {{"message", "banned"}},
               .headers = {{"X-Scripted", "yes"}}});
  sb().script({.method = "GET",
               .path = "/api/v1/profile",
               .status = 500,
               .body = "plain failure",
               .contentType = "text/plain",
               .times = 2});
  // Another method on the same path has its own queue.
  sb().script({.method = "POST", .path = "/api/v1/profile", .status = 201, .body = "[1,2]"});

  HttpAnswer first = sb().request("GET", "/api/v1/profile");
  EXPECT_EQ(first.status, 403);
  EXPECT_EQ(first.json()["message"], "banned");
  EXPECT_EQ(first.headers["X-Scripted"], "yes");
  for (int i = 0; i < 2; ++i) {
    HttpAnswer plain = sb().request("GET", "/api/v1/profile");
    EXPECT_EQ(plain.status, 500);
    EXPECT_EQ(plain.contentType, "text/plain");
    EXPECT_EQ(plain.body, "plain failure");
  }
  // After the three scripted answers the real route answers again, here 401 because no token is
  // sent.
  EXPECT_EQ(sb().request("GET", "/api/v1/profile").status, 401);  // the route again
  HttpAnswer post = sb().request("POST", "/api/v1/profile");
  EXPECT_EQ(post.status, 201);
  // A string body is sent as it is, so the client gets "[1,2]" verbatim and not a JSON-quoted
  // string.
  EXPECT_EQ(post.body, "[1,2]");
}

TEST_F(SandboxServiceTest, ScriptedDelaysHoldTheAnswer) {
  using Clock = std::chrono::steady_clock;
  // steady_clock measures the elapsed time, so a change to the wall clock cannot shorten or
  // lengthen it.
  sb().script(
      {.method = "GET", .path = "/api/v1/settings", .status = 200, .body = "{}", .delayMs = 300});
  auto start = Clock::now();
  HttpAnswer delayed = sb().request("GET", "/api/v1/settings");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(delayed.body, "{}");

  // Without a status the route itself answers, only later.
  sb().script(
      {.method = "GET", .path = "/api/v1/settings", .status = std::nullopt, .delayMs = 200});
  start = Clock::now();
  HttpAnswer real = sb().request("GET", "/api/v1/settings");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  // The route's own answer, with the default version "1.0.0".
  EXPECT_EQ(real.json()["current_version"], "1.0.0");
}

TEST_F(SandboxServiceTest, EveryRequestIsRecordedWithHeadersAndBody) {
  // Cleared first, so the record holds only the four requests made below and the count can be
  // exact.
  sb().clearRequests();
  const std::string token = sb().login();
  page("?page=2&search=", {{"Authorization", "Bearer " + token},
                           {"X-PLATFORM", "linux"},
                           {"X_PACKAGE_NAME", "com.velmora.openvpnclient"}});
  sb().request("POST", "/api/v1/servers/1/buy", bearer(token), "hours=2", kForm);
  sb().request("GET", "/api/v1/settings", {{"Authorization", "Bearer "}});
  sb().servers();  // control calls are not recorded

  std::vector<RecordedRequest> all = sb().requests();
  // Sign-in, list page, purchase and settings, in that order; the control call adds none.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].path, "/api/oauth/login");
  EXPECT_EQ(all[0].body, "email=user%40velmora.test&password=secret-pass-1");
  // header() ignores case, so the lowercase name finds Content-Type.
  EXPECT_EQ(all[0].header("content-type"), kForm);
  EXPECT_EQ(all[1].path, "/api/v1/servers");
  EXPECT_EQ(all[1].query, "page=2&search=");
  EXPECT_EQ(all[1].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(all[1].header("X-PLATFORM"), "linux");
  // A header name with an underscore is recorded as sent.
  EXPECT_EQ(all[1].header("X_PACKAGE_NAME"), "com.velmora.openvpnclient");
  EXPECT_EQ(all[1].body, "");
  EXPECT_EQ(all[2].body, "hours=2");
  // Times follow arrival order.
  EXPECT_LE(all[0].timeMs, all[2].timeMs);
  EXPECT_GT(all[0].timeMs, 1700000000000);
  // Filtering by method and path finds only the one list request.
  EXPECT_EQ(sb().requests("POST", "/api/v1/servers").size(), 1u);
  // The parser drops the trailing space of a signed-out bearer header.
  EXPECT_EQ(all[3].header("Authorization"), "Bearer");

  sb().clearRequests();
  EXPECT_TRUE(sb().requests().empty());
}

// Without the X-Sandbox-Key header, or with a wrong value, any control path answers 403. The
// fixture's control() passes that check, so the later statuses come from checking the body: 400
// when a required field is missing or invalid, 400 for an unknown account, 404 for an unknown
// control path.
TEST_F(SandboxServiceTest, ControlNeedsItsKey) {
  for (const Headers& headers : {Headers{}, Headers{{"X-Sandbox-Key", "guess"}}}) {
    HttpAnswer answer = sb().request("POST", "/__control/reset", headers);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(sb().request("GET", "/__control/requests", headers).status, 403);
  }
  EXPECT_EQ(sb().control("POST", "/script", {{"method", "GET"}}).status, 400);
  EXPECT_EQ(sb().control("POST", "/script", {{"method", "GET"}, {"path", "x"}}).status, 400);
  EXPECT_EQ(
      sb().control("POST", "/accounts/balance", {{"email", "nobody@x"}, {"balance", 1}}).status,
      400);
  EXPECT_EQ(sb().control("GET", "/nothing-here").status, 404);
}

TEST_F(SandboxServiceTest, AddedServersAreListedAndServedAndResetRemovesThem) {
  // A record without an id gets the next one after the 24 seeded servers, 25. An explicit id, 500,
  // is kept as given.
  Json added = sb().addServers(Json::array(
      {{{"country", "Portugal"}, {"type", "PREMIUM"}, {"hourPriceInCoins", 4}},
       {{"id", 500}, {"country", "Spain"}, {"onlyAuth", true}, {"cipher", "AES-128-CBC"}}}));
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["id"], 25);
  EXPECT_EQ(added[0]["type"], "PREMIUM");
  EXPECT_EQ(added[1]["id"], 500);
  // 26 servers at 10 per page put 6 on page 3, with the last added one, Spain, at the end.
  Json last = page("?page=3&search=").json();
  EXPECT_EQ(last["totalCount"], 26);
  EXPECT_EQ(last["servers"].back()["country"], "Spain");
  HttpAnswer config = sb().request("GET", added[1]["vpnConfigUrl"], bearer(sb().login()));
  EXPECT_EQ(config.status, 200);
  // The cipher given in the partial record appears as a cipher line in that server's
  // configuration.
  EXPECT_NE(config.body.find("\ncipher AES-128-CBC\n"), std::string::npos);
  // Adding a second server with id 500 is refused with 400.
  EXPECT_EQ(sb().control("POST", "/servers", {{"servers", Json::array({{{"id", 500}}})}}).status,
            400);

  sb().setBalance(SandboxFixture::kEmail, 7);
  sb().script({.method = "GET", .path = "/api/v1/settings", .status = 418});
  // reset drops the added servers, the changed balance and the scripted answer. The catalogue is
  // back to 24, the balance to 500 and the settings route to 200.
  sb().reset();
  EXPECT_EQ(page("?page=1&search=").json()["totalCount"], 24);
  EXPECT_EQ(sb().request("GET", "/api/v1/profile", bearer(sb().login())).json()["bonus_balance"],
            500);
  EXPECT_EQ(sb().request("GET", "/api/v1/settings").status, 200);
}

TEST_F(SandboxServiceTest, UnknownPathsAnswer404) {
  // Unknown routes and non-numeric ids give 404.
  EXPECT_EQ(sb().request("GET", "/api/v1/nothing").status, 404);
  EXPECT_EQ(sb().request("GET", "/api/v1/config/abc.ovpn", bearer(sb().login())).status, 404);
  EXPECT_EQ(sb().request("POST", "/api/v1/servers/x/buy").status, 404);
}

// ---- process ----

TEST(SandboxProcessTest, StopsCleanlyOnSigtermOrSigintAndRemovesItsOwnStateFolder) {
  // Both signals must end the sandbox with status 0. The CA file in the state folder it created
  // for itself must be gone afterwards.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    std::string ca;
    {
      SandboxFixture sandbox(SandboxOptions{{}, false});
      ca = sandbox.caFile();
      EXPECT_TRUE(g_file_test(ca.c_str(), G_FILE_TEST_EXISTS));
      // The signal comes from the test itself; stop() must still report exit status 0.
      ASSERT_EQ(kill(sandbox.pid(), signal), 0);
      EXPECT_EQ(sandbox.stop(), 0);
    }
    EXPECT_FALSE(g_file_test(ca.c_str(), G_FILE_TEST_EXISTS));
  }
}

TEST(SandboxProcessTest, TakesItsTlsFilesAndStateFolderFromArguments) {
  PrivateFolder temp;
  const std::string folder = temp.path();
  std::string ca, cert, key;
  {
    // The named state folder does not exist yet. The sandbox creates it and writes ca.pem,
    // server.pem and server.key there.
    SandboxFixture first(SandboxOptions{{"--state-dir", folder + "/first"}, false});
    ca = folder + "/first/ca.pem";
    cert = folder + "/first/server.pem";
    key = folder + "/first/server.key";
    EXPECT_EQ(first.caFile(), ca);
    EXPECT_EQ(first.stop(), 0);
  }
  // A state folder it made is world-readable (for the CA); a given one is kept.
  struct stat made {};
  ASSERT_EQ(g_stat((folder + "/first").c_str(), &made), 0);
  // A folder the sandbox creates gets mode 0755; the private key is 0600.
  EXPECT_EQ(made.st_mode & 0777, 0755u);
  struct stat keyFile {};
  ASSERT_EQ(g_stat(key.c_str(), &keyFile), 0);
  EXPECT_EQ(keyFile.st_mode & 0777, 0600u);
  ASSERT_TRUE(g_file_test(cert.c_str(), G_FILE_TEST_EXISTS));
  // A folder that already exists, with mode 0700, plus TLS files passed as arguments. The sandbox
  // serves with those files, writes no ca.pem of its own and leaves the folder's mode alone.
  ASSERT_EQ(g_mkdir((folder + "/second").c_str(), 0700), 0);
  {
    SandboxFixture second(SandboxOptions{
        {"--state-dir", folder + "/second", "--ca", ca, "--cert", cert, "--key", key}, false});
    EXPECT_EQ(second.caFile(), ca);
    EXPECT_EQ(second.request("GET", "/api/v1/settings").status, 200);
    EXPECT_FALSE(g_file_test((folder + "/second/ca.pem").c_str(), G_FILE_TEST_EXISTS));
  }
  struct stat existing {};
  ASSERT_EQ(g_stat((folder + "/second").c_str(), &existing), 0);
  EXPECT_EQ(existing.st_mode & 0777, 0700u);
}

TEST(SandboxProcessTest, RefusesBadArguments) {
  // Each case makes the sandbox exit with 2, print nothing on standard output (so no READY) and
  // write a message starting "velmora-sandbox:" on standard error. The cases are a missing CA
  // file, an out-of-range port, a page size of 0, a negative lifetime, contradictory OpenVPN flags
  // and a stray argument.
  const std::vector<std::vector<std::string>> cases = {
      {"--ca", "/nonexistent/ca.pem"}, {"--port", "70000"},           {"--page-size", "0"},
      {"--token-ttl", "-1"},           {"--openvpn", "--no-openvpn"}, {"stray"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    std::string out, err;
    EXPECT_EQ(runSandbox(args, &out, &err), 2);
    EXPECT_EQ(out, "");  // never READY
    EXPECT_NE(err.find("velmora-sandbox:"), std::string::npos);
  }
}

TEST(SandboxProcessTest, VerifyModeAcceptsOnlyListedCredentials) {
  // The mode OpenVPN runs for every client; checked here without OpenVPN so that it is
  // covered on machines where the server cannot start.
  PrivateFolder folder;
  // The credentials list: one entry per user, each with its own password.
  const std::string list = folder.write(
      "list.json",
      R"([{"userName":"vpn1","userPassword":"pw-one"},{"userName":"vpn2","userPassword":"pw-two"}])");
  const std::string broken = folder.write("broken.json", "{not json");
  struct Case {
    const char* name;
    std::string list;
    std::string given;  // via-file content; empty: no via-file at all
    int status;
  } cases[] = {
      {"first entry", list, "vpn1\npw-one\n", 0},
      {"second entry, no final newline", list, "vpn2\npw-two", 0},
      {"another server's password", list, "vpn1\npw-two\n", 1},
      {"unknown user", list, "vpn9\npw-one\n", 1},
      {"empty password", list, "vpn1\n\n", 1},
      {"broken list", broken, "vpn1\npw-one\n", 1},
      {"missing list", folder.path() + "/none.json", "vpn1\npw-one\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string via = folder.write("via.txt", c.given);
    // Exit status 0 accepts the given credentials and 1 refuses them. A password only matches its
    // own user name.
    EXPECT_EQ(runSandbox({"--verify-credentials", c.list, via}), c.status);
  }
  // A credentials file that does not exist is refused with 1.
  EXPECT_EQ(runSandbox({"--verify-credentials", list, folder.path() + "/no-via-file"}), 1);
  // Without the second path the arguments are incomplete, which gives the usage status 2.
  EXPECT_EQ(runSandbox({"--verify-credentials", list}), 2);
}

}  // namespace
}  // namespace velmora::test
