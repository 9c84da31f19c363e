// The one-line raised card: an image, a title, free space and a trailing text in the accent
// colour.  The whole card is one button.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "appcore/platform/images/image_cache.h"

namespace velmora {

class CardWidget : public Gtk::Button {
 public:
  static constexpr int kHeight = 50;
  static constexpr int kIconSize = 24;
  // What stands in the image's place.
  enum class ImageState { none, loading, image, fallback };

  explicit CardWidget(std::shared_ptr<ImageCache> images);
  ~CardWidget() override;

  // image: a web address (a network image: spinner while loading, a devices symbol when it
  // fails) or the path of an SVG among the assets.
  void update(const std::string& title, const std::string& image, const std::string& trailing);

  std::string title() const;
  std::string trailing() const;
  ImageState imageState() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
