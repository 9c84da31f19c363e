// Test fixture: starts velmora-sandbox as a child process, waits for READY and drives its
// control interface with blocking calls that never turn the test's own main context.
//
//   SandboxFixture sandbox;                       // or SandboxOptions{{"--token-ttl", "0"}}
//   trust sandbox.caFile(), talk to sandbox.baseUrl() ("https://127.0.0.1:PORT/api");
//   sandbox.script({.method = "GET", .path = "/api/v1/config/1.ovpn", .status = 463});
//   sandbox.expireTokens();  ...  sandbox.requests("POST", "/api/oauth/token/refresh")
//
// Link `velmora_sandbox_fixture`.  Routes, records and control calls: tools/sandbox/README.md.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

// Key order matters to the records' tests, so every JSON value here keeps it.
using SandboxJson = nlohmann::ordered_json;

struct SandboxOptions {
  // Extra command-line arguments, e.g. {"--token-ttl", "0"} or {"--page-size", "5"}.
  std::vector<std::string> args = {};
  // false adds --no-openvpn; true lets the sandbox decide (it starts OpenVPN when root).
  bool openVpn = true;
};

struct ScriptedAnswer {
  std::string method = {};          // "GET", "POST", ...
  std::string path = {};            // as requested, without the query, e.g. "/api/v1/profile"
  std::optional<int> status = 200;  // none: the route answers as usual, after delayMs
  SandboxJson body = {};            // a string is sent as it is, anything else as JSON; null: empty
  std::string contentType = "application/json";
  int delayMs = 0;
  int times = 1;  // how many of the next requests get this answer
  std::map<std::string, std::string> headers = {};
  // Only requests whose query has these fields with these values, e.g. {{"page", "2"}}.
  std::map<std::string, std::string> query = {};
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  // In arrival order, as the HTTP parser gives them: surrounding white space of a value is
  // gone, so a signed-out "Authorization: Bearer " is recorded as "Bearer".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int64_t timeMs = 0;  // wall clock, milliseconds since the epoch

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string contentType;
  std::map<std::string, std::string> headers;  // last value per name, names as sent

  SandboxJson json() const { return SandboxJson::parse(body); }
};

class SandboxFixture {
 public:
  static constexpr const char* kEmail = "user@velmora.test";
  static constexpr const char* kPassword = "secret-pass-1";
  static constexpr const char* kSecondEmail = "second@velmora.test";
  static constexpr const char* kSecondPassword = "secret-pass-2";

  // Throws std::runtime_error when the sandbox does not come up.
  explicit SandboxFixture(SandboxOptions options = {});
  ~SandboxFixture();
  SandboxFixture(const SandboxFixture&) = delete;
  SandboxFixture& operator=(const SandboxFixture&) = delete;

  static std::string programPath();

  int port() const { return port_; }
  const std::string& caFile() const { return caFile_; }      // absolute
  std::string origin() const;                                // "https://127.0.0.1:PORT"
  std::string baseUrl() const { return origin() + "/api"; }  // base of both services
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }
  bool openVpnEnabled() const { return openVpnPort_ != 0; }
  int openVpnPort() const { return openVpnPort_; }
  int pid() const { return pid_; }
  // Every line the sandbox printed on standard output up to and including "READY".
  const std::vector<std::string>& startupLines() const { return startupLines_; }

  // SIGTERM by pid, then waits; gives the exit status (also run by the destructor).
  int stop();

  // Control interface (each throws std::runtime_error on a refused call).
  void script(const ScriptedAnswer& answer);
  std::vector<RecordedRequest> requests();
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path);
  void clearRequests();
  void reset();
  void expireTokens();
  void setTokenTtl(int64_t seconds);
  void setBalance(const std::string& email, int64_t balance);
  void setBoughtServers(const std::string& email, const std::vector<int64_t>& serverIds);
  SandboxJson servers();  // every server record, with its VPN credentials
  SandboxJson server(int64_t id);
  SandboxJson addServers(const SandboxJson& partialRecords);  // gives the added records
  void setSettings(const SandboxJson& settings);
  SandboxJson openVpnInfo();  // {"running", "pid", "port", "device"} or {"running": false}
  // Any control call: path below "/__control", body a JSON object or null.
  HttpAnswer control(const std::string& method, const std::string& path,
                     const SandboxJson& body = nullptr);

  // Signs an account in through the real route and gives the access token.
  std::string login(const std::string& email = kEmail, const std::string& password = kPassword);

  // A plain HTTPS request to the sandbox, trusting its CA.  `target` is a path with an
  // optional query ("/api/v1/servers?page=1&search=") or an absolute URL.
  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                     const std::string& body = "", const std::string& contentType = "");

 private:
  void waitForReady();
  HttpAnswer send(const std::string& method, const std::string& url,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, const std::string& contentType);
  SandboxJson controlOk(const std::string& method, const std::string& path,
                        const SandboxJson& body = nullptr);

  GMainContext* context_ = nullptr;  // private: never the test's own context
  GSubprocess* process_ = nullptr;
  GDataInputStream* stdout_ = nullptr;
  SoupSession* session_ = nullptr;
  int pid_ = 0;
  int port_ = 0;
  int openVpnPort_ = 0;
  std::optional<int> exitStatus_;
  std::string caFile_;
  std::string controlKey_;
  std::string email_ = kEmail;
  std::string password_ = kPassword;
  std::vector<std::string> startupLines_;
};

}  // namespace velmora::test
