// The connect flow.
#include "appcore/presentation/viewmodel/main_view_model.h"

#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/exception/vpn/vpn_operation_not_permitted_exception.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/normalize_ovpn_file.h"

namespace velmora {

Task<MainScreenState> MainViewModel::build() {
  VpnControllerPtr controller = ref().read(vpnControllerProvider);
  // OpenVPN and the configurations' folder are looked up while the screen waits for its user,
  // not after the click; but only once the screen has been drawn: each lookup starts a
  // program, and starting one copies the app's page tables on the UI thread.
  spawn(
      [](VpnControllerPtr later) -> Task<void> {
        co_await whenIdle();
        later->prepare();
        FileDownloadService::prepare();
      }(controller),
      "MainViewModel prepare");
  auto interactor = ref().read(getCurrentVpnServerInteractorProvider);
  VpnServerPtr server = co_await interactor->execute(NoParams{});
  MainScreenState first{VpnIdle::instance(), ServerStatus::loaded, server};
  setState(AsyncValue<MainScreenState>::data(first));
  statusSubscription_ = controller->statusStream().listen([this](const VpnStatePtr& status) {
    if (const MainScreenState* current = state().valueOrNull()) {
      setState(AsyncValue<MainScreenState>::data(current->copyWith(status)));
    }
  });
  ref().onDispose([this] { statusSubscription_.cancel(); });
  co_return first;
}

namespace {
// The big button stops a running or starting tunnel, or retries a refused stop.
bool clickStops(const VpnStatePtr& status) {
  const VpnError* error = asVpnError(status);
  return status->is(VpnState::Kind::kConnected) || status->is(VpnState::Kind::kConnecting) ||
         status->is(VpnState::Kind::kReconnecting) ||
         (error && error->errorIs<VpnDisconnectNotPermittedException>());
}
}  // namespace

Task<void> MainViewModel::onConnectClicked() {
  VpnControllerPtr controller = ref().read(vpnControllerProvider);
  if (clickStops(controller->state())) {
    co_await controller->disconnect();
  } else {
    co_await connectToVpn(controller);
  }
}

bool MainViewModel::lacksServerToConnect() {
  if (clickStops(ref().read(vpnControllerProvider)->state())) return false;
  const MainScreenState* current = state().valueOrNull();
  return current == nullptr || current->server == nullptr;
}

Task<void> MainViewModel::resumeConnect() {
  VpnControllerPtr controller = ref().read(vpnControllerProvider);
  VpnStatePtr status = controller->state();
  if (status->is(VpnState::Kind::kConnected) || status->is(VpnState::Kind::kConnecting) ||
      status->is(VpnState::Kind::kReconnecting)) {
    co_return;
  }
  co_await connectToVpn(controller);
}

Task<void> MainViewModel::connectToVpn(VpnControllerPtr controller) {
  const MainScreenState* current = state().valueOrNull();
  VpnServerPtr server = current ? current->server : nullptr;
  std::string url = server ? server->vpnConfigUrl : "";
  std::string fileName = urlToBase64Name(url) + ".ovpn";
  std::exception_ptr failure;
  // A search still running (or one found wanting since) goes on while the configuration
  // downloads.
  controller->prepare();
  try {
    auto download = ref().read(fileDownloadServiceProvider);
    std::string path = co_await download->downloadAnyFile(fileName, url);
    std::string normalized = co_await normalizeOvpnFile2(path);
    co_await controller->connect(server, normalized);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const MainScreenState* now = state().valueOrNull();
  if (!now) co_return;
  setState(AsyncValue<MainScreenState>::data(
      now->copyWith(VpnError::make(describeError(failure), failure))));
}

}  // namespace velmora
