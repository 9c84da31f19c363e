// The sign-in steps, one after the other.  The service gets the address and the password
// exactly as typed.
#include "appcore/domain/interactor/auth/sign_in_interactor.h"

#include <utility>

namespace velmora {

SignInInteractor::SignInInteractor(std::shared_ptr<AuthRepository> authRepository,
                                   std::shared_ptr<TokenStore> tokenStore,
                                   std::shared_ptr<CredentialsStore> credentialsStore,
                                   std::shared_ptr<CompositeValidator<UserCredentials>> validator)
    : authRepository_(std::move(authRepository)),
      tokenStore_(std::move(tokenStore)),
      credentialsStore_(std::move(credentialsStore)),
      validator_(std::move(validator)) {}

Task<UserToken> SignInInteractor::execute(UserCredentials credentials) {
  co_await validator_->validate(credentials);
  UserToken token = co_await authRepository_->login(credentials.email(), credentials.password());
  co_await tokenStore_->save(token);
  co_await credentialsStore_->save(credentials);
  co_return token;
}

}  // namespace velmora
