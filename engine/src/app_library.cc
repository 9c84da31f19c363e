// The application library is opened once and never closed: its objects live as long as the
// process.
#include "app_library.h"

#include <dlfcn.h>
#include <glib.h>

#include <memory>

#include "internal.h"

namespace velmora::engine::internal {

// RTLD_NOW resolves every symbol while opening, so a library with an unresolved reference fails
// here with dlerror's text, and RTLD_LOCAL keeps its symbols out of the global namespace.
AppEntry loadApplicationLibrary(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "cannot open " + path;
    return nullptr;
  }
  // Clears any earlier error, so the dlerror read after a failed dlsym describes that lookup and
  // not a leftover.
  dlerror();
  void* symbol = dlsym(handle, "velmora_appcore_main");
  if (symbol == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "velmora_appcore_main is null in " + path;
    // Only a successful lookup keeps the handle; on failure the library is closed again.
    dlclose(handle);
    return nullptr;
  }
  return reinterpret_cast<AppEntry>(symbol);
}

// For a program at /opt/app/bin/prog and "share/velmora", this joins /opt/app/bin/../share/velmora
// and canonicalises it to /opt/app/share/velmora; if the link cannot be read, the directory is "."
// and the result is resolved against the current directory.
std::string besideProgram(const char* relative) {
  std::unique_ptr<char, decltype(&g_free)> exe(g_file_read_link("/proc/self/exe", nullptr), g_free);
  std::unique_ptr<char, decltype(&g_free)> dir(g_path_get_dirname(exe ? exe.get() : "."), g_free);
  std::unique_ptr<char, decltype(&g_free)> joined(
      g_build_filename(dir.get(), "..", relative, nullptr), g_free);
  std::unique_ptr<char, decltype(&g_free)> normal(g_canonicalize_filename(joined.get(), nullptr),
                                                  g_free);
  return normal.get();
}

}  // namespace velmora::engine::internal
