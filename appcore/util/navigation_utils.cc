// xdg-open based link opener.
#include "appcore/util/navigation_utils.h"

#include <gio/gio.h>

#include <cstdio>

#include "appcore/platform/async/gio_await.h"

namespace velmora {

Task<void> NavigationUtils::openBrowser(std::string url) {
  // An absolute URI only: a scheme-less text would reach xdg-open as a local path or an option.
  GError* parseError = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &parseError);
  throwIfError(parseError);
  g_uri_unref(uri);

  GError* spawnError = nullptr;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &spawnError);
  if (process == nullptr) {
    std::printf("Ошибка при открытии браузера: %s\n", spawnError->message);
    std::fflush(stdout);
    g_error_free(spawnError);
    co_return;
  }
  auto res = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    g_subprocess_wait_async(process, c, cb, ud);
  });
  g_subprocess_wait_finish(process, res.get(), nullptr);
  g_object_unref(process);
}

}  // namespace velmora
