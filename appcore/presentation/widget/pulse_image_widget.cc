// The pulsing logo.  It has no window of its own, so its clip can reach past its box and a
// scale above 1 is not cut off at the edges.
#include "appcore/presentation/widget/pulse_image_widget.h"

#include <cmath>

#include "appcore/platform/images/asset_images.h"

namespace velmora {

PulseImageWidget::PulseImageWidget(std::string asset, int width, int height)
    : asset_(std::move(asset)), width_(width), height_(height) {
  set_has_window(false);
}

void PulseImageWidget::setScale(double scale) {
  // An unchanged scale queues no redraw, so an animation may set the same value every frame.
  if (scale == scale_) return;
  scale_ = scale;
  queue_draw();
}

void PulseImageWidget::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Minimum and natural size are the asset's fixed size; the pulse never changes the layout.
  minimum = natural = width_;
}

void PulseImageWidget::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = height_;
}

void PulseImageWidget::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int cx = allocation.get_x() + allocation.get_width() / 2;
  const int cy = allocation.get_y() + allocation.get_height() / 2;
  // The clip is centred on the box and at least kMaxScale times the natural size: width 100 in a
  // 100 px box gives a 125 px clip starting 62 px left of the centre.
  const int w =
      static_cast<int>(std::ceil(std::max(width_ * kMaxScale, 1.0 * allocation.get_width())));
  const int h =
      static_cast<int>(std::ceil(std::max(height_ * kMaxScale, 1.0 * allocation.get_height())));
  Gtk::Allocation clip(cx - w / 2, cy - h / 2, w, h);
  set_clip(clip);
}

bool PulseImageWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int deviceScale = std::max(1, get_scale_factor());
  // A new display scale reloads the asset at device pixels, e.g. 200 by 100 for a 100 by 50 widget
  // at scale 2.
  if (imageScale_ != deviceScale) {
    imageScale_ = deviceScale;
    image_ = loadAsset(asset_, width_ * deviceScale, height_ * deviceScale);
  }
  if (!image_) return true;
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  cr->translate(cx, cy);
  // Dividing by the device scale brings the device-pixel image back to logical size, then scale_
  // enlarges it about the centre.
  cr->scale(scale_ / deviceScale, scale_ / deviceScale);
  Gdk::Cairo::set_source_pixbuf(cr, image_, -image_->get_width() / 2.0,
                                -image_->get_height() / 2.0);
  cr->paint();
  return true;
}

}  // namespace velmora
