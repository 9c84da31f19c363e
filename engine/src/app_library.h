// Loading the application library and finding its entry point.
#pragma once

#include <string>

namespace velmora::engine::internal {

using AppEntry = void (*)();

// The entry "velmora_appcore_main" of the library at path, or nullptr with *error set.  The
// library stays loaded for the rest of the process.
AppEntry loadApplicationLibrary(const std::string& path, std::string* error);

}  // namespace velmora::engine::internal
