// Network image cache.  (First cut: no network yet; every load fails, so callers show their
// placeholder.)
#include "appcore/platform/images/image_cache.h"

#include <stdexcept>

namespace velmora {

ImageCacheSettings ImageCacheSettings::defaults() {
  return {};
}

bool isWebImage(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

namespace {
class NullImageCache : public ImageCache {
 public:
  Task<Glib::RefPtr<Gdk::Pixbuf>> load(std::string url) override {
    throw std::runtime_error("image cache not available: " + url);
    co_return Glib::RefPtr<Gdk::Pixbuf>();
  }
  size_t downloadCount() const override { return 0; }
};
}  // namespace

std::shared_ptr<ImageCache> ImageCache::create(ImageCacheSettings) {
  return std::make_shared<NullImageCache>();
}

}  // namespace velmora
