// Wiring of sign-in and profile.
#include "appcore/di/account_providers.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

#include "appcore/data/repository/network_auth_repository.h"
#include "appcore/di/network_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/domain/validator/email_validator.h"
#include "appcore/domain/validator/password_validator.h"

namespace velmora {

const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider(
    "authRepositoryProvider", [](Ref& ref) -> std::shared_ptr<AuthRepository> {
      return std::make_shared<NetworkAuthRepository>(ref.watch(authApiProvider));
    });

const Provider<std::shared_ptr<SignInInteractor>> signInInteractorProvider(
    "signInInteractorProvider", [](Ref& ref) {
      auto validator = std::make_shared<CompositeValidator<UserCredentials>>(
          std::vector<std::shared_ptr<Validator<UserCredentials>>>{
              std::make_shared<EmailValidator>(), std::make_shared<PasswordValidator>()});
      return std::make_shared<SignInInteractor>(ref.read(authRepositoryProvider),
                                                ref.read(tokenStoreProvider),
                                                ref.read(credentialsStoreProvider), validator);
    });

const AsyncNotifierProvider<SignInViewModel> signInProvider("signInProvider");

const AsyncNotifierProvider<VpnUserProfileNotifier> profileProvider("profileProvider");

const Provider<ExitApp> exitAppProvider("exitAppProvider", [](Ref&) -> ExitApp {
  return [] {
    std::fflush(nullptr);
    // The launcher's application returns 0 from its run once asked to quit; without one
    // (a host that is not the launcher) the process ends here.  Neither stops OpenVPN: it
    // runs as a process of its own and the controller is not disposed on the way out.
    if (GApplication* app = g_application_get_default()) {
      g_application_quit(app);
    } else {
      std::exit(0);
    }
  };
});

}  // namespace velmora
