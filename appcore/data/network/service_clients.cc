// Assembly of the two service clients.
#include "appcore/data/network/service_clients.h"

#include "appcore/data/network/interceptor/add_general_headers_interceptor.h"
#include "appcore/data/network/interceptor/auth_interceptor.h"

namespace velmora {

// Only the logger is added, so requests on this client get no token handling or identification
// headers from interceptors.
AuthClient makeAuthClient(std::shared_ptr<RequestLogger> logger, HttpClientSettings settings) {
  auto client = HttpClient::create(std::move(settings));
  client->addInterceptor(std::move(logger));
  return AuthClient{client};
}

ApiClient makeApiClient(std::shared_ptr<RequestLogger> logger,
                        std::shared_ptr<TokenStore> tokenStore, std::shared_ptr<AuthApi> authApi,
                        std::shared_ptr<GetDeviceInfoInteractor> getDeviceInfo,
                        HttpClientSettings settings, std::chrono::milliseconds refreshBound) {
  auto client = HttpClient::create(std::move(settings));
  client->addInterceptor(std::move(logger));
  // The interceptor is handed the very client it is added to, together with the token store, the
  // AuthApi and refreshBound. The order of these addInterceptor calls is the chain order listed in
  // the header.
  client->addInterceptor(std::make_shared<AuthInterceptor>(std::move(authApi), client,
                                                           std::move(tokenStore), refreshBound));
  client->addInterceptor(std::make_shared<AddGeneralHeadersInterceptor>(std::move(getDeviceInfo)));
  return ApiClient{client};
}

}  // namespace velmora
