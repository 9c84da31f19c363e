// Sign-in: validate the credentials, ask the authentication service for a token, keep the
// token and the credentials, give the token.
#pragma once

#include <memory>

#include "appcore/domain/entity/auth/user_credentials.h"
#include "appcore/domain/entity/auth/user_token.h"
#include "appcore/domain/interactor/base_interactor.h"
#include "appcore/domain/repository/auth_repository.h"
#include "appcore/domain/store/credentials_store.h"
#include "appcore/domain/store/token_store.h"
#include "appcore/domain/validator/validator.h"

namespace velmora {

class SignInInteractor : public BaseFutureInteractor<UserCredentials, UserToken> {
 public:
  SignInInteractor(std::shared_ptr<AuthRepository> authRepository,
                   std::shared_ptr<TokenStore> tokenStore,
                   std::shared_ptr<CredentialsStore> credentialsStore,
                   std::shared_ptr<CompositeValidator<UserCredentials>> validator);

  // Any failing step ends the sign-in with its failure and undoes nothing: a failure to keep
  // the credentials leaves the new token stored.  Invalid credentials never reach the service.
  Task<UserToken> execute(UserCredentials credentials) override;

 private:
  std::shared_ptr<AuthRepository> authRepository_;
  std::shared_ptr<TokenStore> tokenStore_;
  std::shared_ptr<CredentialsStore> credentialsStore_;
  std::shared_ptr<CompositeValidator<UserCredentials>> validator_;
};

}  // namespace velmora
