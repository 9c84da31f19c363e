// The sign-in dialog: e-mail and password, the service's answer in red, a "Sign in" button
// that turns into a spinner while the view model works, and the links to the authentication
// site.  It reacts to the view model's changes only, never to the state it finds on opening.
#include "appcore/presentation/dialog/auth_dialog.h"

#include <memory>

#include "appcore/di/account_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/domain/exception/base_exception.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/util/navigation_utils.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {

// The wording for a failure that carries no text of its own, and for a null error.
constexpr const char* kLoginFailed = "Login failed";

// The texts travel by value: the dialog may be gone before the sign-in ends.
Task<void> runSignIn(std::shared_ptr<SignInViewModel> viewModel, std::string email,
                     std::string password) {
  // Nothing is done with the result here. The dialog learns the outcome only through its listener
  // on signInProvider, which the constructor sets up.
  co_await viewModel->signIn(std::move(email), std::move(password));
}

// The entry is managed, so its parent box frees it. With activates-default off, Enter in a field
// does not press the window's default widget, and sign-in starts only from the button.
Gtk::Entry& makeField(const std::string& name, Gtk::InputPurpose purpose) {
  auto* field = Gtk::make_managed<Gtk::Entry>();
  field->set_input_purpose(purpose);
  field->set_hexpand(true);
  field->set_activates_default(false);
  field->get_accessible()->set_name(name);
  return *field;
}

// A field with its caption above it; the caption names the field for keyboard users too.
Gtk::Box& labelled(const std::string& caption, Gtk::Widget& field, Gtk::Entry& entry) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto* label = Gtk::make_managed<Gtk::Label>(caption);
  label->set_xalign(0);
  label->get_style_context()->add_class("velmora-dialog-field-label");
  // The caption points at the entry itself even when field is a row around it (the password row),
  // so the caption names the text field and not its container.
  label->set_mnemonic_widget(entry);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  box->pack_start(field, Gtk::PACK_SHRINK);
  return *box;
}

}  // namespace

std::string signInErrorMessage(std::exception_ptr error) {
  // A null pointer is answered at once, because rethrowing a null exception_ptr is not allowed.
  if (!error) return kLoginFailed;
  try {
    // The rethrow lets the catch clauses below sort the error by its dynamic type: HTTP failures
    // first, then validation failures, then anything else.
    std::rethrow_exception(error);
  } catch (const HttpFailure& failure) {
    return serviceMessageOf(failure, kLoginFailed);
  } catch (const BaseValidationException& invalid) {
    return invalid.message();
  } catch (...) {
    return kLoginFailed;
  }
}

void showAuthDialog(ProviderContainer& container, const std::optional<std::string>& notice,
                    std::function<void()> onSignedIn) {
  // The dialog is managed and nobody here keeps it: present hands it to the modal layer, and
  // dismissible lets a scrim click or Escape close it.
  auto* dialog = Gtk::make_managed<AuthDialog>(container, notice, std::move(onSignedIn));
  dialog->present(container, true);
}

AuthDialog::AuthDialog(ProviderContainer& container, const std::optional<std::string>& notice,
                       std::function<void()> onSignedIn)
    : DialogCard("Sign in"), container_(container), onSignedIn_(std::move(onSignedIn)) {
  // A fixed width of 350; the height stays natural.
  set_size_request(350, -1);
  if (notice) addText(*notice);

  // email_ is passed twice because it is both the packed widget and the caption's target.
  email_ = &makeField("Email", Gtk::INPUT_PURPOSE_EMAIL);
  addBody(labelled("Email", *email_, *email_));

  password_ = &makeField("Password", Gtk::INPUT_PURPOSE_PASSWORD);
  password_->set_invisible_char(U'\u2022');
  eyeIcon_ = Gtk::make_managed<Gtk::Image>();
  eye_ = Gtk::make_managed<Gtk::Button>();
  eye_->set_image(*eyeIcon_);
  eye_->set_always_show_image(true);
  eye_->set_relief(Gtk::RELIEF_NONE);
  eye_->signal_clicked().connect([this] { _setHidden(!hidden_); });
  auto* passwordRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  passwordRow->get_style_context()->add_class("velmora-password-row");
  passwordRow->pack_start(*password_, Gtk::PACK_EXPAND_WIDGET);
  passwordRow->pack_start(*eye_, Gtk::PACK_SHRINK);
  addBody(labelled("Password", *passwordRow, *password_));
  // This runs only after eye_ and eyeIcon_ exist, since _setHidden updates both. The password
  // therefore starts masked.
  _setHidden(true);

  error_ = &addText("", "velmora-dialog-error");
  // With no-show-all set, present()'s show_all leaves the empty error line hidden, and only
  // _setError shows it.
  error_->set_no_show_all(true);
  error_->hide();

  signIn_ = Gtk::make_managed<Gtk::Button>();
  signIn_->get_style_context()->add_class("suggested-action");
  signIn_->set_hexpand(true);
  signIn_->set_margin_top(8);
  // The name is set on the button itself because while loading its visible child is a spinner with
  // no text.
  signIn_->get_accessible()->set_name("Sign in");
  // A stack sizes itself to its largest child, so the button keeps its size when the label turns
  // into the spinner.
  signInFace_ = Gtk::make_managed<Gtk::Stack>();
  auto* signInLabel = Gtk::make_managed<Gtk::Label>("Sign in");
  spinner_ = Gtk::make_managed<Gtk::Spinner>();
  spinner_->set_size_request(18, 18);
  signInFace_->add(*signInLabel, "label");
  signInFace_->add(*spinner_, "progress");
  signIn_->add(*signInFace_);
  signIn_->signal_clicked().connect([this] { _signIn(); });
  addBody(*signIn_);

  auto* links = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  for (const char* text : {"Sign up", "Forgot password?"}) {
    auto* link = Gtk::make_managed<Gtk::Button>(text);
    link->get_style_context()->add_class("flat");
    link->get_style_context()->add_class("velmora-link");
    // Both links run the same handler and open the same address.
    link->signal_clicked().connect([this] { _openAuthSite(); });
    // The first link ("Sign up") goes to the row's start and the second to its end, so the two sit
    // at opposite edges.
    if (links->get_children().empty()) {
      links->pack_start(*link, Gtk::PACK_SHRINK);
    } else {
      links->pack_end(*link, Gtk::PACK_SHRINK);
    }
  }
  addBody(*links);

  // The button follows the view model's state as it is now; messages come from changes only.
  _setLoading(container_.read(signInProvider).isLoading());
  // The subscription is kept as a member and cancelled in onClosed, so no later state reaches a
  // dialog that has left the window.
  stateSubscription_ = container_.listen(
      signInProvider, [this](const AsyncValue<std::optional<UserToken>>& s) { _onState(s); });
  // The prefill waits for the first idle turn after construction, and returning false makes it run
  // once. The connection is cut in both onClosed and the destructor, so it never runs on a closed
  // or freed dialog.
  prefill_ = Glib::signal_idle().connect([this] {
    _prefillEmail();
    return false;
  });
}

