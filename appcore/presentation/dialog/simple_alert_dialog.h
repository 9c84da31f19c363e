// A general alert: a title, a message and one button per action, in the list's order, spread
// across the bottom.  The primary action's button is emphasised and runs without closing the
// alert; every other button closes the alert first and then runs its action.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appcore/presentation/dialog/dialog_card.h"

namespace velmora {

struct AlertAction {
  std::string label;
  std::function<void()> run;
};

class SimpleAlertDialog : public DialogCard {
 public:
  SimpleAlertDialog(std::string title, const std::string& message, std::vector<AlertAction> actions,
                    const std::string& primaryLabel);

  // Shows a new alert (a click outside does not close it).
  static std::shared_ptr<ModalHandle> show(ProviderContainer& container, std::string title,
                                           const std::string& message,
                                           std::vector<AlertAction> actions,
                                           const std::string& primaryLabel);
};

}  // namespace velmora
