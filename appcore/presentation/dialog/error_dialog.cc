// The error dialog: an error symbol, "Error", the message, an optional box of technical
// details (one line, monospaced, scrolling sideways), and "OK".
#include "appcore/presentation/dialog/dialog_card.h"
#include "appcore/presentation/dialog/error_presentation.h"

namespace velmora {

namespace {
// The details stay on one line, as a log line would; a long one scrolls instead of wrapping.
Gtk::Widget& makeDetailsBox(const std::string& details) {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroller->set_propagate_natural_height(true);
  scroller->set_shadow_type(Gtk::SHADOW_NONE);
  scroller->get_style_context()->add_class("velmora-dialog-details");
  scroller->set_margin_top(4);
  auto* line = Gtk::make_managed<Gtk::Label>(details);
  line->set_single_line_mode(true);
  line->set_line_wrap(false);
  line->set_xalign(0);
  line->set_selectable(true);
  line->set_can_focus(false);
  line->get_accessible()->set_description("Technical details");
  scroller->add(*line);
  return *scroller;
}
}  // namespace

void showErrorDialog(ProviderContainer& container, const std::string& message,
                     const std::optional<std::string>& technicalDetails) {
  auto* card = Gtk::make_managed<DialogCard>("Error", "dialog-error-symbolic");
  card->set_size_request(400, -1);
  card->icon()->get_style_context()->add_class("error");
  card->addText(message);
  if (technicalDetails) card->addBody(makeDetailsBox(*technicalDetails));
  card->addButton("OK", DialogCard::ButtonStyle::emphasised, true);
  card->present(container, true);
}

}  // namespace velmora
