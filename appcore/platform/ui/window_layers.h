// The window's layers above the page stack: a modal layer that draws dialogs and sheets
// inside the window over a dim scrim, and a notice bar at the bottom edge.  They behave the
// same with or without a window manager and stay reachable by keyboard and accessibility
// tools.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appcore/platform/async/task.h"
#include "appcore/platform/ui/ui_clock.h"

namespace velmora {

struct ModalOptions {
  enum class Placement { centre, bottomSheet };
  // The dialog's accessible name (its role is "dialog").
  std::string title;
  // A click on the scrim and Escape close it.
  bool dismissible = true;
  Placement placement = Placement::centre;
  // A bottom sheet's height as a share of the layer's height (0 to 1); see setHeightFraction.
  double sheetHeightFraction = 0.5;
};

// One open dialog or sheet of the modal layer.
class ModalHandle {
 public:
  virtual ~ModalHandle() = default;
  // Closes it (once; later calls do nothing) and gives the focus back.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Completes once it has closed, whoever closed it.
  virtual Task<void> closed() = 0;
  virtual Gtk::Widget& content() = 0;
  // A bottom sheet's height as a share of the layer's height, clamped to 0..1 (a sheet's own
  // drag logic moves it); a centred dialog ignores it.
  virtual void setHeightFraction(double fraction) = 0;
  virtual double heightFraction() const = 0;
};

class WindowLayers : public Gtk::Overlay {
 public:
  static constexpr std::chrono::milliseconds kNoticeTime{5000};

  explicit WindowLayers(std::shared_ptr<UiClock> clock = UiClock::system());
  ~WindowLayers() override;

  // The page stack under the layers.
  void setContent(Gtk::Widget& content);

  // Shows content (a managed widget, owned by the layer from now on) above every page and
  // earlier dialog; it takes the focus, which returns where it was when it closes.
  std::shared_ptr<ModalHandle> showModal(Gtk::Widget& content, ModalOptions options);
  size_t modalCount() const;

  // Removes the bar shown now at once, without animation, and shows a new one with the message
  // and, when actionLabel is not empty, an action button that runs action and closes the bar.
  // hideAfter from now, whatever bar is current then is closed with the usual animation: one
  // timer per bar, never cancelled.
  void showNotice(const std::string& message, const std::string& actionLabel = {},
                  std::function<void()> action = {},
                  std::chrono::milliseconds hideAfter = kNoticeTime);
  // The message of the bar shown now; empty when there is none (or it is closing).
  std::string noticeText() const;

 protected:
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
