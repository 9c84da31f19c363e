// The contents every dialog of the app shows on the modal layer's card: an optional icon, a
// title, the body and a row of buttons.  It closes its own dialog through the layer's handle.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/ui/window_layers.h"

namespace velmora {

class DialogCard : public Gtk::Box {
 public:
  enum class ButtonStyle { plain, emphasised };
  // spread: the buttons share the row's width evenly; end: they sit together at its end.
  enum class ButtonLayout { spread, end };

  // iconName: a freedesktop icon name, or empty for none.
  explicit DialogCard(std::string title, const std::string& iconName = {},
                      ButtonLayout layout = ButtonLayout::end);

  const std::string& title() const { return title_; }
  // The icon above the title, or nullptr without one.
  Gtk::Image* icon() const { return icon_; }

  // Appends a (managed) widget to the body, under the title.
  void addBody(Gtk::Widget& widget);
  // Appends a wrapped text; cssClass picks its look (see dialog_card.cc).
  Gtk::Label& addText(const std::string& text, const char* cssClass = "velmora-dialog-message");

  // A button of the bottom row.  A closing button closes the dialog first and then runs
  // onClick; the card may be gone by then, so onClick must not rely on it.
  Gtk::Button& addButton(const std::string& label, ButtonStyle style, bool closes,
                         std::function<void()> onClick = {});

  // Shows the card in the container's modal layer, which owns it from now on.
  std::shared_ptr<ModalHandle> present(ProviderContainer& container, bool dismissible);
  // Closes the dialog (once; later calls do nothing).
  void close();
  // Shown and not closed yet (a closing card may still be on screen while it fades out).
  bool isOpen() const { return handle_ && handle_->isOpen(); }

 protected:
  // Runs once, when the presented card has left the window: whatever the card listens to
  // must stop here, since the layer may free the card later (or, for a closing animation,
  // never before the next main-loop turn).
  virtual void onClosed() {}

 private:
  std::string title_;
  Gtk::Image* icon_ = nullptr;
  ButtonLayout layout_;
  Gtk::Box* body_;
  Gtk::Box* buttons_ = nullptr;  // made with the first button
  // Held by the card so it can always close itself, whoever else keeps the handle.
  std::shared_ptr<ModalHandle> handle_;
  bool left_ = false;
};

// The dialogs' own stylesheet, installed on the default screen once.
void installDialogStyle();

}  // namespace velmora
