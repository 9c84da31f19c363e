// "Purchase status": the service's message about a purchase and one "OK" button, in the
// window's modal layer.  A click outside dismisses it without running the OK handler.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "appcore/platform/ui/window_layers.h"

namespace velmora {

class ServerSuccessPurchaseDialog : public Gtk::Box {
 public:
  static constexpr const char* kTitle = "Purchase status";

  ServerSuccessPurchaseDialog(std::string message, std::function<void()> onOk);

  // Opens the dialog in the layers; the handle closes it or tells when it has closed.
  static std::shared_ptr<ModalHandle> show(WindowLayers& layers, std::string message,
                                           std::function<void()> onOk);

  Gtk::Button& okButton() { return ok_; }
  std::string message() const { return message_.get_text(); }

 private:
  Gtk::Label title_;
  Gtk::Label message_;
  Gtk::Button ok_;
  std::function<void()> onOk_;
};

}  // namespace velmora
