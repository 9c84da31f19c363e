// Sign-in through the container's use case.
#include "appcore/presentation/viewmodel/sign_in_view_model.h"

#include <functional>

#include "appcore/di/account_providers.h"

namespace velmora {

Task<std::optional<UserToken>> SignInViewModel::build() {
  co_return std::nullopt;
}

Task<void> SignInViewModel::signIn(std::string email, std::string password) {
  setState(AsyncValue<std::optional<UserToken>>::loading());
  auto interactor = ref().read(signInInteractorProvider);
  // A named local: GCC 12 destroys a capturing lambda written inside a co_await twice.
  std::function<Task<std::optional<UserToken>>()> run =
      [interactor, credentials = UserCredentials(
                       std::move(email), std::move(password))]() -> Task<std::optional<UserToken>> {
    UserToken token = co_await interactor->execute(credentials);
    co_return token;
  };
  AsyncValue<std::optional<UserToken>> outcome = co_await guard(std::move(run));
  setState(std::move(outcome));
}

}  // namespace velmora
