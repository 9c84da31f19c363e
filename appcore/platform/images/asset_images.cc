// Asset lookup below the engine's assets folder, and drawing assets at a given size.
#include "appcore/platform/images/asset_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/engine/runtime.h"

namespace velmora {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), free);
  if (!real) return {};
  return std::string(real.get());
}

bool climbs(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// "x.png" -> "x@2x.png"; nothing for a name without an extension.
std::optional<std::string> doubleName(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(0, dot) + "@2x" + path.substr(dot);
}

// An image file with its natural size (none when it is no image).
struct Rendering {
  std::string path;
  std::optional<std::pair<int, int>> size;
};

// The file and, when one lies beside it, its @2x rendering, each with its natural size.
std::vector<Rendering> renderingsOf(const std::string& path) {
  auto naturalSize = [](const std::string& file) -> std::optional<std::pair<int, int>> {
    int w = 0, h = 0;
    if (gdk_pixbuf_get_file_info(file.c_str(), &w, &h) == nullptr) return {};
    return std::pair{w, h};
  };
  std::vector<Rendering> all{{path, naturalSize(path)}};
  auto twice = doubleName(path);
  if (twice && g_file_test(twice->c_str(), G_FILE_TEST_IS_REGULAR)) {
    all.push_back({*twice, naturalSize(*twice)});
  }
  return all;
}

// Of the renderings, the one whose natural width is nearer the wanted one.
std::string nearerRendering(const std::vector<Rendering>& renderings, int width, int height) {
  const Rendering& one = renderings.front();
  if (renderings.size() < 2 || !renderings[1].size) return one.path;
  const Rendering& two = renderings[1];
  if (!one.size) return two.path;
  if (width <= 0 && height <= 0) return one.path;
  auto distance = [&](const std::pair<int, int>& size) {
    return width > 0 ? std::abs(size.first - width) : std::abs(size.second - height);
  };
  return distance(*two.size) < distance(*one.size) ? two.path : one.path;
}

}  // namespace

std::optional<std::string> resolveAsset(const std::string& name, const std::string& root) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos || climbs(name)) {
    return {};
  }
  std::string path = root + "/" + name;
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return {};
  // A link inside the folder must not lead out of it.
  auto realRoot = realPath(root);
  auto real = realPath(path);
  if (!realRoot || !real || real->rfind(*realRoot + "/", 0) != 0) return {};
  return path;
}

std::optional<std::string> resolveAsset(const std::string& name) {
  return resolveAsset(name, engine::assetsDir());
}

namespace {

// For "x.svg", the renderings of its raster twin "x.png" (rendered from it at build time, with
// its @2x rendering beside it) when one exists and its largest rendering is at least as large as
// the image drawn into width x height: scaling it down spares loading the SVG renderer.  Nothing
// for a natural size.
std::optional<std::vector<Rendering>> rasterTwin(const std::string& name, int width, int height,
                                                 const std::string& root) {
  constexpr std::string_view kSvg = ".svg";
  if (!name.ends_with(kSvg) || (width <= 0 && height <= 0)) return {};
  auto twin = resolveAsset(name.substr(0, name.size() - kSvg.size()) + ".png", root);
  if (!twin) return {};
  std::vector<Rendering> renderings = renderingsOf(*twin);
  const auto& largest = renderings.back().size;
  if (!largest || largest->first <= 0 || largest->second <= 0) return {};
  // The scale at which the image fits the box (as it is drawn, keeping its proportions).
  const double across = width > 0 ? double(width) / largest->first : 0;
  const double down = height > 0 ? double(height) / largest->second : 0;
  const double scale = width > 0 && height > 0 ? std::min(across, down) : std::max(across, down);
  if (scale > 1) return {};
  return renderings;
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> loadAsset(const std::string& name, int width, int height,
                                    const std::string& root) {
  auto path = resolveAsset(name, root);
  if (!path) return {};
  auto renderings = rasterTwin(name, width, height, root);
  if (!renderings) renderings = renderingsOf(*path);
  std::string file = nearerRendering(*renderings, width, height);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file.c_str(), width > 0 ? width : -1,
                                                        height > 0 ? height : -1, TRUE, &error);
  if (pixbuf == nullptr) {
    g_print("loadAsset: %s: %s\n", name.c_str(), error ? error->message : "unknown error");
    g_clear_error(&error);
    return {};
  }
  return Glib::wrap(pixbuf);
}

Glib::RefPtr<Gdk::Pixbuf> loadAsset(const std::string& name, int width, int height) {
  return loadAsset(name, width, height, engine::assetsDir());
}

}  // namespace velmora
