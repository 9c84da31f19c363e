// The app's own images from the bundle's assets folder, named as the screens name them
// ("assets/images/main_circle.svg").  Names can come from the service, so a name only ever
// reaches a file inside that folder.
#pragma once

#include <gdkmm/pixbuf.h>

#include <optional>
#include <string>

namespace velmora {

// The file of an asset inside the assets folder; nothing for an empty or absolute name, a
// name with a ".." part, a file that does not exist or is no regular file, or one whose real
// path leaves the folder.
std::optional<std::string> resolveAsset(const std::string& name);
// The same below another folder (tests).
std::optional<std::string> resolveAsset(const std::string& name, const std::string& root);

// The asset drawn at width x height device pixels, keeping its aspect ratio (a size of 0 or
// less keeps the natural one): an SVG's raster twin when it is large enough, else the SVG
// rendered by librsvg at that size; raster images scaled, the @2x rendering preferred when its
// size is nearer.  Null on any failure.
Glib::RefPtr<Gdk::Pixbuf> loadAsset(const std::string& name, int width, int height);
Glib::RefPtr<Gdk::Pixbuf> loadAsset(const std::string& name, int width, int height,
                                    const std::string& root);

}  // namespace velmora
