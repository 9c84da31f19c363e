// The sign-in steps, one after the other.  The service gets the address and the password
// exactly as typed.
#include "appcore/domain/interactor/auth/sign_in_interactor.h"

#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/mapper/token_dto_to_user_token_mapper.h"

namespace velmora {

SignInInteractor::SignInInteractor(std::shared_ptr<AuthApi> authApi,
                                   std::shared_ptr<TokenStore> tokenStore,
                                   std::shared_ptr<CredentialsStore> credentialsStore,
                                   std::shared_ptr<CompositeValidator<UserCredentials>> validator)
    : authApi_(std::move(authApi)),
      tokenStore_(std::move(tokenStore)),
      credentialsStore_(std::move(credentialsStore)),
      validator_(std::move(validator)) {}

Task<UserToken> SignInInteractor::execute(UserCredentials credentials) {
  co_await validator_->validate(credentials);
  TokenDto dto = co_await authApi_->login(credentials.email(), credentials.password());
  UserToken token = TokenDtoToUserTokenMapper::map(dto);
  co_await tokenStore_->save(token);
  co_await credentialsStore_->save(credentials);
  co_return token;
}

}  // namespace velmora
