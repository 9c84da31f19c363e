// Streaming decode through GdkPixbufLoader with the pixel limit checked at size-prepared.
#include "appcore/platform/images/image_decoder.h"

#include <algorithm>
#include <string>

#include "appcore/platform/images/image_cache.h"

namespace velmora {

namespace {
// Until the size is known the bytes go in small slices, so that a huge image is refused
// after its header rather than after a large share of its pixels.
constexpr size_t kHeaderSlice = 4096;

[[noreturn]] void fail(const char* what, GError* error) {
  std::string message = std::string(what) + (error ? std::string(": ") + error->message : "");
  g_clear_error(&error);
  throw ImageLoadError(message);
}
}  // namespace

ImageDecoder::ImageDecoder(int maxSide) : loader_(gdk_pixbuf_loader_new()), maxSide_(maxSide) {
  g_signal_connect(loader_, "size-prepared", G_CALLBACK(onSizePrepared), this);
}

ImageDecoder::~ImageDecoder() {
  if (!closed_) gdk_pixbuf_loader_close(loader_, nullptr);
  g_object_unref(loader_);
}

void ImageDecoder::onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* self = static_cast<ImageDecoder*>(data);
  self->sized_ = true;
  self->width_ = width;
  self->height_ = height;
  if (width > self->maxSide_ || height > self->maxSide_ || width <= 0 || height <= 0) {
    self->tooLarge_ = true;
    // Whatever the decoder still does, it does at the smallest size.
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

void ImageDecoder::throwIfTooLarge() const {
  if (!tooLarge_) return;
  throw ImageLoadError("The image is " + std::to_string(width_) + " x " + std::to_string(height_) +
                       " pixels; at most " + std::to_string(maxSide_) + " a side is accepted.");
}

void ImageDecoder::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const guchar*>(data);
  while (size > 0) {
    size_t slice = sized_ ? size : std::min(size, kHeaderSlice);
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader_, bytes, slice, &error)) {
      throwIfTooLarge();
      fail("The data is no image the decoders know", error);
    }
    throwIfTooLarge();
    bytes += slice;
    size -= slice;
  }
}

Glib::RefPtr<Gdk::Pixbuf> ImageDecoder::finish() {
  closed_ = true;
  GError* error = nullptr;
  gboolean ok = gdk_pixbuf_loader_close(loader_, &error);
  throwIfTooLarge();
  if (!ok) fail("The data is no image the decoders know", error);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader_);
  if (pixbuf == nullptr) throw ImageLoadError("The data holds no image.");
  return Glib::wrap(pixbuf, true);
}

}  // namespace velmora
