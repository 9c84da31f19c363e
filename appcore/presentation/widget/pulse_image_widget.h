// An asset image at its width and height, centred and scaled about its centre by a value
// that the owning screen animates (1 is the natural size).
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmora {

class PulseImageWidget : public Gtk::DrawingArea {
 public:
  PulseImageWidget(std::string asset, int width, int height);
  void setScale(double scale);
  double scale() const { return scale_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string asset_;
  int width_;
  int height_;
  double scale_ = 1.0;
  Glib::RefPtr<Gdk::Pixbuf> image_;
};

}  // namespace velmora
