// Pictures of the app's window for people to look at, saved under screens_main/shots/ in the
// build tree once the dialogs have faded in.
#pragma once

#include <filesystem>
#include <string>

#include "tests/screens_main/screens_test_support.h"
#include "tests/support/window_image.h"

namespace velmora::test {

inline void saveShot(ScreenHarness& app, const std::string& name) {
  runLoopUntil([&] {
    return findAll<Gtk::EventBox>(*app.window,
                                  [](Gtk::EventBox& b) {
                                    return b.get_mapped() &&
                                           b.get_style_context()->has_class("velmora-scrim") &&
                                           b.get_opacity() < 1.0;
                                  })
        .empty();
  });
  bool drawn = false;
  auto conn = app.window->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  app.window->queue_draw();
  runLoopUntil([&] { return drawn; });
  conn.disconnect();
  std::filesystem::create_directories(VELMORA_SHOTS_DIR);
  drawnImage(*app.window)->save(std::string(VELMORA_SHOTS_DIR) + "/" + name + ".png", "png");
}

}  // namespace velmora::test
