// The alert's buttons.
#include "appcore/presentation/dialog/simple_alert_dialog.h"

namespace velmora {

// Buttons follow the actions' order. Primary is chosen by comparing each label with primaryLabel,
// so every action with that label is emphasised, and none is when no label matches.
SimpleAlertDialog::SimpleAlertDialog(std::string title, const std::string& message,
                                     std::vector<AlertAction> actions,
                                     const std::string& primaryLabel)
    : DialogCard(std::move(title), {}, ButtonLayout::spread) {
  set_size_request(360, -1);
  addText(message);
  for (auto& action : actions) {
    bool primary = action.label == primaryLabel;
    // Passing !primary as the closing flag makes every other button close the alert, while the
    // primary one leaves it open.
    addButton(action.label, primary ? ButtonStyle::emphasised : ButtonStyle::plain, !primary,
              std::move(action.run));
  }
}

std::shared_ptr<ModalHandle> SimpleAlertDialog::show(ProviderContainer& container,
                                                     std::string title, const std::string& message,
                                                     std::vector<AlertAction> actions,
                                                     const std::string& primaryLabel) {
  auto* dialog = Gtk::make_managed<SimpleAlertDialog>(std::move(title), message, std::move(actions),
                                                      primaryLabel);
  // Presented with false, as the password and update dialogs are, which a click outside does not
  // close.
  return dialog->present(container, false);
}

}  // namespace velmora
