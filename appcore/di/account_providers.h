// Providers of the account screens: the sign-in use case and view model, the profile, and the
// app's way out that the forced-update alert takes.
#pragma once

#include <functional>
#include <memory>

#include "appcore/domain/interactor/auth/sign_in_interactor.h"
#include "appcore/domain/repository/auth_repository.h"
#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/notifier/vpn_user_profile_notifier.h"
#include "appcore/presentation/viewmodel/sign_in_view_model.h"

namespace velmora {

// The sign-in's side of the authentication service; watches the AuthApi.
extern const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider;
// Validates the e-mail address, then the password; reads (does not watch) the repository and
// both stores.
extern const Provider<std::shared_ptr<SignInInteractor>> signInInteractorProvider;
// Lives as long as the container: its last state persists between openings of the dialog.
extern const AsyncNotifierProvider<SignInViewModel> signInProvider;
// Keeps its last state until invalidated (by a sign-in, by the purchase screen).
extern const AsyncNotifierProvider<VpnUserProfileNotifier> profileProvider;

// Ends the app with exit status 0, leaving a running tunnel alone.  Tests put an observer in
// its place.
using ExitApp = std::function<void()>;
extern const Provider<ExitApp> exitAppProvider;

}  // namespace velmora