AuthDialog::~AuthDialog() {
  prefill_.disconnect();
}

void AuthDialog::onClosed() {
  stateSubscription_.cancel();
  credentialsSubscription_.cancel();
  prefill_.disconnect();
}

void AuthDialog::_prefillEmail() {
  auto apply = [this](const AsyncValue<std::optional<UserCredentials>>& saved) {
    // Only a data state counts. Loading, error, a null value and an empty optional all clear the
    // field: for saved credentials with an email, the field gets that email; with none it becomes
    // "".
    const std::optional<UserCredentials>* value = saved.hasData() ? saved.valueOrNull() : nullptr;
    email_->set_text(value != nullptr && *value ? (*value)->email() : "");
  };
  AsyncValue<std::optional<UserCredentials>> saved = container_.read(currentCredentialsProvider);
  // A state that is already settled (data or error) is applied at once. Otherwise the listener
  // applies every non-loading value it receives until onClosed cancels it.
  if (!saved.isLoading()) {
    apply(saved);
    return;
  }
  credentialsSubscription_ = container_.listen(
      currentCredentialsProvider, [apply](const AsyncValue<std::optional<UserCredentials>>& v) {
        if (!v.isLoading()) apply(v);
      });
}

void AuthDialog::_setHidden(bool hidden) {
  hidden_ = hidden;
  password_->set_visibility(!hidden);
  // The icon shows what a click will do: while hidden it offers to reveal.
  eyeIcon_->set_from_icon_name(hidden ? "view-reveal-symbolic" : "view-conceal-symbolic",
                               Gtk::ICON_SIZE_BUTTON);
  const char* action = hidden ? "Show password" : "Hide password";
  eye_->get_accessible()->set_name(action);
  eye_->set_tooltip_text(action);
}

void AuthDialog::_setError(std::optional<std::string> message) {
  errorMessage_ = std::move(message);
  error_->set_text(errorMessage_.value_or(""));
  error_->set_visible(errorMessage_.has_value());
}

void AuthDialog::_setLoading(bool loading) {
  // Insensitive while loading, so a second click cannot start another sign-in.
  signIn_->set_sensitive(!loading);
  signInFace_->set_visible_child(loading ? "progress" : "label");
  if (loading) {
    spinner_->start();
  } else {
    spinner_->stop();
  }
}

void AuthDialog::_onState(const AsyncValue<std::optional<UserToken>>& state) {
  if (!isOpen()) return;  // closing: the dialog is done with sign-in
  _setLoading(state.isLoading());
  // A new attempt clears the old message. A data state holding an empty optional changes only the
  // button and leaves the message as it was.
  if (state.isLoading()) {
    _setError(std::nullopt);
  } else if (state.hasError()) {
    _setError(signInErrorMessage(state.errorOrNull()));
  } else if (const auto* token = state.valueOrNull(); token != nullptr && *token) {
    _setError(std::nullopt);
    // Invalidating profileProvider makes its next read compute again, now with the new token.
    container_.invalidate(profileProvider);
    // Moving the callback into a local empties the member, so it can run at most once, and keeps
    // it alive past close().
    std::function<void()> then = std::move(onSignedIn_);
    close();  // closing destroys this dialog: only locals from here on
    if (then) then();
  }
}

void AuthDialog::_signIn() {
  // get_text copies the texts now. The spawned task owns its own copies and the view model's
  // notifier, never the dialog.
  spawn(runSignIn(container_.notifier(signInProvider), email_->get_text(), password_->get_text()),
        "signIn");
}

void AuthDialog::_openAuthSite() {
  std::string url = std::string("https://") + build::kAuthHost + "/";
  close();  // destroys this dialog: only locals from here on
  spawn(NavigationUtils::openBrowser(std::move(url)), "openBrowser");
}

}  // namespace velmora
