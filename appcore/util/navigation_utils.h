// Opens web pages in the user's default browser; pages are never shown inside the app.
#pragma once

#include <string>

#include "appcore/platform/async/task.h"

namespace velmora {

class NavigationUtils {
 public:
  // Fails with the parse error when url is not an absolute URI; otherwise runs `xdg-open url`
  // (no shell) and completes when it ends, ignoring its exit code and output.  An opener that
  // cannot be started is logged and otherwise ignored.
  static Task<void> openBrowser(std::string url);
};

}  // namespace velmora
