// Decodes an image as its bytes arrive, refusing one wider or higher than a limit as soon as
// the decoder knows its size, before the pixels are decoded.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdkmm/pixbuf.h>

#include <cstddef>

namespace velmora {

class ImageDecoder {
 public:
  explicit ImageDecoder(int maxSide);
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  // Feeds more bytes.  Throws ImageLoadError for data that is no image or too large an image.
  void write(const void* data, size_t size);
  // The whole image once every byte was written.  Throws ImageLoadError.
  Glib::RefPtr<Gdk::Pixbuf> finish();

 private:
  static void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer self);
  void throwIfTooLarge() const;

  GdkPixbufLoader* loader_;
  int maxSide_;
  int width_ = 0;
  int height_ = 0;
  bool sized_ = false;
  bool tooLarge_ = false;
  bool closed_ = false;
};

}  // namespace velmora
