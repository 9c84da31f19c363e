// Rendering of an asset layer at its device-pixel size.
#include "appcore/presentation/screen/main/asset_picture.h"

#include "appcore/platform/images/asset_images.h"

namespace velmora {

AssetPicture::AssetPicture(std::string asset) : asset_(std::move(asset)) {}

bool AssetPicture::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int scale = get_scale_factor();
  const int width = get_allocated_width() * scale, height = get_allocated_height() * scale;
  if (width <= 0 || height <= 0) return true;
  // Rendered again only when the size changes: a redraw of the same size reuses the pixels.
  if (width != renderedWidth_ || height != renderedHeight_) {
    image_ = loadAsset(asset_, width, height);
    renderedWidth_ = width;
    renderedHeight_ = height;
  }
  if (!image_) return true;
  cr->scale(1.0 / scale, 1.0 / scale);
  Gdk::Cairo::set_source_pixbuf(cr, image_, (width - image_->get_width()) / 2.0,
                                (height - image_->get_height()) / 2.0);
  cr->paint();
  return true;
}

}  // namespace velmora
