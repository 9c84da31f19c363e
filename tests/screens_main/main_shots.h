// Pictures of the app's window for people to look at, saved under screens_main/shots/ in the
// build tree once the dialogs have faded in.
#pragma once

#include <string>

#include "tests/screens_main/screens_test_support.h"
#include "tests/support/window_image.h"

namespace velmora::test {

inline void saveShot(ScreenHarness& app, const std::string& name) {
  saveSettledImage(*app.window, VELMORA_SHOTS_DIR, name);
}

}  // namespace velmora::test
