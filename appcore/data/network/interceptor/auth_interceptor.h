// AuthInterceptor: puts the bearer token on every VPN service request and, when an answer is
// 401, refreshes the token once for all requests failing meanwhile and repeats them.  A
// request to an address that is not https is refused (HttpFailure) before the token is read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/interceptor/token_refresh.h"
#include "appcore/domain/store/token_store.h"
#include "appcore/platform/http/http_client.h"
#include "appcore/platform/http/interceptor.h"

namespace velmora {

class AuthInterceptor : public Interceptor {
 public:
  // The mark left on a request repeated after a refresh; such a request is never refreshed
  // again, so one request causes at most one refresh.
  static constexpr const char* kRepeatedMark = "velmora.repeatedAfterRefresh";
  // How long one refresh (the refresh call, then saving or clearing the token) may take.
  static constexpr std::chrono::milliseconds kRefreshBound = std::chrono::seconds(30);

  // client is the VPN service client whose chain holds this interceptor; it is held weakly.
  AuthInterceptor(std::shared_ptr<AuthApi> authApi, const std::shared_ptr<HttpClient>& client,
                  std::shared_ptr<TokenStore> tokenStore,
                  std::chrono::milliseconds refreshBound = kRefreshBound);
  ~AuthInterceptor() override;

  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override;
  Task<void> onError(HttpFailure failure, ErrorInterceptorHandler handler) override;

  bool isRefreshing() const { return refresh_ != nullptr; }
  // Requests waiting for the refresh under way.
  size_t waitingCount() const { return refresh_ ? refresh_->waitingCount() : 0; }

 private:
  Task<std::optional<UserToken>> _readToken();
  Task<HttpResponse> _repeat(HttpRequest options);
  std::shared_ptr<TokenRefresh> _startRefresh(const std::string& accessToken,
                                              TokenStore::Generation generation);
  void _endRefreshForNewToken();
  Task<void> _signOutIfStillCurrent(std::string authorization);
  static Task<void> _refreshAndSave(std::shared_ptr<AuthApi> authApi,
                                    std::shared_ptr<TokenStore> tokenStore, std::string accessToken,
                                    TokenStore::Generation generation);

  std::weak_ptr<HttpClient> client_;
  std::shared_ptr<TokenStore> tokenStore_;
  std::shared_ptr<AuthApi> authApi_;
  std::chrono::milliseconds refreshBound_;
  std::shared_ptr<TokenRefresh> refresh_;     // the refresh under way, if any
  std::optional<std::string> replacedToken_;  // the access token the last refresh replaced
  Subscription tokenReplaced_;                // sign-ins and logouts; ends before the store
};

}  // namespace velmora
