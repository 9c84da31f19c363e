// A GTlsDatabase that forwards every question to one delegate database.
#include "appcore/platform/http/shared_trust_database.h"

#include "appcore/platform/http/system_trust_database.h"
#include "appcore/platform/http/tls_database_functions.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

// The GTlsDatabase parent must come first so casts between the two types hold. `delegate` owns the
// reference taken in sharedTrustDatabaseNew and dropped in finalize.
struct VelmoraSharedTrustDatabase {
  GTlsDatabase parent_instance;
  GTlsDatabase* delegate;
};

struct VelmoraSharedTrustDatabaseClass {
  GTlsDatabaseClass parent_class;
};

GType velmora_shared_trust_database_get_type();
// Defines velmora_shared_trust_database_get_type and velmora_shared_trust_database_parent_class.
// It needs the class_init and init functions named below.
G_DEFINE_TYPE(VelmoraSharedTrustDatabase, velmora_shared_trust_database, G_TYPE_TLS_DATABASE)

GTlsDatabase* delegateOf(GTlsDatabase* self) {
  // The cast holds only because the instance begins with its parent; these functions are reached
  // only through this class's slots.
  return reinterpret_cast<VelmoraSharedTrustDatabase*>(self)->delegate;
}

// Each function forwards its arguments unchanged, so the delegate's result, its errors and
// ownership of what it returns pass straight through.
GTlsCertificateFlags verifyChain(GTlsDatabase* self, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction* interaction,
                                 GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
                                 GError** error) {
  return g_tls_database_verify_chain(delegateOf(self), chain, purpose, identity, interaction, flags,
                                     cancellable, error);
}

gchar* createHandle(GTlsDatabase* self, GTlsCertificate* certificate) {
  return g_tls_database_create_certificate_handle(delegateOf(self), certificate);
}

GTlsCertificate* lookupForHandle(GTlsDatabase* self, const gchar* handle,
                                 GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                 GCancellable* cancellable, GError** error) {
  return g_tls_database_lookup_certificate_for_handle(delegateOf(self), handle, interaction, flags,
                                                      cancellable, error);
}

GTlsCertificate* lookupIssuer(GTlsDatabase* self, GTlsCertificate* certificate,
                              GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                              GCancellable* cancellable, GError** error) {
  return g_tls_database_lookup_certificate_issuer(delegateOf(self), certificate, interaction, flags,
                                                  cancellable, error);
}

GList* lookupIssuedBy(GTlsDatabase* self, GByteArray* issuer, GTlsInteraction* interaction,
                      GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  return g_tls_database_lookup_certificates_issued_by(delegateOf(self), issuer, interaction, flags,
                                                      cancellable, error);
}

void velmora_shared_trust_database_finalize(GObject* object) {
  // g_clear_object also copes with a delegate that was never set.
  g_clear_object(&reinterpret_cast<VelmoraSharedTrustDatabase*>(object)->delegate);
  G_OBJECT_CLASS(velmora_shared_trust_database_parent_class)->finalize(object);
}

void velmora_shared_trust_database_class_init(VelmoraSharedTrustDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmora_shared_trust_database_finalize;
  // Replaces the five synchronous slots on the class.
  setTlsDatabaseFunctions(G_TLS_DATABASE_CLASS(klass), {verifyChain, createHandle, lookupForHandle,
                                                        lookupIssuer, lookupIssuedBy});
}

void velmora_shared_trust_database_init(VelmoraSharedTrustDatabase* self) {
  self->delegate = nullptr;
}

}  // namespace

GTlsDatabase* sharedTrustDatabaseNew(GTlsDatabase* delegate) {
  auto* self = static_cast<VelmoraSharedTrustDatabase*>(
      g_object_new(velmora_shared_trust_database_get_type(), nullptr));
  // The wrapper takes its own reference, so the caller keeps the one it passed in.
  self->delegate = G_TLS_DATABASE(g_object_ref(delegate));
  return G_TLS_DATABASE(self);
}

void installSharedTrustDatabase() {
  static GOnce once = G_ONCE_INIT;
  // Concurrent callers block until the first call's function returns; after that, calls return at
  // once.
  g_once(
      &once,
      [](gpointer) -> gpointer {
        GTlsBackend* backend = g_tls_backend_get_default();
        // Without TLS support, the back-end's default database is left as it is.
        if (!g_tls_backend_supports_tls(backend)) return nullptr;
        GTlsDatabase* shared = nullptr;
        if (g_file_test(build::kSystemCaBundle, G_FILE_TEST_IS_REGULAR)) {
          shared = systemTrustDatabaseNew(build::kSystemCaBundle);
        } else {
          GTlsDatabase* system = g_tls_backend_get_default_database(backend);
          // With no system database, nothing is installed.
          if (system == nullptr) return nullptr;
          shared = sharedTrustDatabaseNew(system);
          // Drops the reference from get_default_database; the wrapper holds its own.
          g_object_unref(system);
        }
        g_tls_backend_set_default_database(backend, shared);
        // The back-end keeps its own reference, so the default database stays alive after this
        // unref.
        g_object_unref(shared);
        return nullptr;
      },
      nullptr);
}

}  // namespace velmora
