// Whole files and whole streams without blocking the loop.
#include "appcore/platform/async/file_contents.h"

#include <gio/gio.h>

#include <memory>

namespace velmora {

Task<std::string> loadFileContents(std::string path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                         g_object_unref);
  auto loaded = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    g_file_load_contents_async(file.get(), c, cb, ud);
  });
  char* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  g_file_load_contents_finish(file.get(), loaded.get(), &data, &size, nullptr, &error);
  throwIfError(error);
  std::unique_ptr<char, decltype(&g_free)> owned(data, g_free);
  co_return std::string(data, size);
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
