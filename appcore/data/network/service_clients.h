// The two service clients as distinct types, so the provider container can tell the
// authentication client from the VPN service client, and the one place that assembles
// each client's interceptor chain.
#pragma once

#include <chrono>
#include <memory>

#include "appcore/data/network/interceptor/auth_interceptor.h"
#include "appcore/platform/http/http_client.h"
#include "appcore/platform/http/request_logger.h"

namespace velmora {

class AuthApi;
class TokenStore;
class GetDeviceInfoInteractor;

struct AuthClient {
  std::shared_ptr<HttpClient> client;
};

struct ApiClient {
  std::shared_ptr<HttpClient> client;
};

// Chain: content type (built in), logger.
AuthClient makeAuthClient(std::shared_ptr<RequestLogger> logger,
                          HttpClientSettings settings = HttpClientSettings::defaults());

// Chain: content type (built in), logger, AuthInterceptor, AddGeneralHeadersInterceptor.
// refreshBound: how long one token refresh may take (tests shorten it).
ApiClient makeApiClient(std::shared_ptr<RequestLogger> logger,
                        std::shared_ptr<TokenStore> tokenStore, std::shared_ptr<AuthApi> authApi,
                        std::shared_ptr<GetDeviceInfoInteractor> getDeviceInfo,
                        HttpClientSettings settings = HttpClientSettings::defaults(),
                        std::chrono::milliseconds refreshBound = AuthInterceptor::kRefreshBound);

}  // namespace velmora
