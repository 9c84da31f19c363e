// Providers of tunnel control: executors and the privilege setting, the tunnel controller
// and its state stream, configuration downloads and the connect flow.
#pragma once

#include <memory>

#include "appcore/data/file/file_download_service.h"
#include "appcore/data/vpn/open_vpn_paths.h"
#include "appcore/domain/command/command_executor.h"
#include "appcore/domain/interactor/server/get_current_vpn_server_interactor.h"
#include "appcore/domain/interactor/setting/save_system_settings_interactor.h"
#include "appcore/domain/repository/system_settings_repository.h"
#include "appcore/domain/vpn/vpn_controller.h"
#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/notifier/system_settings_notifier.h"
#include "appcore/presentation/viewmodel/main_view_model.h"

namespace velmora {

// Initially a DefaultExecutor; the controller reads it once, when it is built.
extern const StateProvider<CommandExecutorPtr> commandExecutorProvider;
// The tunnel's fixed file locations (pid file, exported OpenVPN, packaged OpenVPN's folder).
extern const Provider<OpenVpnPaths> openVpnPathsProvider;
// One controller for the run; disposed with the provider.
extern const Provider<VpnControllerPtr> vpnControllerProvider;
// The controller's state stream; schedules one syncStatus() after the current task.
extern const StreamProvider<VpnStatePtr> vpnStatusProvider;
// The live tunnel's time and data figures, from the controller's session stream.
extern const StreamProvider<TunnelSession> tunnelSessionProvider;
// The controller's notices (a tunnel up with errors, DNS not applied), one text each.
extern const StreamProvider<std::string> tunnelNoticeProvider;
extern const Provider<std::shared_ptr<FileDownloadService>> fileDownloadServiceProvider;

extern const Provider<SystemSettingsRepositoryPtr> systemSettingsRepositoryProvider;
extern const Provider<std::shared_ptr<SaveSystemSettingsInteractor>>
    saveSystemSettingsInteractorProvider;
extern const AsyncNotifierProvider<SystemSettingsNotifier> systemSettingsProvider;

extern const Provider<std::shared_ptr<GetCurrentVpnServerInteractor>>
    getCurrentVpnServerInteractorProvider;
extern const AsyncNotifierProvider<MainViewModel> mainViewModelProvider;

}  // namespace velmora
