// The app's own images from the bundle's assets folder, named as the screens name them
// ("assets/images/main_circle.svg").
#pragma once

#include <gdkmm/pixbuf.h>

#include <optional>
#include <string>

namespace velmora {

// The file of an asset inside the assets folder; nothing for an absolute path, a name that
// climbs out with "..", or a file that does not exist.
std::optional<std::string> resolveAsset(const std::string& name);

// The asset drawn at width x height device pixels: SVGs rendered at that size, raster
// images scaled (the @2x rendering preferred when it is nearer).  Null on any failure.
Glib::RefPtr<Gdk::Pixbuf> loadAsset(const std::string& name, int width, int height);

}  // namespace velmora
