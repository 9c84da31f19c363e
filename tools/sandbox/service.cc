// Routes and rules of the stand-in services.  The answers follow the wire records the
// client reads; everything the client leaves to the service (messages, which routes need a
// token, page size) is decided here and listed in tools/sandbox/README.md.
#include "tools/sandbox/service.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>

#include "tools/sandbox/images.h"

namespace velmora::sandbox {
namespace {

// The request log never holds more entries than this. record() drops the oldest one.
constexpr size_t kMaxRecordedRequests = 10000;
constexpr int64_t kUsPerSecond = 1000000;
// This is the expiry of purchases granted through /__control/accounts/bought. buy() leaves such an
// entry as it is and caps ordinary sums one below it, so a bought period never reaches this value.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

Response json(int status, const Json& body) {
  Response r;
  r.status = status;
  // The JSON is compact (indent -1). Invalid UTF-8 is replaced instead of throwing, so a message
  // that echoes bad bytes still produces a response.
  r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

Response message(int status, const std::string& text) {
  return json(status, {{"message", text}});
}

// Every 401 carries the same message plus a WWW-Authenticate: Bearer header.
Response unauthenticated() {
  Response r = message(401, "Unauthenticated.");
  r.headers.emplace_back("WWW-Authenticate", "Bearer");
  return r;
}

// The whole text must be one base-10 integer. "12" gives 12, while "12x", "" or a value beyond
// int64 give none. from_chars accepts a leading minus, so "-3" gives -3, which callers refuse by
// range.
std::optional<int64_t> parseInt(std::string_view text) {
  int64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lowercases ASCII letters only. The unsigned char parameter keeps std::tolower defined for bytes
// above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "/prefix<digits>suffix" -> the number.
std::optional<int64_t> idIn(const std::string& path, std::string_view prefix,
                            std::string_view suffix) {
  // The path must be longer than prefix plus suffix, so at least one character remains.
  // "/api/v1/servers/7/buy" with the prefix "/api/v1/servers/" and the suffix "/buy" leaves "7".
  if (path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  std::string_view digits(path.data() + prefix.size(), path.size() - prefix.size() - suffix.size());
  // Only ASCII digits pass, so "-7" and "+7" give none. A digit run too large for int64 fails in
  // parseInt.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return parseInt(digits);
}

Response methodNotAllowed(const std::string& allowed) {
  // The Allow header names the single method the route accepts.
  Response r = message(405, "Method not allowed; use " + allowed + ".");
  r.headers.emplace_back("Allow", allowed);
  return r;
}

bool sameText(const std::string& a, const std::string& b) {
  // Length leaks, content does not: the key is fixed-length anyway.
  if (a.size() != b.size()) return false;
  // Every byte difference is ORed together, so the loop always runs the full length, wherever the
  // first mismatch is.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One row of the fixed catalogue. code serves as the flag file name and as the start of the host
// name. price becomes hourPriceInCoins and compat becomes compatMode.
struct SeedServer {
  const char* country;
  const char* code;
  const char* city;
  int ping;
  double down;
  double up;
  bool onlyAuth;
  bool premium;
  int price;
  int compat;
};

// Addresses shown to the user come from the documentation ranges (RFC 5737); every
// configuration really points at 127.0.0.1.
constexpr SeedServer kSeedServers[] = {
    {"Germany", "de", "fra", 24, 94.5, 41.2, false, false, 2, 0},
    {"Netherlands", "nl", "ams", 31, 88.0, 39.5, false, false, 2, 0},
    {"France", "fr", "par", 35, 76.3, 30.1, false, false, 2, 1},
    {"Finland", "fi", "hel", 42, 120.0, 60.0, true, false, 3, 0},
    {"Sweden", "se", "sto", 39, 250.7, 110.4, false, true, 6, 0},
    {"Switzerland", "ch", "zrh", 29, 300.0, 150.0, true, true, 9, 2},
    {"Japan", "jp", "tyo", 212, 180.2, 90.6, false, true, 8, 0},
    {"Poland", "pl", "waw", 38, 67.9, 22.4, false, false, 1, 0},
    {"Italy", "it", "mil", 44, 71.0, 28.8, true, false, 2, 1},
    {"Austria", "at", "vie", 33, 82.5, 35.0, false, false, 2, 0},
    {"Belgium", "be", "bru", 30, 79.4, 33.3, false, false, 2, 0},
    {"Ireland", "ie", "dub", 47, 210.0, 95.0, false, true, 7, 0},
    {"Estonia", "ee", "tll", 52, 58.1, 20.0, false, false, 1, 2},
    {"Lithuania", "lt", "vno", 49, 61.6, 21.7, true, false, 1, 0},
    {"Hungary", "hu", "bud", 45, 64.2, 25.9, false, false, 1, 0},
    {"Romania", "ro", "buh", 55, 59.0, 19.5, false, false, 1, 1},
    {"Bulgaria", "bg", "sof", 58, 190.0, 85.0, false, true, 5, 0},
    {"Denmark", "dk", "cph", 36, 110.3, 48.2, false, false, 2, 0},
    {"Ukraine", "ua", "iev", 61, 55.5, 18.4, false, false, 1, 0},
    // No flag is drawn for Iceland: its icon URL answers 404, as a broken flag would.
    {"Iceland", "is", "rey", 70, 240.0, 120.0, false, true, 10, 0},
    {"Germany", "de", "ber", 26, 280.0, 140.0, false, true, 7, 0},
    {"Netherlands", "nl", "rtm", 33, 92.0, 40.0, true, false, 2, 0},
    {"France", "fr", "mrs", 41, 74.0, 29.0, false, false, 2, 0},
    {"Japan", "jp", "osa", 220, 150.0, 70.0, true, false, 4, 0},
};

}  // namespace

void Service::seedFixed() {
  // Ids run from 1 in table order. The passwords come from seededPasswords_ by id, so every reseed
  // reuses this run's passwords.
  int64_t id = 1;
  for (const SeedServer& s : kSeedServers) {
    Server server;
    server.id = id;
    server.country = s.country;
    server.ip = (id % 2 ? "198.51.100." : "203.0.113.") + std::to_string(10 + id);
    server.ping = s.ping;
    server.flag = s.code;
    server.userName = "vpn" + std::to_string(id);
    server.userPassword = seededPasswords_[id];
    server.downloadSpeed = s.down;
    server.uploadSpeed = s.up;
    server.hostName =
        std::string(s.code) + "-" + s.city + "-" + std::to_string(id) + ".vpn.velmora.test";
    server.onlyAuth = s.onlyAuth;
    server.hourPriceInCoins = s.price;
    server.compatMode = s.compat;
    server.premium = s.premium;
    // A mix of the lines the client's normalisation has to deal with.
    if (id % 2 == 0) server.cipher = "AES-256-CBC";
    if (id % 3 == 0) server.remoteCertTls = true;
    if (id % 5 == 0) server.dataCiphers = "AES-256-GCM:AES-128-GCM";
    servers_.push_back(std::move(server));
    ++id;
  }
}

// Countries are cycled through the fixed catalogue's distinct countries that have a drawn
// flag, so the flag addresses form a small pool however large the catalogue is.  Addresses
// come from the benchmarking range 198.18.0.0/15 (RFC 2544), one per server.
void Service::seedGenerated(int64_t count) {
  // Keeps only the first row of each country, so that row's code and city serve every generated
  // server of the country. Countries whose flag renderImage cannot draw are left out.
  std::vector<const SeedServer*> countries;
  for (const SeedServer& s : kSeedServers) {
    const bool seen = std::any_of(countries.begin(), countries.end(), [&](const SeedServer* c) {
      return std::string_view(c->country) == s.country;
    });
    if (!seen && renderImage(std::string("flags/") + s.code + ".png")) countries.push_back(&s);
  }
  servers_.reserve(static_cast<size_t>(count));
  for (int64_t id = 1; id <= count; ++id) {
    // Countries repeat in the order of the pool, starting with id 1.
    const SeedServer& c = *countries[static_cast<size_t>(id - 1) % countries.size()];
    Server server;
    server.id = id;
    server.country = c.country;
    server.ip = "198." + std::to_string(18 + id / 65536) + "." + std::to_string(id / 256 % 256) +
                "." + std::to_string(id % 256);
    // Pings range from 20 to 199; id 1 gives 20 + 37 = 57.
    server.ping = 20 + (id * 37) % 180;
    server.flag = c.code;
    server.userName = "vpn" + std::to_string(id);
    server.userPassword = seededPasswords_[id];
    // Download speeds step by 10 from 50 to 290 (id 3 gives 80), and upload is always half of
    // download.
    server.downloadSpeed = 50.0 + static_cast<double>(id % 25) * 10.0;
    server.uploadSpeed = server.downloadSpeed / 2;
    server.hostName =
        std::string(c.code) + "-" + c.city + "-" + std::to_string(id) + ".vpn.velmora.test";
    // Every fifth server is premium, every third of the others sign-in-only, the rest free.
    server.premium = id % 5 == 0;
    // Id 15 is premium and not onlyAuth; ids 3, 6 and 9 are onlyAuth.
    server.onlyAuth = !server.premium && id % 3 == 0;
    // Premium servers cost 1 to 9 coins an hour: id 5 costs 6 and id 15 costs 7, since 15%9 = 6.
    // Every other server is free.
    server.hourPriceInCoins = server.premium ? 1 + id % 9 : 0;
    server.compatMode = id % 3;
    if (id % 2 == 0) server.cipher = "AES-256-CBC";
    servers_.push_back(std::move(server));
  }
}

// Makes two lowercase hex digits per byte, so 24 bytes give 48 characters. Only the low 8 bits of
// each draw are used.
std::string randomHex(size_t bytes) {
  std::random_device device;  // /dev/urandom on this platform
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(device()) & 0xFF;
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::string> Request::header(std::string_view name) const {
  const std::string wanted(name);
  for (const auto& [key, value] : headers) {
    // Names compare case-insensitively in ASCII. When a header repeats, the first value wins.
    if (g_ascii_strcasecmp(key.c_str(), wanted.c_str()) == 0) return value;
  }
  return std::nullopt;
}

// initialTtl_ keeps the starting token lifetime, so that /reset can undo /__control/token-ttl.
Service::Service(ServiceOptions options)
    : options_(std::move(options)), initialTtl_(options_.tokenTtlSeconds) {
  // VPN passwords are made once per run and survive /reset.  A generator seeded from the
  // entropy source keeps a catalogue of thousands of servers quick to make.
  const int64_t count = options_.generatedServers > 0
                            ? options_.generatedServers
                            : static_cast<int64_t>(std::size(kSeedServers));
  // One mt19937_64, seeded once from random_device, makes every password. Each password is 24 hex
  // digits built from the low 4 bits of successive draws. Passwords exist for ids 1 to count.
  // Servers added through the control calls get randomHex(12) instead.
  std::mt19937_64 passwords(std::random_device{}());
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int64_t id = 1; id <= count; ++id) {
    std::string password;
    for (int i = 0; i < 24; ++i) password.push_back(kDigits[passwords() & 0xF]);
    seededPasswords_[id] = std::move(password);
  }
  // During construction no credentials listener is set yet, so seed() writes nothing. main writes
  // the list itself after construction.
  seed();
}

// Returns the service to its starting state: catalogue, the two accounts, and no tokens, scripts
// or recorded requests. TTL and settings go back to their start values. nextOrderId_ is not reset.
void Service::seed() {
  servers_.clear();
  if (options_.generatedServers > 0) {
    seedGenerated(options_.generatedServers);
  } else {
    seedFixed();
  }

  // This also discards accounts added through the control calls and every purchase.
  accounts_.clear();
  Account main;
  main.id = 1001;
  main.email = "user@velmora.test";
  main.password = "secret-pass-1";
  main.balance = 500;
  main.registrationApp = "velmora-linux";
  main.name = "Sandbox User";
  main.updatedAt = "2026-11-02T18:04:11.000000Z";
  main.createdAt = "2025-03-14T09:26:53.000000Z";
  accounts_.push_back(main);
  Account second;
  second.id = 1002;
  second.email = "second@velmora.test";
  second.password = "secret-pass-2";
  second.balance = 0;
  second.createdAt = "2026-01-20T12:00:00.000000Z";
  accounts_.push_back(second);

  tokens_.clear();
  scripts_.clear();
  requests_.clear();
  options_.tokenTtlSeconds = initialTtl_;
  settings_ = Json{{"current_version", "1.0.0"},
                   {"current_version_code", "1"},
                   {"current_version_url", "https://www.velmora.test/download/linux"},
                   {"type", "optional"},
                   {"show_update_dialog", false}};
  // The credentials file is rewritten so that OpenVPN's verify mode matches the new catalogue.
  notifyCredentials();
}

void Service::notifyCredentials() {
  // Nothing happens until main installs a listener.
  if (credentialsListener_) credentialsListener_();
}

Json Service::serverCredentials() const {
  // This is exactly the list that main's verify mode reads: one object per server with the
  // userName and userPassword fields it looks up.
  Json list = Json::array();
  for (const Server& s : servers_) {
    list.push_back({{"userName", s.userName}, {"userPassword", s.userPassword}});
  }
  return list;
}

Response Service::handle(const Request& request) {
  // Control calls skip recording and scripts. The key is compared in constant time. JSON and
  // argument errors become 400; any other exception propagates.
  if (request.path.rfind("/__control/", 0) == 0) {
    auto key = request.header(kControlKeyHeader);
    if (!key || !sameText(*key, options_.controlKey)) {
      return message(403, "Control key missing or wrong.");
    }
    try {
      return control(request);
    } catch (const Json::exception& e) {
      return message(400, std::string("Bad control request: ") + e.what());
    } catch (const std::invalid_argument& e) {
      return message(400, std::string("Bad control request: ") + e.what());
    }
  }

  // Recording happens before the scripts are consulted, so scripted answers also appear in
  // /__control/requests.
  record(request);
  // The first queued answer for the route whose query fields this request has.
  auto matches = [&request](const Script& script) {
    // Every query field of the script must be present with an equal value. A script without query
    // fields matches any request to its route.
    for (const auto& [name, value] : script.query) {
      auto field = request.queryFields.find(name);
      if (field == request.queryFields.end() || field->second != value) return false;
    }
    return true;
  };
  // The key has the form "METHOD /path", as /__control/script builds it.
  auto queue = scripts_.find(request.method + " " + request.path);
  // The default iterator is never used: when the route has no queue, the test below stops at its
  // first clause.
  auto found = queue == scripts_.end()
                   ? std::deque<Script>::iterator()
                   : std::find_if(queue->second.begin(), queue->second.end(), matches);
  if (queue != scripts_.end() && found != queue->second.end()) {
    // Each script answers once. A "times" count queues several copies.
    Script script = std::move(*found);
    queue->second.erase(found);
    Response r;
    // A script without a status answers with the real route after its delay, which lets a test
    // slow down a normal response.
    if (script.status) {
      r.status = *script.status;
      r.body = std::move(script.body);
      r.contentType = std::move(script.contentType);
      r.headers = std::move(script.headers);
    } else {
      r = route(request);
    }
    r.delayMs = script.delayMs;
    return r;
  }
  return route(request);
}

// Headers are kept as a list of name/value pairs, which preserves their order and any repeats. The
// time comes from the wall clock in milliseconds.
void Service::record(const Request& request) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) {
    headers.push_back({{"name", name}, {"value", value}});
  }
  requests_.push_back({{"method", request.method},
                       {"path", request.path},
                       {"query", request.query},
                       {"headers", std::move(headers)},
                       {"body", request.body},
                       {"time", options_.wallMs()}});
  // Each call adds exactly one entry, so dropping one keeps the log at the cap.
  if (requests_.size() > kMaxRecordedRequests) requests_.pop_front();
}

Response Service::route(const Request& request) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  // A wrong method gets a 405 before the handler runs, so the handlers themselves never check the
  // method.
  auto only = [&](const char* allowed, auto&& answer) -> Response {
    if (method != allowed) return methodNotAllowed(allowed);
    return answer();
  };

  if (path == "/api/oauth/login") return only("POST", [&] { return login(request); });
  if (path == "/api/oauth/token/refresh") return only("POST", [&] { return refresh(request); });
  if (path == "/api/v1/servers") return only("POST", [&] { return servers(request); });
  if (path == "/api/v1/profile") return only("GET", [&] { return profile(request); });
  if (path == "/api/v1/settings") return only("GET", [&] { return settings(request); });
  // A non-numeric id, as in "/api/v1/servers/abc/buy", matches none of these patterns and falls
  // through to 404.
  if (auto id = idIn(path, "/api/v1/servers/", "/buy")) {
    return only("POST", [&] { return buy(request, *id); });
  }
  if (auto id = idIn(path, "/api/v2/servers/check/access/", "")) {
    return only("GET", [&] { return checkAccess(request, *id); });
  }
  if (auto id = idIn(path, "/api/v1/config/", ".ovpn")) {
    return only("GET", [&] { return config(request, *id); });
  }
  if (path.rfind("/static/", 0) == 0) {
    // Removing the 8 characters of "/static/" gives image names such as "flags/de.png" or
    // "avatar.png".
    return only("GET", [&] { return image(path.substr(8)); });
  }
  return message(404, "Not found.");
}

// ---- authentication service ----

std::string Service::issueToken(const std::string& email) {
  // Expiry is monotonic now plus the TTL in microseconds. A TTL of 0 expires the token at once,
  // because bearer() refuses expiry <= now.
  std::string token = randomHex(24);
  tokens_[token] =
      Token{email, options_.monotonicUs() + options_.tokenTtlSeconds * kUsPerSecond, false};
  return token;
}

Response Service::login(const Request& request) {
  // The checks run in order: a missing form gives 415, a missing or empty email and then password
  // give 422, and a wrong account or password gives 401 with one message for both.
  if (!request.form) {
    return message(415, "The sign-in takes an application/x-www-form-urlencoded body.");
  }
  auto email = request.form->find("email");
  auto password = request.form->find("password");
  if (email == request.form->end() || email->second.empty()) {
    return message(422, "The email field is required.");
  }
  if (password == request.form->end() || password->second.empty()) {
    return message(422, "The password field is required.");
  }
  Account* account = findAccount(email->second);
  if (account == nullptr || account->password != password->second) {
    return message(401, "Wrong e-mail or password.");
  }
  // The token holds the account's stored email, whatever case the sign-in used; findAccount
  // compares emails case-insensitively.
  return json(200, {{"accessToken", issueToken(account->email)},
                    {"tokenType", "Bearer"},
                    {"expiresIn", options_.tokenTtlSeconds},
                    {"defaultRedirect", false}});
}

Response Service::refresh(const Request& request) {
  // A body or any Content-Type header is refused, even an empty one.
  if (!request.body.empty() || request.header("Content-Type")) {
    return message(400, "The token refresh takes no body.");
  }
  auto header = request.header("Authorization");
  if (!header || header->rfind("Bearer ", 0) != 0) return unauthenticated();
  // The text after "Bearer " is used whole, so extra spaces make the token unknown.
  auto it = tokens_.find(header->substr(7));
  // An expired token is what a refresh presents; one already exchanged is not accepted twice.
  if (it == tokens_.end() || it->second.revoked) return unauthenticated();
  // The old token is revoked before the new one is issued, so each token can be exchanged only
  // once.
  it->second.revoked = true;
  const std::string email = it->second.email;
  return json(200, {{"accessToken", issueToken(email)},
                    {"tokenType", "Bearer"},
                    {"expiresIn", options_.tokenTtlSeconds},
                    {"defaultRedirect", false}});
}

// Gives kNone for no header, "Bearer" or "Bearer ". It gives kInvalid for another scheme, an
// unknown, revoked or expired token, or an account that no longer exists. account is non-null only
// with kValid.
Service::Bearer Service::bearer(const Request& request, Account** account) {
  *account = nullptr;
  auto header = request.header("Authorization");
  // A signed-out client sends "Bearer " with nothing after it; that is anonymous.
  if (!header || *header == "Bearer" || *header == "Bearer ") return Bearer::kNone;
  if (header->rfind("Bearer ", 0) != 0) return Bearer::kInvalid;
  auto it = tokens_.find(header->substr(7));
  if (it == tokens_.end() || it->second.revoked || it->second.expiresUs <= options_.monotonicUs()) {
    return Bearer::kInvalid;
  }
  *account = findAccount(it->second.email);
  return *account ? Bearer::kValid : Bearer::kInvalid;
}

// ---- VPN service ----

Json Service::serverJson(const Server& s) const {
  // The default icon and configuration URLs are built from publicBase at answer time. URLs set
  // through the control calls are returned verbatim.
  return Json{
      {"id", s.id},
      {"country", s.country},
      {"ip", s.ip},
      {"ping", s.ping},
      {"iconUrl", s.iconUrl.value_or(options_.publicBase + "/static/flags/" + s.flag + ".png")},
      {"userName", s.userName},
      {"userPassword", s.userPassword},
      {"vpnConfigUrl", s.vpnConfigUrl.value_or(options_.publicBase + "/api/v1/config/" +
                                               std::to_string(s.id) + ".ovpn")},
      {"downloadSpeed", s.downloadSpeed},
      {"uploadSpeed", s.uploadSpeed},
      {"hostName", s.hostName},
      {"onlyAuth", s.onlyAuth},
      {"hourPriceInCoins", s.hourPriceInCoins},
      {"compatMode", s.compatMode},
      {"type", s.premium ? "PREMIUM" : "DEFAULT"}};
}

// Anonymous callers may list servers; only a bad token gets 401. The body must be empty, and page
// and search must both be present, though search may be empty.
Response Service::servers(const Request& request) {
  if (!request.body.empty()) return message(400, "The server list takes no body.");
  Account* account = nullptr;
  if (bearer(request, &account) == Bearer::kInvalid) return unauthenticated();
  auto pageText = request.queryFields.find("page");
  if (pageText == request.queryFields.end()) return message(422, "The page field is required.");
  auto page = parseInt(pageText->second);
  if (!page || *page < 1) return message(422, "The page must be a whole number from 1.");
  auto search = request.queryFields.find("search");
  if (search == request.queryFields.end()) {
    return message(422, "The search field is required (it may be empty).");
  }
  const std::string needle = lower(search->second);
  std::vector<const Server*> matching;
  for (const Server& s : servers_) {
    // The search is a case-insensitive substring match on the country or the IP address.
    if (needle.empty() || lower(s.country).find(needle) != std::string::npos ||
        lower(s.ip).find(needle) != std::string::npos) {
      matching.push_back(&s);
    }
  }
  const int64_t size = options_.pageSize;
  const auto total = static_cast<int64_t>(matching.size());
  Json list = Json::array();
  // The page is bounded before (page-1)*size is computed, so a huge page number never reaches that
  // multiplication. With 24 matches and a page size of 10, page 3 lists items 20 to 23 and page 4
  // is empty.
  if (*page <= total / size + 1) {
    const int64_t first = (*page - 1) * size;
    for (int64_t i = first; i < std::min(total, first + size); ++i) {
      list.push_back(serverJson(*matching[static_cast<size_t>(i)]));
    }
  }
  // This rounds up: 24 matches make 3 pages, so page 2 has more and page 3 does not.
  const bool more = *page < (total + size - 1) / size;
  return json(200, {{"hasMorePage", more},
                    {"totalCount", total},
                    {"onPage", static_cast<int64_t>(list.size())},
                    {"servers", std::move(list)}});
}

Json Service::profileJson(const Account& a) const {
  // Absent optional fields are sent as JSON null.
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"id", a.id},
              {"role_id", a.roleId},
              {"bonus_balance", a.balance},
              {"registration_app", optional(a.registrationApp)},
              {"name", optional(a.name)},
              {"email", a.email},
              {"updated_at", optional(a.updatedAt)},
              {"created_at", a.createdAt},
              {"avatar", options_.publicBase + "/static/avatar.png"}};
}

