// The privilege-method choice, drawn from the settings notifier's state: a spinner while it
// loads, "Error: " and the failure when it failed, else the two radio rows with the stored
// method marked.  Choosing the other row saves a copy of the settings with that method.
#pragma once

#include <gtkmm.h>

#include "appcore/domain/entity/setting/system_settings.h"
#include "appcore/platform/async/async_value.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

class PrivilegeMethodSelectorWidget : public Gtk::Stack {
 public:
  static constexpr const char* kPkexecRow = "pkexec (GUI recommended)";
  static constexpr const char* kSudoRow = "sudo (terminal)";

  explicit PrivilegeMethodSelectorWidget(ProviderContainer& container);

  // The stack's page now shown: "loading", "error" or "choices".
  std::string shownState() const { return get_visible_child_name(); }
  std::string errorText() const { return error_.get_text(); }
  Gtk::RadioButton& pkexecRow() { return pkexec_; }
  Gtk::RadioButton& sudoRow() { return sudo_; }

 private:
  void show(const AsyncValue<SystemSettingsPtr>& state);
  void choose(const char* method);

  ProviderContainer& container_;
  Gtk::Spinner spinner_;
  Gtk::Label error_;
  Gtk::Box choices_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::RadioButton pkexec_{kPkexecRow};
  Gtk::RadioButton sudo_{kSudoRow};
  // The method the notifier holds; a row that shows it is not a choice.
  std::string stored_;
  bool redrawing_ = false;
  Subscription subscription_;
};

}  // namespace velmora
