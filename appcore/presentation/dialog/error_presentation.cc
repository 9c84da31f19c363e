// What the user sees of a tunnel failure.  The HTTP status alone decides for the service's
// answers; the body is not consulted here.
#include "appcore/presentation/dialog/error_presentation.h"

#include <string>

#include "appcore/di/account_providers.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/exception/base_exception.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/domain/exception/vpn/open_vpn_run_exceptions.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/presentation/dialog/auth_dialog.h"
#include "appcore/presentation/dialog/simple_alert_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/util/log_line.h"
#include "appcore/util/navigation_utils.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {

constexpr const char* kInstallOpenVpn = "Please install OpenVpn 2.5+";
constexpr const char* kAuthFailed = "AUTH_FAILED";
constexpr const char* kSessionEnded = "Your session has ended. Please sign in again.";
constexpr const char* kSignInToConnect = "Please sign in to connect.";

void openPage(std::string url) {
  spawn(NavigationUtils::openBrowser(std::move(url)), "openBrowser");
}

void openContactPage() {
  openPage(std::string(build::kMakerSiteUrl) + "/contacts");
}

// 402: the purchase screen for the current server.  Its route needs a server; while the main
// view model has none there is nothing to buy, so nothing is shown.
void openPurchase(ProviderContainer& container) {
  AsyncValue<MainScreenState> state = container.read(mainViewModelProvider);
  const MainScreenState* value = state.valueOrNull();
  if (value == nullptr || value->server == nullptr) {
    logLine("showError: no current server to buy");
    return;
  }
  container.read(routerProvider)->push(routes::kBuyServer, value->server);
}

void showForcedUpdate(ProviderContainer& container) {
  ExitApp exitApp = container.read(exitAppProvider);
  SimpleAlertDialog::show(container, "Your version is outdated", "To use the app, please update.",
                          {{"Exit", exitApp}, {"Update", [] { openPage(build::kVpnSiteUrl); }}},
                          "Update");
}

// A 401 reaches here only once the token refresh has failed, which signs the user out (or
// when the user was signed out already): the sign-in dialog says so, and a successful sign-in
// carries on with the connect the user asked for.
void askToSignIn(ProviderContainer& container) {
  AsyncValue<std::optional<VpnUserProfileDto>> profile = container.read(profileProvider);
  const std::optional<VpnUserProfileDto>* shown = profile.valueOrNull();
  const bool wasSignedIn = shown != nullptr && shown->has_value();
  container.notifier(profileProvider)->sessionEnded();
  ProviderContainer* c = &container;
  showAuthDialog(container, wasSignedIn ? kSessionEnded : kSignInToConnect, [c] {
    spawn(c->notifier(mainViewModelProvider)->resumeConnect(), "resumeConnect");
  });
}

void presentHttpFailure(ProviderContainer& container, const HttpFailure& failure) {
  switch (failure.statusCode().value_or(0)) {
    case 400:
      showErrorDialog(container,
                      "Your version is not supported. Please update to the latest version.");
      return;
    case 401:
      askToSignIn(container);
      return;
    case 402:
      openPurchase(container);
      return;
    case 403:
      showSnackBarWithAutoHide(
          container, "Your server is not ready yet, please try again in 30 seconds or contact us");
      return;
    case 404:
      showSnackBarWithAutoHide(container, "Server not found");
      return;
    case 463:
      showForcedUpdate(container);
      return;
    default:
      showErrorDialog(container, failure.toString());
  }
}

}  // namespace

void showError(ProviderContainer& container, std::exception_ptr error,
               const std::optional<std::string>& stateMessage) {
  logLine("showError: " + describeError(error));
  if (!error) {
    // OpenVPN's own refusal of the account comes as a state message only; nothing else may
    // blame the account.
    if (stateMessage == kAuthFailed) {
      showErrorDialog(container, "The VPN server refused the user name or password.", stateMessage);
    } else {
      showErrorDialog(container, "The VPN connection failed.", stateMessage);
    }
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const OpenVpnClientNotFoundException&) {
    showErrorDialog(container, "OpenVpn Client Not found!", kInstallOpenVpn);
  } catch (const OpenVpnClientNeedUpdateException& e) {
    showErrorDialog(container, e.message(), kInstallOpenVpn);
  } catch (const OpenVpnRunException& e) {
    showErrorDialog(container, e.message(), e.details());
  } catch (const HttpFailure& failure) {
    presentHttpFailure(container, failure);
  } catch (const BaseException& e) {
    // A domain failure's message is written for the user; its text form only names its class.
    showErrorDialog(container, e.message().empty() ? describeError(error) : e.message());
  } catch (...) {
    showErrorDialog(container, describeError(error));
  }
}

void showSnackBarWithAutoHide(ProviderContainer& container, const std::string& message) {
  container.read(windowLayersProvider)
      ->showNotice(message, "contact us", openContactPage, WindowLayers::kNoticeTime);
}

}  // namespace velmora