Response Service::profile(const Request& request) {
  Account* account = nullptr;
  // Unlike the server list, the profile refuses anonymous callers.
  if (bearer(request, &account) != Bearer::kValid) return unauthenticated();
  return json(200, profileJson(*account));
}

Response Service::settings(const Request& request) {
  Account* account = nullptr;
  // Settings are open to anonymous callers; only a bad token gets 401.
  if (bearer(request, &account) == Bearer::kInvalid) return unauthenticated();
  return json(200, settings_);
}

bool Service::hasBought(const Account& account, int64_t id) const {
  auto it = account.bought.find(id);
  // A purchase counts while its expiry lies in the future. A server that was never bought counts
  // as not bought.
  return it != account.bought.end() && it->second > options_.monotonicUs();
}

Response Service::buy(const Request& request, int64_t id) {
  Account* account = nullptr;
  // The checks run in order: token, server (404), form (415), then hours (422).
  if (bearer(request, &account) != Bearer::kValid) return unauthenticated();
  Server* server = findServer(id);
  if (server == nullptr) return message(404, "Server not found.");
  if (!request.form) {
    return message(415, "The purchase takes an application/x-www-form-urlencoded body.");
  }
  auto hoursText = request.form->find("hours");
  if (hoursText == request.form->end()) return message(422, "The hours field is required.");
  auto hours = parseInt(hoursText->second);
  if (!hours) return message(422, "The hours must be a whole number.");
  if (*hours < 1) return message(422, "The hours must be at least 1.");
  int64_t price = 0;
  int64_t seconds = 0;
  // hours × price and hours in microseconds are both checked for overflow. A free server costs 0
  // and always passes the balance check.
  if (__builtin_mul_overflow(*hours, server->hourPriceInCoins, &price) ||
      __builtin_mul_overflow(*hours, int64_t{3600} * kUsPerSecond, &seconds)) {
    return message(422, "The period is too long.");
  }
  if (price > account->balance) {
    return message(402, "Not enough stars: the purchase costs " + std::to_string(price) +
                            ", the balance is " + std::to_string(account->balance) + ".");
  }
  // A new entry in bought starts at 0. Time is added from the later of the current expiry and now,
  // so buying 2 hours and then 3 hours gives 5 hours from the first purchase.
  account->balance -= price;
  int64_t& until = account->bought[id];
  const int64_t now = options_.monotonicUs();
  // An entry granted as kNever stays as it is. A sum that would reach it is capped at kNever - 1.
  if (until != kNever) {
    int64_t from = std::max(until, now);
    until = (from > kNever - seconds) ? kNever - 1 : from + seconds;
  }
  // Order ids keep counting across /reset.
  return json(200, {{"orderId", nextOrderId_++},
                    {"status", "PAID"},
                    {"emailForResults", true},
                    {"message", "The server " + server->country + " (" + server->ip +
                                    ") is yours for " + std::to_string(*hours) + " hour(s)."}});
}

