// The version from the build settings.
#include "appcore/di/about_providers.h"

#include <stdexcept>

#include "velmora/build_config.h"

namespace velmora {

// Reads the compiled-in build::kVersion; an empty one throws inside the task, so readers get a
// failure instead of an empty version. The Ref is unused: this provider depends on no other.
const FutureProvider<std::string> packageVersionProvider("packageVersionProvider",
                                                         [](Ref&) -> Task<std::string> {
                                                           std::string version = build::kVersion;
                                                           if (version.empty())
                                                             throw std::runtime_error(
                                                                 "this build carries no version");
                                                           co_return version;
                                                         });

}  // namespace velmora
