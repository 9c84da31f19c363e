// Loads GIO's TLS back-end with its default certificate database and the default proxy
// resolver ahead of the first request.
#include "appcore/platform/http/network_warm_up.h"

#include <gio/gio.h>

#include "appcore/platform/http/shared_trust_database.h"

namespace velmora {

void warmUpNetwork() {
  static GOnce once = G_ONCE_INIT;
  g_once(
      &once,
      [](gpointer) -> gpointer {
        GThread* thread = g_thread_try_new(
            "network-warm-up",
            [](gpointer) -> gpointer {
              // Both are process-wide and kept by GIO once made.
              installSharedTrustDatabase();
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
