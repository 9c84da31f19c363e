// A certificate database over the system's CA bundle that holds nothing in memory.
//
// GIO's own system database parses every anchor of the bundle into a GnuTLS trust list once,
// for the life of the process: some 4 MB and 25 ms of CPU for the ~150 anchors of a desktop
// system, to verify one or two servers.  This database reads the bundle at each verification
// instead (it stays in the page cache), picks the anchors whose subject names a certificate of
// the chain, as its issuer or as itself, and has GnuTLS verify the chain against those alone.
// GnuTLS finds anchors by those very names, so the verdict is the one a trust list of the whole
// bundle gives; and as the anchors picked are always a part of the bundle, a chain the whole
// bundle would refuse is never accepted.
#pragma once

#include <gio/gio.h>

#include <string>

namespace velmora {

// A database that trusts the PEM certificates of `bundlePath`, read at each question: a bundle
// that cannot be read trusts nothing.  Returns a new reference.
GTlsDatabase* systemTrustDatabaseNew(const std::string& bundlePath);

}  // namespace velmora
