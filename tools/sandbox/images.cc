// Flags are drawn as their stripes, Nordic crosses or discs; exact proportions do not matter
// here, only that each country gets a recognisable, decodable PNG.
#include "tools/sandbox/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace velmora::sandbox {
namespace {

// The cross and disc coordinates below are fixed for this 60×40 canvas.
constexpr int kWidth = 60;
constexpr int kHeight = 40;

enum class Layout { kHorizontal, kVertical, kNordicCross, kCentredCross, kDisc };

struct Design {
  Layout layout;
  // Stripes use the colours in order. Crosses and discs use index 0 for the ground and index 1 for
  // the figure.
  std::vector<uint32_t> colours;  // 0xRRGGBB; background first for crosses and discs
};

// Keys are two-letter codes. The table is built once, on first call.
const std::map<std::string, Design>& designs() {
  static const std::map<std::string, Design> table = {
      {"de", {Layout::kHorizontal, {0x000000, 0xDD0000, 0xFFCE00}}},
      {"nl", {Layout::kHorizontal, {0xAE1C28, 0xFFFFFF, 0x21468B}}},
      {"fr", {Layout::kVertical, {0x0055A4, 0xFFFFFF, 0xEF4135}}},
      {"it", {Layout::kVertical, {0x009246, 0xFFFFFF, 0xCE2B37}}},
      {"at", {Layout::kHorizontal, {0xC8102E, 0xFFFFFF, 0xC8102E}}},
      {"be", {Layout::kVertical, {0x000000, 0xFDDA24, 0xEF3340}}},
      {"ie", {Layout::kVertical, {0x169B62, 0xFFFFFF, 0xFF883E}}},
      {"pl", {Layout::kHorizontal, {0xFFFFFF, 0xDC143C}}},
      {"ee", {Layout::kHorizontal, {0x0072CE, 0x000000, 0xFFFFFF}}},
      {"lt", {Layout::kHorizontal, {0xFDB913, 0x006A44, 0xC1272D}}},
      {"hu", {Layout::kHorizontal, {0xCE2939, 0xFFFFFF, 0x477050}}},
      {"ro", {Layout::kVertical, {0x002B7F, 0xFCD116, 0xCE1126}}},
      {"bg", {Layout::kHorizontal, {0xFFFFFF, 0x00966E, 0xD62612}}},
      {"ua", {Layout::kHorizontal, {0x0057B7, 0xFFD700}}},
      {"se", {Layout::kNordicCross, {0x006AA7, 0xFECC00}}},
      {"fi", {Layout::kNordicCross, {0xFFFFFF, 0x002F6C}}},
      {"dk", {Layout::kNordicCross, {0xC8102E, 0xFFFFFF}}},
      {"ch", {Layout::kCentredCross, {0xDA291C, 0xFFFFFF}}},
      {"jp", {Layout::kDisc, {0xFFFFFF, 0xBC002D}}},
  };
  return table;
}

uint32_t colourAt(const Design& d, int x, int y) {
  const auto n = static_cast<int>(d.colours.size());
  switch (d.layout) {
    case Layout::kHorizontal:
      // Stripe index y*n/kHeight. With three colours, y=13 gives 39/40=0, y=14 gives 42/40=1 and
      // y=39 gives 117/40=2. With two colours, the split falls at y=20.
      return d.colours[y * n / kHeight];
    case Layout::kVertical:
      return d.colours[x * n / kWidth];
    case Layout::kNordicCross: {
      // The vertical bar spans x 18–25, left of the 30 centre, and the horizontal bar spans y
      // 16–23, centred on 20.
      bool bar = (x >= 18 && x < 26) || (y >= 16 && y < 24);
      return d.colours[bar ? 1 : 0];
    }
    case Layout::kCentredCross: {
      // Both arms meet around (30,20). The vertical arm is 8 wide and 24 tall, and the horizontal
      // arm is 28 wide and 8 tall.
      bool vertical = x >= 26 && x < 34 && y >= 8 && y < 32;
      bool horizontal = y >= 16 && y < 24 && x >= 16 && x < 44;
      return d.colours[vertical || horizontal ? 1 : 0];
    }
    case Layout::kDisc: {
      int dx = x - kWidth / 2, dy = y - kHeight / 2;
      // A disc of radius 12 (144 = 12²) centred at (30,20): (42,20) gives dx=12, 144, inside,
      // while (43,20) falls outside.
      return d.colours[dx * dx + dy * dy <= 144 ? 1 : 0];
    }
  }
  return 0;
}

// Fills a w×h RGB pixbuf without alpha, one call of `pixel` per pixel, and returns its PNG bytes.
// It returns nullopt if the allocation or the PNG encoding fails.
std::optional<std::string> encode(const std::function<uint32_t(int, int)>& pixel, int w, int h) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (pixbuf == nullptr) return std::nullopt;
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = pixel(x, y);
      // Rows are addressed through the rowstride, which may pad each row beyond w*3 bytes.
      guchar* p = pixels + y * stride + x * 3;
      p[0] = (c >> 16) & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = c & 0xFF;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // Copies the buffer into the string before GLib's buffer is freed.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace

// "avatar.png" gives a 64×64 disc of radius 28. Anything else must be "flags/xx.png" with a code
// in the table: "flags/se.png" renders the cross, while a well-formed name with an unknown code,
// or any other name, gives nullopt.
std::optional<std::string> renderImage(const std::string& name) {
  if (name == "avatar.png") {
    return encode(
        [](int x, int y) -> uint32_t {
          int dx = x - 32, dy = y - 32;
          return dx * dx + dy * dy <= 28 * 28 ? 0x3B6FD8 : 0xE8ECF4;
        },
        64, 64);
  }
  const std::string prefix = "flags/";
  const std::string suffix = ".png";
  // The only accepted length is 6 + 2 + 4 = 12 characters, with the prefix at the start and the
  // suffix at the end.
  if (name.size() != prefix.size() + 2 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  auto it = designs().find(name.substr(prefix.size(), 2));
  if (it == designs().end()) return std::nullopt;
  const Design& design = it->second;
  return encode([&design](int x, int y) { return colourAt(design, x, y); }, kWidth, kHeight);
}

}  // namespace velmora::sandbox
