// Loads GIO's TLS back-end with the certificate database the services are verified with, and
// the default proxy resolver, ahead of the first request.
#include "appcore/platform/http/network_warm_up.h"

#include <gio/gio.h>

#include "appcore/platform/http/extra_ca_trust.h"
#include "velmora/build_config.h"

namespace velmora {

void warmUpNetwork() {
  static GOnce once = G_ONCE_INIT;
  g_once(
      &once,
      [](gpointer) -> gpointer {
        GThread* thread = g_thread_try_new(
            "network-warm-up",
            [](gpointer) -> gpointer {
              // All of them are process-wide and kept once made: GIO keeps its default
              // database and resolver, and the extra CA's database is kept for the run.
              GTlsBackend* backend = g_tls_backend_get_default();
              GTlsDatabase* database = *build::kExtraCaFile != '\0'
                                           ? extraCaTrustDatabase(build::kExtraCaFile)
                                           : g_tls_backend_get_default_database(backend);
              if (database != nullptr) g_object_unref(database);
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
