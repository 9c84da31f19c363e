// What the user sees of a tunnel failure.  The HTTP status alone decides for the service's
// answers; the body is not consulted here.
#include "appcore/presentation/dialog/error_presentation.h"

#include <string>

#include "appcore/di/account_providers.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/presentation/dialog/simple_alert_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/util/log_line.h"
#include "appcore/util/navigation_utils.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {

constexpr const char* kInstallOpenVpn = "Please install OpenVpn 2.5+";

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

void presentHttpFailure(ProviderContainer& container, const HttpFailure& failure) {
  switch (failure.statusCode().value_or(0)) {
    case 400:
      showErrorDialog(container,
                      "Your version is not supported. Please update to the latest version.");
      return;
    case 401:
      showErrorDialog(container,
                      "Your version is not supported. Please update to the latest version[code: "
                      "401]");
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
    // OpenVPN's own refusal of the account (AUTH_FAILED) comes as a state message only.
    showErrorDialog(container, "The VPN server refused the user name or password.", stateMessage);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const OpenVpnClientNotFoundException&) {
    showErrorDialog(container, "OpenVpn Client Not found!", kInstallOpenVpn);
  } catch (const OpenVpnClientNeedUpdateException& e) {
    showErrorDialog(container, e.message(), kInstallOpenVpn);
  } catch (const HttpFailure& failure) {
    presentHttpFailure(container, failure);
  } catch (...) {
    showErrorDialog(container, describeError(error));
  }
}

void showSnackBarWithAutoHide(ProviderContainer& container, const std::string& message) {
  container.read(windowLayersProvider)
      ->showNotice(message, "contact us", openContactPage, WindowLayers::kNoticeTime);
}

}  // namespace velmora
