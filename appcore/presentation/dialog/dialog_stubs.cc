// First cuts of the dialogs: each entry point exists so the screens can call it; the real
// dialogs replace this file.
#include "appcore/di/app_providers.h"
#include "appcore/presentation/dialog/auth_dialog.h"
#include "appcore/presentation/dialog/error_presentation.h"
#include "appcore/presentation/dialog/password_dialog.h"
#include "appcore/presentation/dialog/update_dialog.h"

namespace velmora {

// Does nothing: no sign-in dialog appears.
void showAuthDialog(ProviderContainer&) {}

// The task completes at once with no password, the same result a cancelled dialog gives.
Task<std::optional<std::string>> showPasswordDialog(ProviderContainer&) {
  co_return std::nullopt;
}

// No dialog is shown: onContinue runs straight away when set, and the update callback is ignored.
void showUpdateDialog(ProviderContainer&, const AppConfig&, std::function<void()> onContinue,
                      std::function<void()>) {
  if (onContinue) onContinue();
}

// The exception is not inspected; the state message, or "Error" when there is none, goes to
// showErrorDialog.
void showError(ProviderContainer& container, std::exception_ptr,
               const std::optional<std::string>& stateMessage) {
  showErrorDialog(container, stateMessage.value_or("Error"));
}

// Any technical details are dropped; only the message appears, as a notice in the window layers.
void showErrorDialog(ProviderContainer& container, const std::string& message,
                     const std::optional<std::string>&) {
  container.read(windowLayersProvider)->showNotice(message);
}

// The "contact us" action here does nothing, and no display time is passed to the notice.
void showSnackBarWithAutoHide(ProviderContainer& container, const std::string& message) {
  container.read(windowLayersProvider)->showNotice(message, "contact us", [] {});
}

}  // namespace velmora
