// AuthRepository over the authentication service's REST interface.
#pragma once

#include <memory>
#include <string>

#include "appcore/data/network/auth_api.h"
#include "appcore/domain/repository/auth_repository.h"

namespace velmora {

class NetworkAuthRepository : public AuthRepository {
 public:
  explicit NetworkAuthRepository(std::shared_ptr<AuthApi> authApi);

  // Awaits AuthApi::login and maps the TokenDto field by field to a UserToken; the API's failures
  // propagate unchanged.
  Task<UserToken> login(std::string email, std::string password) override;

 private:
  std::shared_ptr<AuthApi> authApi_;
};

}  // namespace velmora