Response Service::checkAccess(const Request& request, int64_t id) {
  Account* account = nullptr;
  Bearer who = bearer(request, &account);
  if (who == Bearer::kInvalid) return unauthenticated();
  Server* server = findServer(id);
  if (server == nullptr) return message(404, "Server not found.");
  // Anonymous callers may check plain servers. onlyAuth and premium servers need a valid token, so
  // account is non-null in the premium check below.
  if ((server->onlyAuth || server->premium) && who != Bearer::kValid) return unauthenticated();
  if (server->premium && !hasBought(*account, id)) {
    return message(402, "This server has to be bought first.");
  }
  return json(200, {{"access", true}});
}

std::string Service::configText(const Server& s) const {
  std::string text = "# Velmora sandbox: " + s.country + " (" + s.hostName + ")\n";
  // The configuration always points at loopback on the port OpenVPN was given, with noexec
  // options, so a client that connects keeps its addresses and routes.
  text += "client\ndev null\nifconfig-noexec\nroute-noexec\nproto udp4\n";
  text += "remote 127.0.0.1 " + std::to_string(options_.openVpnPort) + "\n";
  text += "nobind\nauth-user-pass\n";
  if (s.remoteCertTls) text += "remote-cert-tls server\n";
  text += "<ca>\n" + options_.caPem;
  // A newline is added when the PEM lacks a trailing one, so </ca> stays on its own line.
  if (!options_.caPem.empty() && options_.caPem.back() != '\n') text += "\n";
  text += "</ca>\nverb 3\n";
  if (s.cipher) text += "cipher " + *s.cipher + "\n";
  if (s.dataCiphers) text += "data-ciphers " + *s.dataCiphers + "\n";
  return text;
}

