// Asset lookup below the engine's assets folder.
#include "appcore/platform/images/asset_images.h"

#include <glib.h>

#include "velmora/engine/runtime.h"

namespace velmora {

std::optional<std::string> resolveAsset(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return {};
  std::string path = velmora::engine::assetsDir() + "/" + name;
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return {};
  return path;
}

Glib::RefPtr<Gdk::Pixbuf> loadAsset(const std::string& name, int width, int height) {
  auto path = resolveAsset(name);
  if (!path) return {};
  try {
    return Gdk::Pixbuf::create_from_file(*path, width, height, true);
  } catch (const Glib::Error&) {
    return {};
  }
}

}  // namespace velmora
