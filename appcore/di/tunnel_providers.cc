// Wiring of the tunnel providers.
#include "appcore/di/tunnel_providers.h"

#include "appcore/data/command/default_executor.h"
#include "appcore/data/repository/setting/linux_system_settings_repository.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/network_providers.h"
#include "appcore/di/repository_providers.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"

namespace velmora {

// A StateProvider so the executor can be replaced, but the controller only reads it, so only a
// controller built after the change uses the new one.
const StateProvider<CommandExecutorPtr> commandExecutorProvider(
    "commandExecutorProvider",
    [](Ref&) -> CommandExecutorPtr { return std::make_shared<DefaultExecutor>(); });

const Provider<OpenVpnPaths> openVpnPathsProvider("openVpnPathsProvider",
                                                  [](Ref&) { return OpenVpnPaths{}; });

// The controller reads both inputs instead of watching them, so it is not rebuilt when they
// change; its dispose() task is started with spawn from onDispose, which does not wait for it to
// finish.
const Provider<VpnControllerPtr> vpnControllerProvider("vpnControllerProvider", [](Ref& ref) {
  VpnControllerPtr controller = LinuxOpenVpnController::create(ref.read(commandExecutorProvider),
                                                               ref.read(openVpnPathsProvider));
  ref.onDispose([controller] { spawn(controller->dispose(), "vpnControllerProvider dispose"); });
  return controller;
});

// Watches the controller, so a new controller gives a new stream and a new syncStatus. The
// coroutine lambda is called at once with the controller by value, so the pending task keeps it
// alive until the sync is done.
const StreamProvider<VpnStatePtr> vpnStatusProvider("vpnStatusProvider", [](Ref& ref) {
  VpnControllerPtr controller = ref.watch(vpnControllerProvider);
  // After the current task, so that this provider listens before the first state arrives.
  spawn(
      [](VpnControllerPtr c) -> Task<void> {
        co_await nextIteration();
        co_await c->syncStatus();
      }(controller),
      "vpnStatusProvider syncStatus");
  return controller->statusStream();
});

// Both stream providers follow the watched controller, so a rebuilt controller gives them new
// streams.
const StreamProvider<TunnelSession> tunnelSessionProvider("tunnelSessionProvider", [](Ref& ref) {
  return ref.watch(vpnControllerProvider)->sessionStream();
});

const StreamProvider<std::string> tunnelNoticeProvider("tunnelNoticeProvider", [](Ref& ref) {
  return ref.watch(vpnControllerProvider)->noticeStream();
});

// Uses the VPN client's inner client, so downloads go through its logger, token and header chain;
// being read, a rebuilt client is not followed.
const Provider<std::shared_ptr<FileDownloadService>> fileDownloadServiceProvider(
    "fileDownloadServiceProvider", [](Ref& ref) {
      return std::make_shared<FileDownloadService>(ref.read(vpnClientProvider).client);
    });

const Provider<SystemSettingsRepositoryPtr> systemSettingsRepositoryProvider(
    "systemSettingsRepositoryProvider", [](Ref& ref) -> SystemSettingsRepositoryPtr {
      return std::make_shared<LinuxSystemSettingsRepository>(ref.watch(sharedPrefsProvider));
    });

// Given an empty CompositeValidator, unlike sign-in's, which lists its validators.
const Provider<std::shared_ptr<SaveSystemSettingsInteractor>> saveSystemSettingsInteractorProvider(
    "saveSystemSettingsInteractorProvider", [](Ref& ref) {
      return std::make_shared<SaveSystemSettingsInteractor>(
          ref.read(systemSettingsRepositoryProvider),
          std::make_shared<CompositeValidator<SystemSettingsPtr>>());
    });

const AsyncNotifierProvider<SystemSettingsNotifier> systemSettingsProvider(
    "systemSettingsProvider");

// Reads the preferences store and the server repository, so it keeps those it was built with.
const Provider<std::shared_ptr<GetCurrentVpnServerInteractor>>
    getCurrentVpnServerInteractorProvider("getCurrentVpnServerInteractorProvider", [](Ref& ref) {
      return std::make_shared<GetCurrentVpnServerInteractor>(ref.read(sharedPrefsProvider),
                                                             ref.read(serverRepositoryProvider));
    });

const AsyncNotifierProvider<MainViewModel> mainViewModelProvider("mainViewModelProvider");

}  // namespace velmora
