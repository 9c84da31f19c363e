// AuthInterceptor: puts the bearer token on every VPN service request and, when an answer is
// 401, refreshes the token once for all requests failing meanwhile and repeats them.
#pragma once

#include <memory>
#include <vector>

#include "appcore/data/network/auth_api.h"
#include "appcore/domain/store/token_store.h"
#include "appcore/platform/http/http_client.h"
#include "appcore/platform/http/interceptor.h"

namespace velmora {

class AuthInterceptor : public Interceptor {
 public:
  // The mark left on a request repeated after a refresh; such a request is never refreshed
  // again, so one request causes at most one refresh.
  static constexpr const char* kRepeatedMark = "velmora.repeatedAfterRefresh";

  // client is the VPN service client whose chain holds this interceptor; it is held weakly.
  AuthInterceptor(std::shared_ptr<AuthApi> authApi, const std::shared_ptr<HttpClient>& client,
                  std::shared_ptr<TokenStore> tokenStore);

  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override;
  Task<void> onError(HttpFailure failure, ErrorInterceptorHandler handler) override;

  bool isRefreshing() const { return _isRefreshing; }
  size_t waitingCount() const { return _waitingRetries.size(); }

 private:
  // A request that got 401 while a refresh was under way.  It is completed either way: with
  // the repeat's answer once the refresh succeeds, or with its own 401 when it fails.
  struct WaitingRetry {
    HttpRequest options;
    HttpFailure failure;
    ErrorInterceptorHandler handler;
  };

  Task<std::optional<UserToken>> _readToken();
  Task<HttpResponse> _repeat(HttpRequest options);
  void _startRetry(WaitingRetry retry);

  std::weak_ptr<HttpClient> _client;
  std::shared_ptr<TokenStore> _tokenStore;
  std::shared_ptr<AuthApi> _authApi;
  bool _isRefreshing = false;
  std::vector<WaitingRetry> _waitingRetries;
};

}  // namespace velmora
