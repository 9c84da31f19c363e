// The platform back-ends the app registers at start.  Each registration is attempted on its
// own; a failure prints a warning naming the back-end and does not stop the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora {

struct PlatformBackend {
  std::string name;
  std::function<void()> registerWith;
};

// Device information, package information, directory lookup, preferences store, URL launcher.
std::vector<PlatformBackend> defaultPlatformBackends();

// Returns how many registrations succeeded.
int registerPlatformBackends(const std::vector<PlatformBackend>& backends);

}  // namespace velmora
