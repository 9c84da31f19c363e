// Trust in an extra CA (sandbox and test builds) through GIO's own file database.
//
// glib-networking checks a server fully (its OCSP staple and a "must-staple" demand included)
// only inside the TLS session, and only when the connection's database is one of its own
// GnuTLS databases.  So an extra CA is trusted by handing the session GIO's file database over
// one file that holds the system bundle and the extra CA, never by a database of ours or by
// accepting a refused certificate afterwards.  Without an extra CA nothing here is used and
// connections keep GIO's default database.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

namespace velmora {

// GIO's file database trusting the system bundle (build setting VELMORA_SYSTEM_CA_BUNDLE) and
// the PEM CA at `extraCaFile`, or nullptr (after a log line) when the CA cannot be read or
// holds no certificate.  One database per distinct CA content is made for the process and
// handed to every caller; returns a new reference.  Safe to call from any thread.
//
// glib-networking 2.74 reads the database's file again for each new connection, so the
// combined file stays in place: below the user's runtime folder, named after its content.
GTlsDatabase* extraCaTrustDatabase(const std::string& extraCaFile);

// Makes `session` verify with extraCaTrustDatabase(extraCaFile); call it before the session's
// first connection.  True when done, or when `extraCaFile` is empty (the session keeps GIO's
// default database); false when the CA cannot be had yet, so a later call tries again.
bool useExtraCaTrust(SoupSession* session, const std::string& extraCaFile);

}  // namespace velmora
