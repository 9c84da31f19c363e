// Loads GIO's TLS back-end with its default certificate database and the default proxy
// resolver ahead of the first request.
#include "appcore/platform/http/network_warm_up.h"

#include <gio/gio.h>

namespace velmora {

void warmUpNetwork() {
  static GOnce once = G_ONCE_INIT;
  g_once(
      &once,
      [](gpointer) -> gpointer {
        GThread* thread = g_thread_try_new(
            "network-warm-up",
            [](gpointer) -> gpointer {
              // Both are process-wide and kept by GIO once made; the references taken here
              // only have to be given back.
              GTlsBackend* backend = g_tls_backend_get_default();
              if (GTlsDatabase* database = g_tls_backend_get_default_database(backend)) {
                g_object_unref(database);
              }
              g_proxy_resolver_get_default();
              return nullptr;
            },
            nullptr, nullptr);
        // Without a thread, the first connection does the same work itself.
        if (thread != nullptr) g_thread_unref(thread);
        return nullptr;
      },
      nullptr);
}

}  // namespace velmora
