// The circular picture button.  (First cut: a plain button.)
#include "appcore/presentation/widget/circular_image_button.h"

namespace velmora {

class CircularImageButton::Impl {
 public:
  std::shared_ptr<ImageCache> images;
  std::string image;
};

CircularImageButton::CircularImageButton(std::shared_ptr<ImageCache> images, std::string image,
                                         int size, int, std::function<void()> onClick)
    : impl_(std::make_unique<Impl>()) {
  impl_->images = std::move(images);
  impl_->image = std::move(image);
  set_size_request(size, size);
  if (onClick) signal_clicked().connect(std::move(onClick));
}

CircularImageButton::~CircularImageButton() = default;

}  // namespace velmora
