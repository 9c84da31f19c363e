// The sandbox's behaviour without the transport: both REST interfaces, accounts and tokens,
// the server catalogue, scripted answers, the request record and the control calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::sandbox {

using Json = nlohmann::ordered_json;

struct Request {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::map<std::string, std::string> queryFields;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set only when the body was sent as application/x-www-form-urlencoded.
  std::optional<std::map<std::string, std::string>> form;

  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;
};

struct ServiceOptions {
  std::string publicBase;  // "https://127.0.0.1:PORT"
  std::string caPem;       // inlined into every served client configuration
  int openVpnPort = 1194;
  int64_t tokenTtlSeconds = 3600;
  int pageSize = 10;
  // 0: the fixed catalogue of 24 servers; otherwise that many generated servers.
  int64_t generatedServers = 0;
  std::string controlKey;
  std::function<int64_t()> monotonicUs;
  std::function<int64_t()> wallMs;
};

class Service {
 public:
  explicit Service(ServiceOptions options);

  Response handle(const Request& request);
  // The sandbox's own address, known once it listens: "https://127.0.0.1:PORT".
  void setPublicBase(std::string base) { options_.publicBase = std::move(base); }

  // [{"userName", "userPassword"}, ...] of every server, for the OpenVPN verify step.
  Json serverCredentials() const;
  // Called whenever the catalogue's credentials may have changed.
  void setCredentialsListener(std::function<void()> listener) {
    credentialsListener_ = std::move(listener);
  }
  void setOpenVpnInfo(std::function<Json()> info) { openVpnInfo_ = std::move(info); }

  static constexpr const char* kControlKeyHeader = "X-Sandbox-Key";

 private:
  struct Server {
    int64_t id = 0;
    std::string country;
    std::string ip;
    int64_t ping = 0;
    std::string flag;                    // two-letter code of the served flag picture
    std::optional<std::string> iconUrl;  // none: the served flag
    std::string userName;
    std::string userPassword;
    std::optional<std::string> vpnConfigUrl;  // none: served by the sandbox itself
    double downloadSpeed = 0;
    double uploadSpeed = 0;
    std::string hostName;
    bool onlyAuth = false;
    int64_t hourPriceInCoins = 0;
    int64_t compatMode = 0;
    bool premium = false;
    std::optional<std::string> cipher;
    std::optional<std::string> dataCiphers;
    bool remoteCertTls = false;
  };
  struct Account {
    int64_t id = 0;
    std::string email;
    std::string password;
    int64_t roleId = 2;
    int64_t balance = 0;
    std::optional<std::string> registrationApp;
    std::optional<std::string> name;
    std::optional<std::string> updatedAt;
    std::string createdAt;
    std::map<int64_t, int64_t> bought;  // server id -> end of access (monotonic µs)
  };
  struct Token {
    std::string email;
    int64_t expiresUs = 0;
    bool revoked = false;
  };
  struct Script {
    std::optional<int> status;  // none: the route answers as usual, after the delay
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;
    std::map<std::string, std::string> query;  // fields the request's query must hold
  };
  enum class Bearer { kNone, kValid, kInvalid };

  void seed();
  void seedFixed();
  void seedGenerated(int64_t count);
  Response route(const Request& request);
  Response control(const Request& request);

  Response login(const Request& request);
  Response refresh(const Request& request);
  Response servers(const Request& request);
  Response profile(const Request& request);
  Response settings(const Request& request);
  Response buy(const Request& request, int64_t id);
  Response checkAccess(const Request& request, int64_t id);
  Response config(const Request& request, int64_t id);
  Response image(const std::string& name);

  Bearer bearer(const Request& request, Account** account);
  Json serverJson(const Server& server) const;
  Json profileJson(const Account& account) const;
  std::string configText(const Server& server) const;
  std::string issueToken(const std::string& email);
  Server* findServer(int64_t id);
  Account* findAccount(const std::string& email);
  bool hasBought(const Account& account, int64_t id) const;
  void record(const Request& request);
  Server serverFromControl(const Json& fields);
  void notifyCredentials();

  ServiceOptions options_;
  int64_t initialTtl_;
  std::map<int64_t, std::string> seededPasswords_;
  std::vector<Server> servers_;
  std::vector<Account> accounts_;
  std::map<std::string, Token> tokens_;
  std::map<std::string, std::deque<Script>> scripts_;
  std::deque<Json> requests_;
  Json settings_;
  std::function<Json()> openVpnInfo_;
  int64_t nextOrderId_ = 1;
  std::map<std::string, std::string> imageCache_;
  std::function<void()> credentialsListener_;
};

// Random lower-case hex text from the system's entropy source.
std::string randomHex(size_t bytes);

}  // namespace velmora::sandbox
