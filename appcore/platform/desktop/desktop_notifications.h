// Desktop notifications through the running GApplication (GNotification: the desktop's
// notification service, a portal, or the shell's own), and whether one of its windows has
// the user's attention.
#pragma once

#include <string>

namespace velmora {

struct DesktopNotice {
  std::string title;
  std::string body;
};

// Sends under the given id, so a later notice with the same id replaces this one.  Does
// nothing without a registered application.
void sendDesktopNotification(const std::string& id, const DesktopNotice& notice,
                             const std::string& iconName);

// True when a window of the default GtkApplication is the active one.
bool applicationWindowActive();

}  // namespace velmora
