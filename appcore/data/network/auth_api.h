// AuthApi: the authentication service (sign-in and token refresh), over the AuthClient.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "appcore/data/network/entity/token_dto.h"
#include "appcore/platform/async/task.h"
#include "appcore/platform/http/http_client.h"

namespace velmora {

class AuthApi {
 public:
  virtual ~AuthApi() = default;
  // POST "/oauth/login" with the form fields "email" and "password".
  virtual Task<TokenDto> login(std::string email, std::string password) = 0;
  // POST "/oauth/token/refresh"; "Authorization" is sent only when given.
  virtual Task<TokenDto> refreshToken(std::optional<std::string> authorization) = 0;
};

class HttpAuthApi : public AuthApi {
 public:
  // baseUrl defaults to the authentication service's address from the build settings.
  explicit HttpAuthApi(std::shared_ptr<HttpClient> client, std::string baseUrl = defaultBaseUrl());
  static std::string defaultBaseUrl();

  Task<TokenDto> login(std::string email, std::string password) override;
  Task<TokenDto> refreshToken(std::optional<std::string> authorization) override;

 private:
  std::shared_ptr<HttpClient> client_;
  std::string baseUrl_;
};

}  // namespace velmora
