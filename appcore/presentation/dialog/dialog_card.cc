// Layout and look of the dialogs' card.
#include "appcore/presentation/dialog/dialog_card.h"

#include "appcore/di/app_providers.h"
#include "appcore/platform/ui/app_css.h"

namespace velmora {

namespace {
// Above the app theme.  The modal layer draws the card's surface; this sheet gives the
// dialogs' contents their type sizes, fields and buttons.
constexpr const char* kDialogCss = R"css(
.velmora-dialog {
  background-color: transparent;
  background-image: none;
  color: #ffffff;
}
.velmora-dialog box { background-color: transparent; }
.velmora-dialog .velmora-dialog-icon { color: #90CAF9; }
.velmora-dialog .velmora-dialog-icon.error { color: #EF5350; }
.velmora-dialog .velmora-dialog-title { font-size: 20px; font-weight: 600; color: #ffffff; }
.velmora-dialog .velmora-dialog-message { color: rgba(255, 255, 255, 0.87); font-size: 14px; }
.velmora-dialog .velmora-dialog-caption { color: rgba(255, 255, 255, 0.60); font-size: 12px; }
.velmora-dialog .velmora-dialog-field-label { color: rgba(255, 255, 255, 0.70); font-size: 12px; }
.velmora-dialog .velmora-dialog-error { color: #EF5350; font-size: 12px; }
.velmora-dialog .velmora-dialog-details {
  background-color: rgba(0, 0, 0, 0.30);
  border: 1px solid rgba(255, 255, 255, 0.10);
  border-radius: 8px;
}
.velmora-dialog .velmora-dialog-details label {
  font-family: monospace;
  font-size: 12px;
  color: rgba(255, 255, 255, 0.80);
  padding: 8px 12px;
}
.velmora-dialog entry {
  background-color: rgba(0, 0, 0, 0.28);
  border: 1px solid rgba(255, 255, 255, 0.16);
  border-radius: 8px;
  min-height: 40px;
  padding: 0 12px;
}
.velmora-dialog entry:focus { border-color: #2196F3; }
.velmora-dialog .velmora-password-row entry {
  border-top-right-radius: 0;
  border-bottom-right-radius: 0;
  border-right-width: 0;
}
.velmora-dialog .velmora-password-row button {
  background-color: rgba(0, 0, 0, 0.28);
  border: 1px solid rgba(255, 255, 255, 0.16);
  border-left-width: 0;
  border-radius: 0 8px 8px 0;
  min-width: 40px;
  padding: 0;
}
.velmora-dialog .velmora-password-row entry:focus + button { border-color: #2196F3; }
.velmora-dialog button {
  border-radius: 8px;
  min-height: 38px;
  padding: 0 18px;
  font-weight: 600;
}
.velmora-dialog button.flat { color: #90CAF9; font-weight: 500; }
.velmora-dialog button.suggested-action { background-color: #2196F3; border-color: #1E88E5; }
.velmora-dialog button.suggested-action:hover { background-color: #42A5F5; }
.velmora-dialog button.suggested-action:disabled {
  background-color: rgba(33, 150, 243, 0.45);
  color: rgba(255, 255, 255, 0.75);
}
.velmora-dialog button.velmora-link { min-height: 28px; padding: 0 6px; font-size: 13px; }
.velmora-dialog button.velmora-link label { color: #90CAF9; }
.velmora-dialog button:disabled spinner { color: #ffffff; }
)css";
}  // namespace

// Called from every DialogCard constructor, so the sheet is in place before any card is shown.
void installDialogStyle() {
  installCss(kDialogCss);
}

DialogCard::DialogCard(std::string title, const std::string& iconName, ButtonLayout layout)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), title_(std::move(title)), layout_(layout) {
  installDialogStyle();
  get_style_context()->add_class("velmora-dialog");
  // Centred on both axes, the card keeps its natural size in the layer instead of stretching to
  // fill it.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);

  // For an empty name, icon_ stays nullptr, which is what icon() reports.
  if (!iconName.empty()) {
    icon_ = Gtk::make_managed<Gtk::Image>();
    icon_->set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
    // The pixel size overrides the size ICON_SIZE_DIALOG would give.
    icon_->set_pixel_size(40);
    icon_->get_style_context()->add_class("velmora-dialog-icon");
    icon_->set_margin_bottom(12);
    pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  auto* heading = Gtk::make_managed<Gtk::Label>(title_);
  heading->get_style_context()->add_class("velmora-dialog-title");
  heading->set_line_wrap(true);
  heading->set_justify(Gtk::JUSTIFY_CENTER);
  heading->set_margin_bottom(16);
  pack_start(*heading, Gtk::PACK_SHRINK);

  body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // The body takes any extra height, while the button row, packed from the end, stays at the
  // card's bottom.
  pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
}

void DialogCard::addBody(Gtk::Widget& widget) {
  body_->pack_start(widget, Gtk::PACK_SHRINK);
}

Gtk::Label& DialogCard::addText(const std::string& text, const char* cssClass) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->get_style_context()->add_class(cssClass);
  label->set_line_wrap(true);
  // Breaking at words or, failing that, at characters lets long unbroken texts such as addresses
  // wrap within the 44-character width.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_max_width_chars(44);
  label->set_selectable(false);
  addBody(*label);
  return *label;
}

Gtk::Button& DialogCard::addButton(const std::string& label, ButtonStyle style, bool closes,
                                   std::function<void()> onClick) {
  // The row is built with the first button, so a card without buttons has no empty row and no
  // 24-pixel gap.
  if (buttons_ == nullptr) {
    buttons_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    buttons_->set_margin_top(24);
    // spread: homogeneous children of equal width. end: the row hugs the right edge at its natural
    // width.
    if (layout_ == ButtonLayout::spread) {
      buttons_->set_homogeneous(true);
    } else {
      buttons_->set_halign(Gtk::ALIGN_END);
    }
    // pack_end keeps the row below the body, whenever the first button is added.
    pack_end(*buttons_, Gtk::PACK_SHRINK);
  }
  auto* button = Gtk::make_managed<Gtk::Button>(label);
  button->get_style_context()->add_class(style == ButtonStyle::emphasised ? "suggested-action"
                                                                          : "flat");
  button->signal_clicked().connect([this, closes, onClick = std::move(onClick)] {
    // Everything the click needs is copied first: closing may destroy this card and the
    // button whose handler is running.
    auto action = onClick;
    // Closing comes before the action, so an action that opens another dialog finds this one
    // already closing.
    if (closes) close();
    if (action) action();
  });
  buttons_->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
  return *button;
}

std::shared_ptr<ModalHandle> DialogCard::present(ProviderContainer& container, bool dismissible) {
  auto layers = container.read(windowLayersProvider);
  // show_all runs before the hand-over and shows every child except those marked no-show-all, such
  // as AuthDialog's error line.
  show_all();
  // The options give the title as the accessible name and keep the defaults: centred placement,
  // sheet fraction 0.5.
  auto handle = layers->showModal(*this, ModalOptions{title_, dismissible});
  handle_ = handle;
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // In the window, the topmost ancestor is the window, a real toplevel. Once the layer removes
    // the card, the topmost ancestor is a plain widget (or the card itself), so onClosed runs, and
    // left_ keeps it to a single time.
    if (!left_ && get_toplevel() != nullptr && !get_toplevel()->get_is_toplevel()) {
      left_ = true;
      onClosed();
    }
  });
  return handle;
}

// Before present() the handle is empty and this does nothing. Repeated calls rely on the handle's
// own close-once rule.
void DialogCard::close() {
  // A copy: closing may destroy this card, and with it the member.
  if (auto handle = handle_) handle->close();
}

}  // namespace velmora
