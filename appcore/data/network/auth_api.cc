// The authentication service's two requests.
#include "appcore/data/network/auth_api.h"

#include "appcore/data/network/rest_request.h"
#include "velmora/build_config.h"

namespace velmora {

HttpAuthApi::HttpAuthApi(std::shared_ptr<HttpClient> client, std::string baseUrl)
    : client_(std::move(client)), baseUrl_(std::move(baseUrl)) {}

std::string HttpAuthApi::defaultBaseUrl() {
  return serviceBaseUrl(build::kAuthHost);
}

Task<TokenDto> HttpAuthApi::login(std::string email, std::string password) {
  // A local copy of the pointer keeps the client alive while the coroutine is suspended in fetch.
  auto client = client_;
  HttpRequest request = makeRestRequest(*client, baseUrl_, "POST", "/oauth/login");
  // The credentials travel as form fields, not as a JSON body.
  setFormBody(request, {{"email", std::move(email)}, {"password", std::move(password)}});
  HttpResponse response = co_await client->fetch(std::move(request));
  // fromJson throws when any of the token's required keys is missing from the answer.
  co_return TokenDto::fromJson(recordBody(response, "TokenDto"));
}

Task<TokenDto> HttpAuthApi::refreshToken(std::optional<std::string> authorization) {
  auto client = client_;
  HttpRequest request = makeRestRequest(*client, baseUrl_, "POST", "/oauth/token/refresh");
  // The caller supplies the whole header value, such as "Bearer x". With nullopt, no Authorization
  // header is sent at all.
  if (authorization) request.headers.set("Authorization", std::move(*authorization));
  HttpResponse response = co_await client->fetch(std::move(request));
  co_return TokenDto::fromJson(recordBody(response, "TokenDto"));
}

}  // namespace velmora
