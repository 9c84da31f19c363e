// An asset image at its width and height, centred and scaled about its centre by a value
// that the owning screen animates (1 is the natural size).  A new scale redraws this widget
// alone; it may draw past its own box when the scale is above 1.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmora {

class PulseImageWidget : public Gtk::Widget {
 public:
  PulseImageWidget(std::string asset, int width, int height);
  void setScale(double scale);
  double scale() const { return scale_; }
  // False until the asset has been drawn; stays false when it cannot be loaded.
  bool hasImage() const { return static_cast<bool>(image_); }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  // Room around the box for scales up to this.
  static constexpr double kMaxScale = 1.25;

  std::string asset_;
  int width_;
  int height_;
  double scale_ = 1.0;
  int imageScale_ = 0;  // display scale the image was loaded for
  Glib::RefPtr<Gdk::Pixbuf> image_;
};

}  // namespace velmora
