// One certificate database for every TLS connection of the process.
//
// GIO's GnuTLS back-end (glib-networking 2.74, Debian 12) builds a fresh trust list from the
// whole system store for each new client connection whose database is one of its own: some
// 10-40 ms of the main thread per connection, and the splash's first requests open several.
// A connection whose database is of another kind skips that and still asks its database to
// verify the server's chain during the handshake.  `SharedTrustDatabase` is that other kind:
// it hands every question to one database loaded once, the system store by default.
#pragma once

#include <gio/gio.h>

namespace velmora {

// A database that answers every lookup and verification with `delegate`'s answer.  Returns
// a new reference.
GTlsDatabase* sharedTrustDatabaseNew(GTlsDatabase* delegate);

// Makes the process's default database, once: the system bundle's own database
// (system_trust_database.h) where the system bundle of the build settings is, else a shared
// database over GnuTLS's system store.  Later calls return at once (or wait for a first call
// still loading the system store on another thread).  Without a TLS back-end it does nothing.
void installSharedTrustDatabase();

}  // namespace velmora
