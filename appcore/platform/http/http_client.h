// HttpClient: HTTPS over libsoup 3 on the GLib main loop, with an ordered interceptor chain.
// Shared settings: a connect time-out that does not bound reads, no send or receive
// time-out, at most 5 redirects, persistent connections, 2xx as the only success, JSON
// bodies decoded by content type.  TLS is verified by GIO's own database: the default one, or
// the system bundle plus an extra CA.  A download to a file goes over https only.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appcore/platform/async/task.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/platform/http/http_types.h"
#include "appcore/platform/http/interceptor.h"

namespace velmora {

struct HttpClientSettings {
  std::string baseUrl;  // empty: every REST interface brings its own
  // Bounds connecting (TCP and the TLS handshake) only; an open connection may wait forever.
  std::chrono::seconds connectTimeout{15};
  int maxRedirects = 5;
  // Absolute path of a CA trusted besides the system store; empty trusts only the system.
  std::string extraCaFile;

  // The settings both service clients use; the extra CA comes from the build settings.
  static HttpClientSettings defaults();
};

// Fills in "application/json" for a request that has a body but no content type.  Every
// client has it as the first link of its chain.
class ContentTypeInterceptor : public Interceptor {
 public:
  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  static std::shared_ptr<HttpClient> create(
      HttpClientSettings settings = HttpClientSettings::defaults());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientSettings& settings() const { return settings_; }
  // Appends to the chain; the built-in content-type interceptor always stays first.
  void addInterceptor(std::shared_ptr<Interceptor> interceptor);
  const std::vector<std::shared_ptr<Interceptor>>& interceptors() const { return interceptors_; }

  // Sends the request through the whole chain.  Fails with HttpFailure (or whatever an
  // interceptor rejects with); a 2xx answer gives the response.
  Task<HttpResponse> fetch(HttpRequest request);

  // GET url through the chain, streaming a 2xx body into path.  The body goes to a temporary
  // file beside path that replaces path only when complete; on failure no file is left.  An
  // address (or a redirect) that is not https fails with HttpFailure before anything is sent.
  Task<HttpResponse> download(std::string url, std::string path);

 private:
  explicit HttpClient(HttpClientSettings settings);
  Task<HttpResponse> _transport(HttpRequest request);
  Task<HttpResponse> _sendOnce(const HttpRequest& original, const HttpRequest& hop);
  // The first request to an origin starts connecting (TCP and TLS) before its chain runs: the
  // chain may wait (the start's token reads take several loop turns), and the handshake is
  // then done by the time the request is sent.  Nothing is sent on the connection meanwhile.
  void preconnect(const std::string& url);
  void trustExtraCa();

  HttpClientSettings settings_;
  SoupSession* session_ = nullptr;
  std::vector<std::shared_ptr<Interceptor>> interceptors_;
  std::set<std::string> preconnected_;  // origins
  bool trustSet_ = false;               // the extra CA's database is the session's
};

}  // namespace velmora
