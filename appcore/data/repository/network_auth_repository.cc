// The sign-in's call to the authentication service and the mapping of its answer.
#include "appcore/data/repository/network_auth_repository.h"

#include <utility>

#include "appcore/data/network/mapper/token_dto_to_user_token_mapper.h"

namespace velmora {

NetworkAuthRepository::NetworkAuthRepository(std::shared_ptr<AuthApi> authApi)
    : authApi_(std::move(authApi)) {}

Task<UserToken> NetworkAuthRepository::login(std::string email, std::string password) {
  auto api = authApi_;
  TokenDto dto = co_await api->login(std::move(email), std::move(password));
  co_return TokenDtoToUserTokenMapper::map(dto);
}

}  // namespace velmora
