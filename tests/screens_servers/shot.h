// Pictures of the screens the tests reach, for people to look at: written only when the
// environment names a folder (VELMORA_TEST_SHOTS), never read back by a test.
#pragma once

#include <gtkmm.h>

#include <cstdlib>
#include <string>

#include "tests/support/window_image.h"

namespace velmora::test {

inline void saveShot(Gtk::Widget& window, const std::string& name) {
  const char* folder = std::getenv("VELMORA_TEST_SHOTS");
  if (folder == nullptr || *folder == '\0') return;
  drawnImage(window)->save(std::string(folder) + "/" + name + ".png", "png");
}

}  // namespace velmora::test