Response Service::config(const Request& request, int64_t id) {
  Account* account = nullptr;
  // Every configuration needs a valid token, even for free servers. Premium ones also need a
  // purchase.
  if (bearer(request, &account) != Bearer::kValid) return unauthenticated();
  Server* server = findServer(id);
  if (server == nullptr) return message(404, "Server not found.");
  if (server->premium && !hasBought(*account, id)) {
    return message(402, "This server has to be bought first.");
  }
  Response r;
  r.contentType = "application/x-openvpn-profile";
  r.body = configText(*server);
  return r;
}

Response Service::image(const std::string& name) {
  // Only images that render are cached, so an unknown name is tried again on each request.
  auto cached = imageCache_.find(name);
  if (cached == imageCache_.end()) {
    auto png = renderImage(name);
    if (!png) return message(404, "Not found.");
    cached = imageCache_.emplace(name, std::move(*png)).first;
  }
  Response r;
  r.contentType = "image/png";
  r.body = cached->second;
  return r;
}

// The search is linear. The returned pointer stays valid only until servers_ next changes size.
Service::Server* Service::findServer(int64_t id) {
  for (Server& s : servers_) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Service::Account* Service::findAccount(const std::string& email) {
  for (Account& a : accounts_) {
    // Emails compare case-insensitively, and the first match wins.
    if (lower(a.email) == lower(email)) return &a;
  }
  return nullptr;
}

// ---- control interface ----

Service::Server Service::serverFromControl(const Json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("a server must be a JSON object");
  // The default id is one past the largest in the catalogue, and a duplicate id throws. Wrongly
  // typed fields make value() or get() throw a JSON type error, which handle() turns into 400.
  int64_t maxId = 0;
  for (const Server& s : servers_) maxId = std::max(maxId, s.id);
  Server s;
  s.id = fields.value("id", maxId + 1);
  if (findServer(s.id)) throw std::invalid_argument("server id already exists");
  s.country = fields.value("country", std::string("Germany"));
  // The default IP is 192.0.2.(id % 250 + 1), so id 25 gives 192.0.2.26.
  s.ip = fields.value("ip", "192.0.2." + std::to_string(s.id % 250 + 1));
  s.ping = fields.value("ping", int64_t{50});
  // The flag is always "de", so the default icon is Germany's unless iconUrl overrides it.
  s.flag = "de";
  if (fields.contains("iconUrl")) s.iconUrl = fields.at("iconUrl").get<std::string>();
  s.userName = fields.value("userName", "vpn" + std::to_string(s.id));
  // Without a password, 12 random bytes give 24 hex digits.
  s.userPassword = fields.value("userPassword", randomHex(12));
  if (fields.contains("vpnConfigUrl"))
    s.vpnConfigUrl = fields.at("vpnConfigUrl").get<std::string>();
  s.downloadSpeed = fields.value("downloadSpeed", 100.0);
  s.uploadSpeed = fields.value("uploadSpeed", 50.0);
  s.hostName = fields.value("hostName", "test-" + std::to_string(s.id) + ".vpn.velmora.test");
  s.onlyAuth = fields.value("onlyAuth", false);
  s.hourPriceInCoins = fields.value("hourPriceInCoins", int64_t{1});
  s.compatMode = fields.value("compatMode", int64_t{0});
  // Only the exact text "PREMIUM" makes a server premium; any other type is default.
  s.premium = fields.value("type", std::string("DEFAULT")) == "PREMIUM";
  // A null or absent cipher leaves the configuration without a cipher line; the same holds for
  // dataCiphers below.
  if (fields.contains("cipher") && !fields.at("cipher").is_null()) {
    s.cipher = fields.at("cipher").get<std::string>();
  }
  if (fields.contains("dataCiphers") && !fields.at("dataCiphers").is_null()) {
    s.dataCiphers = fields.at("dataCiphers").get<std::string>();
  }
  s.remoteCertTls = fields.value("remoteCertTls", false);
  return s;
}

Response Service::control(const Request& request) {
  // The method is checked per call below.
  const std::string path = request.path.substr(std::string("/__control").size());
  const bool post = request.method == "POST";
  const bool get = request.method == "GET";
  Json body = Json::object();
  // An empty POST body counts as {}. Any other body must be a JSON object. at() on a missing field
  // throws a JSON error, which becomes 400.
  if (post && !request.body.empty()) {
    body = Json::parse(request.body);
    if (!body.is_object()) throw std::invalid_argument("the body must be a JSON object");
  }
  auto accountFor = [&](const Json& call) -> Account& {
    Account* account = findAccount(call.at("email").get<std::string>());
    if (account == nullptr) throw std::invalid_argument("no such account");
    return *account;
  };

  if (path == "/script" && post) {
    Script script;
    const std::string method = body.at("method").get<std::string>();
    const std::string target = body.at("path").get<std::string>();
    // The method itself is not checked. It only has to match the request's method text exactly to
    // be found.
    if (target.empty() || target[0] != '/') throw std::invalid_argument("path must start with /");
    if (body.contains("status") && !body.at("status").is_null()) {
      int status = body.at("status").get<int>();
      if (status < 100 || status > 599) throw std::invalid_argument("status out of range");
      script.status = status;
    }
    if (body.contains("body")) {
      const Json& b = body.at("body");
      // A string body is sent as it is; any other JSON value is serialised.
      script.body = b.is_string() ? b.get<std::string>() : b.dump();
    }
    script.contentType = body.value("contentType", std::string("application/json"));
    script.delayMs = body.value("delayMs", 0);
    if (script.delayMs < 0) throw std::invalid_argument("delayMs must not be negative");
    if (body.contains("headers")) {
      for (const auto& [name, value] : body.at("headers").items()) {
        script.headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (body.contains("query")) {
      for (const auto& [name, value] : body.at("query").items()) {
        script.query.emplace(name, value.get<std::string>());
      }
    }
    const int times = body.value("times", 1);
    if (times < 1) throw std::invalid_argument("times must be at least 1");
    auto& queue = scripts_[method + " " + target];
    for (int i = 0; i < times; ++i) queue.push_back(script);
    // The count reported is the whole queue for this route, earlier scripts included.
    return json(200, {{"queued", queue.size()}});
  }
  if (path == "/requests" && get) {
    Json list = Json::array();
    for (const Json& r : requests_) list.push_back(r);
    return json(200, {{"requests", std::move(list)}});
  }
  if (path == "/requests/clear" && post) {
    requests_.clear();
    return json(200, {{"cleared", true}});
  }
  if (path == "/reset" && post) {
    seed();
    return json(200, {{"reset", true}});
  }
  if (path == "/tokens/expire" && post) {
    const int64_t now = options_.monotonicUs();
    // min leaves tokens that already expired unchanged. refresh() still accepts the expired ones,
    // since it checks only revocation.
    for (auto& [value, token] : tokens_) token.expiresUs = std::min(token.expiresUs, now);
    return json(200, {{"expired", tokens_.size()}});
  }
  if (path == "/token-ttl" && post) {
    const int64_t seconds = body.at("seconds").get<int64_t>();
    if (seconds < 0) throw std::invalid_argument("seconds must not be negative");
    // Only tokens issued later use the new lifetime; /reset restores the initial one.
    options_.tokenTtlSeconds = seconds;
    return json(200, {{"seconds", seconds}});
  }
  if (path == "/accounts" && post) {
    const std::string email = body.at("email").get<std::string>();
    if (findAccount(email)) throw std::invalid_argument("account already exists");
    Account a;
    // With the two seeded accounts, the first account added gets id 1003. The email check is
    // case-insensitive.
    a.id = 1001 + static_cast<int64_t>(accounts_.size());
    a.email = email;
    a.password = body.at("password").get<std::string>();
    a.balance = body.value("balance", int64_t{0});
    a.createdAt = "2026-06-01T08:00:00.000000Z";
    accounts_.push_back(a);
    return json(200, profileJson(accounts_.back()));
  }
  if (path == "/accounts/balance" && post) {
    Account& a = accountFor(body);
    a.balance = body.at("balance").get<int64_t>();
    return json(200, profileJson(a));
  }
  if (path == "/accounts/bought" && post) {
    Account& a = accountFor(body);
    // Every earlier purchase is replaced by never-expiring ones for the listed ids. The ids are
    // not checked against the catalogue.
    a.bought.clear();
    for (const Json& id : body.at("serverIds")) a.bought[id.get<int64_t>()] = kNever;
    return json(200, profileJson(a));
  }
  if (path == "/servers" && get) {
    Json list = Json::array();
    for (const Server& s : servers_) list.push_back(serverJson(s));
    return json(200, {{"servers", std::move(list)}});
  }
  if (path == "/servers" && post) {
    std::vector<Server> added;
    // Each server joins the catalogue as soon as it is built, so a later entry's default id
    // follows the earlier one's. A bad entry throws after the earlier ones are already in.
    for (const Json& fields : body.at("servers")) {
      added.push_back(serverFromControl(fields));
      servers_.push_back(added.back());
    }
    // The credentials file is rewritten so that OpenVPN accepts the new servers' users.
    notifyCredentials();
    Json list = Json::array();
    for (const Server& s : added) list.push_back(serverJson(s));
    return json(200, {{"servers", std::move(list)}});
  }
  if (path == "/settings" && post) {
    // The settings answer is replaced wholesale by whatever object was posted.
    settings_ = body;
    return json(200, settings_);
  }
  if (path == "/openvpn" && get) {
    // Without OpenVPN, the answer is only {"running": false}.
    return json(200, openVpnInfo_ ? openVpnInfo_() : Json{{"running", false}});
  }
  return message(404, "Unknown control call.");
}

}  // namespace velmora::sandbox
