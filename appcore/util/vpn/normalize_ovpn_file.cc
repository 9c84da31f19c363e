// Asynchronous reading and writing around the normaliser.
#include "appcore/util/vpn/normalize_ovpn_file.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <memory>

#include "appcore/platform/async/file_contents.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/util/log_line.h"
#include "appcore/util/vpn/vpn_utils.h"

namespace velmora {

// Reads the downloaded configuration, normalises it in memory, logs each warning, then writes the
// text to "<path>.normalized.ovpn" and yields that path; a read failure throws before the target
// is touched.
Task<std::string> normalizeOvpnFile2(std::string path) {
  const std::string target = path + ".normalized.ovpn";
  std::string input = co_await loadFileContents(path);

  NormalizedOvpn normalized;
  try {
    normalized = normalizeOvpnText(input);
  } catch (...) {
    // A refused configuration leaves no normalised copy behind, not even an earlier one; the
    // unlink's result is ignored, since a missing target is fine.
    g_unlink(target.c_str());
    throw;
  }
  for (const auto& warning : normalized.warnings) logLine(warning);

  // Owner-only: the configuration may carry key material.
  std::unique_ptr<GFile, decltype(&g_object_unref)> out(g_file_new_for_path(target.c_str()),
                                                        g_object_unref);
  // The lambda captures by reference; `out` and `normalized.text` live in the coroutine frame, so
  // they stay valid until the write completes.
  auto written = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    g_file_replace_contents_async(
        out.get(), normalized.text.data(), normalized.text.size(), nullptr, FALSE,
        static_cast<GFileCreateFlags>(G_FILE_CREATE_PRIVATE | G_FILE_CREATE_REPLACE_DESTINATION), c,
        cb, ud);
  });
  GError* error = nullptr;
  // Converts the finished operation into a GError, which throwIfError raises.
  g_file_replace_contents_finish(out.get(), written.get(), nullptr, &error);
  throwIfError(error);
  co_return target;
}

}  // namespace velmora
