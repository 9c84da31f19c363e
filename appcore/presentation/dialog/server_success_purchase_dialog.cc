// The purchase result card.
#include "appcore/presentation/dialog/server_success_purchase_dialog.h"

#include <utility>

namespace velmora {

// Stacks the title, the wrapped message and the OK button vertically, 16 px apart.
ServerSuccessPurchaseDialog::ServerSuccessPurchaseDialog(std::string message,
                                                         std::function<void()> onOk)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      title_(kTitle),
      message_(std::move(message)),
      ok_("OK"),
      onOk_(std::move(onOk)) {
  set_size_request(380, -1);
  set_margin_top(24);
  set_margin_bottom(20);
  set_margin_start(24);
  set_margin_end(24);
  title_.get_style_context()->add_class("velmora-title");
  title_.set_halign(Gtk::ALIGN_START);
  message_.set_line_wrap(true);
  // Caps the label's natural width at about 44 characters, so a long message wraps instead of
  // widening the card.
  message_.set_max_width_chars(44);
  message_.set_xalign(0);
  ok_.set_halign(Gtk::ALIGN_END);
  ok_.get_style_context()->add_class("suggested-action");
  ok_.set_size_request(96, -1);
  // The click only runs onOk_; nothing here closes the dialog, so closing is left to the handler
  // or the returned handle.
  ok_.signal_clicked().connect([this] {
    if (onOk_) onOk_();
  });
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_SHRINK);
  pack_start(ok_, Gtk::PACK_SHRINK);
}

std::shared_ptr<ModalHandle> ServerSuccessPurchaseDialog::show(WindowLayers& layers,
                                                               std::string message,
                                                               std::function<void()> onOk) {
  auto* dialog =
      Gtk::make_managed<ServerSuccessPurchaseDialog>(std::move(message), std::move(onOk));
  // The children are made visible before the layer takes the dialog.
  dialog->show_all();
  auto handle = layers.showModal(*dialog, ModalOptions{kTitle, true});
  // Focus is set only after the dialog is in the modal layer, so the keyboard starts on OK.
  dialog->ok_.grab_focus();
  return handle;
}

}  // namespace velmora
