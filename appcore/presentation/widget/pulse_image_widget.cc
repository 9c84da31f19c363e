// The pulsing logo: drawn scaled about its centre.
#include "appcore/presentation/widget/pulse_image_widget.h"

#include "appcore/platform/images/asset_images.h"

namespace velmora {

PulseImageWidget::PulseImageWidget(std::string asset, int width, int height)
    : asset_(std::move(asset)), width_(width), height_(height) {
  set_size_request(width_, height_);
}

void PulseImageWidget::setScale(double scale) {
  scale_ = scale;
  queue_draw();
}

bool PulseImageWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!image_) image_ = loadAsset(asset_, width_, height_);
  if (!image_) return true;
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  cr->translate(cx, cy);
  cr->scale(scale_, scale_);
  Gdk::Cairo::set_source_pixbuf(cr, image_, -width_ / 2.0, -height_ / 2.0);
  cr->paint();
  return true;
}

}  // namespace velmora
