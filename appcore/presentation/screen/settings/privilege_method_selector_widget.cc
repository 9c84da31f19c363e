// Privilege-method selector.
#include "appcore/presentation/screen/settings/privilege_method_selector_widget.h"

#include <memory>

#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/entity/setting/linux_system_settings.h"
#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/presentation/screen/settings/screen_css.h"

namespace velmora {

PrivilegeMethodSelectorWidget::PrivilegeMethodSelectorWidget(ProviderContainer& container)
    : container_(container) {
  installScreensCss();
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  set_homogeneous(false);
  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.set_margin_top(16);
  spinner_.set_margin_bottom(16);
  spinner_.start();
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_selectable(true);
  error_.get_style_context()->add_class("velmora-error");
  // Joined rows are exclusive: turning one on turns the other off, and both emit toggled.
  sudo_.join_group(pkexec_);
  for (auto* row : {&pkexec_, &sudo_}) {
    row->get_style_context()->add_class("velmora-radio-row");
    row->get_accessible()->set_name(row->get_label());
    choices_.pack_start(*row, Gtk::PACK_SHRINK);
  }
  // Only the row that became active reports a choice; the one turned off is ignored.
  pkexec_.signal_toggled().connect([this] {
    if (pkexec_.get_active()) choose(LinuxSystemSettings::kPkexec);
  });
  sudo_.signal_toggled().connect([this] {
    if (sudo_.get_active()) choose(LinuxSystemSettings::kSudo);
  });
  add(spinner_, "loading");
  add(error_, "error");
  add(choices_, "choices");
  // A Gtk::Stack only switches to visible children, so the pages are shown before show() picks one
  // by name.
  show_all();

  // Listen first, then draw the current state, so the first frame does not wait for a change.
  subscription_ = container_.listen(systemSettingsProvider,
                                    [this](const AsyncValue<SystemSettingsPtr>& s) { show(s); });
  show(container_.read(systemSettingsProvider));
}

void PrivilegeMethodSelectorWidget::show(const AsyncValue<SystemSettingsPtr>& state) {
  // An error wins over any data the state also carries.
  if (state.hasError()) {
    error_.set_text("Error: " + describeError(state.errorOrNull()));
    set_visible_child("error");
    return;
  }
  // Missing data, or settings that are not LinuxSystemSettings, are drawn as the spinner.
  const auto* linux = state.hasData()
                          ? dynamic_cast<const LinuxSystemSettings*>(state.valueOrNull()->get())
                          : nullptr;
  if (linux == nullptr) {
    set_visible_child("loading");
    return;
  }
  stored_ = linux->privilegeMethod();
  // set_active emits toggled. If the stored method is, say, "doas", the sudo row gets marked, and
  // without this flag choose("sudo") would save "sudo" over it.
  redrawing_ = true;
  // Any method other than "pkexec" runs through sudo (the main screen decides so too).
  (stored_ == LinuxSystemSettings::kPkexec ? pkexec_ : sudo_).set_active(true);
  redrawing_ = false;
  set_visible_child("choices");
}

void PrivilegeMethodSelectorWidget::choose(const char* method) {
  // stored_ is a std::string, so this compares contents with the C string.
  if (redrawing_ || stored_ == method) return;
  AsyncValue<SystemSettingsPtr> state = container_.read(systemSettingsProvider);
  const auto* current = state.hasData()
                            ? dynamic_cast<const LinuxSystemSettings*>(state.valueOrNull()->get())
                            : nullptr;
  if (current == nullptr) return;
  // copyWith keeps every other field of the current settings and changes only the method.
  auto next = std::make_shared<const LinuxSystemSettings>(current->copyWith(method));
  auto notifier = container_.notifier(systemSettingsProvider);
  // The save runs in the background. stored_ and the rows change only when show() receives the
  // notifier's next state.
  spawn(notifier->updateSettings(next), "PrivilegeMethodSelectorWidget.updateSettings");
}

}  // namespace velmora
