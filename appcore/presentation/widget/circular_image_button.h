// A circular picture button: the image covers the circle and is cropped to it, raised by its
// elevation.  Without a click action a click does nothing by itself.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "appcore/platform/images/image_cache.h"

namespace velmora {

class CircularImageButton : public Gtk::Button {
 public:
  // What the circle shows.
  enum class ImageState { loading, image, placeholder };

  // image: starting with "http", a network image; otherwise an asset path.  The button takes
  // size plus room for its shadow.
  CircularImageButton(std::shared_ptr<ImageCache> images, std::string image, int size,
                      int elevation, std::function<void()> onClick = {});
  ~CircularImageButton() override;

  ImageState imageState() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
