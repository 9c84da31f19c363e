// The administrator password dialog.  A click outside does not close it, and Enter in the
// field does nothing: only "Cancel" and "OK" end it.
#include "appcore/presentation/dialog/password_dialog.h"

#include <memory>

#include "appcore/presentation/dialog/dialog_card.h"

namespace velmora {

namespace {
// Where the outcome waits while the card (and its field) may already be gone.
struct PasswordOutcome {
  std::optional<std::string> text;
};
}  // namespace

Task<std::optional<std::string>> showPasswordDialog(ProviderContainer& container) {
  auto outcome = std::make_shared<PasswordOutcome>();
  auto* card = Gtk::make_managed<DialogCard>("Enter sudo password", "dialog-password-symbolic");
  card->set_size_request(360, -1);

  auto* field = Gtk::make_managed<Gtk::Entry>();
  field->set_visibility(false);
  field->set_invisible_char(U'\u2022');
  field->set_placeholder_text("Password");
  field->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  field->set_activates_default(false);
  field->get_accessible()->set_name("Password");
  card->addBody(*field);

  card->addButton("Cancel", DialogCard::ButtonStyle::plain, true);
  // The text is taken before the card closes: closing destroys the field.
  card->addButton("OK", DialogCard::ButtonStyle::emphasised, false, [card, field, outcome] {
    outcome->text = field->get_text();
    card->close();
  });

  // The field waits to be chosen: the dialog itself takes the focus, not the field.
  card->set_can_focus(true);
  std::shared_ptr<ModalHandle> handle = card->present(container, false);
  card->grab_focus();
  co_await handle->closed();
  co_return outcome->text;
}

}  // namespace velmora
