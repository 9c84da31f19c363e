// Whole files and whole streams without blocking the loop.
#include "appcore/platform/async/file_contents.h"

#include <gio/gio.h>

#include <memory>

namespace velmora {

// The whole file is read by one job on GIO's worker threads, so the loop takes one turn for
// it (GIO's own asynchronous load takes a turn for each step: open, every read, close).
Task<std::string> loadFileContents(std::string path) {
  auto loaded = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    GTask* task = g_task_new(nullptr, c, cb, ud);
    g_task_set_task_data(task, g_file_new_for_path(path.c_str()), g_object_unref);
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable* cancel) {
      char* contents = nullptr;
      gsize size = 0;
      GError* error = nullptr;
      if (g_file_load_contents(G_FILE(data), cancel, &contents, &size, nullptr, &error)) {
        g_task_return_pointer(task, g_bytes_new_take(contents, size),
                              reinterpret_cast<GDestroyNotify>(g_bytes_unref));
      } else {
        g_task_return_error(task, error);
      }
    });
    g_object_unref(task);
  });
  GError* error = nullptr;
  auto* bytes = static_cast<GBytes*>(g_task_propagate_pointer(G_TASK(loaded.get()), &error));
  throwIfError(error);
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> owned(bytes, g_bytes_unref);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  co_return std::string(data != nullptr ? data : "", size);
}

Task<void> spliceStream(GOutputStream* out, GInputStream* in) {
  auto result = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    g_output_stream_splice_async(out, in,
                                 GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                          G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, c, cb, ud);
  });
  GError* error = nullptr;
  g_output_stream_splice_finish(out, result.get(), &error);
  throwIfError(error);
}

}  // namespace velmora
