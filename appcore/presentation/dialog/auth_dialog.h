// The sign-in dialog in the window's modal layer; a click outside closes it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "appcore/domain/entity/auth/user_token.h"
#include "appcore/platform/async/async_value.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/presentation/dialog/dialog_card.h"

namespace velmora {

// notice: a line above the fields saying why the user is asked to sign in; onSignedIn runs
// once the sign-in succeeded and the dialog has closed.
void showAuthDialog(ProviderContainer& container, const std::optional<std::string>& notice = {},
                    std::function<void()> onSignedIn = {});

// The failure of a sign-in as the dialog words it: the service's "message" (or its whole
// text answer), a validation failure's own message, or "Login failed".
std::string signInErrorMessage(std::exception_ptr error);

class AuthDialog : public DialogCard {
 public:
  explicit AuthDialog(ProviderContainer& container, const std::optional<std::string>& notice = {},
                      std::function<void()> onSignedIn = {});
  ~AuthDialog() override;

 protected:
  void onClosed() override;

 private:
  void _onState(const AsyncValue<std::optional<UserToken>>& state);
  void _prefillEmail();
  void _setHidden(bool hidden);
  void _setError(std::optional<std::string> message);
  void _setLoading(bool loading);
  void _signIn();
  void _openAuthSite();

  ProviderContainer& container_;
  std::function<void()> onSignedIn_;
  Subscription stateSubscription_;
  Subscription credentialsSubscription_;
  sigc::connection prefill_;
  bool hidden_ = true;
  std::optional<std::string> errorMessage_;

  Gtk::Entry* email_;
  Gtk::Entry* password_;
  Gtk::Button* eye_;
  Gtk::Image* eyeIcon_;
  Gtk::Label* error_;
  Gtk::Button* signIn_;
  Gtk::Stack* signInFace_;
  Gtk::Spinner* spinner_;
};

}  // namespace velmora
