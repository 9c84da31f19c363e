// A certificate database over the system's CA bundle that holds nothing in memory.
//
// GIO's own system database parses every anchor of the bundle into a GnuTLS trust list once,
// for the life of the process: some 4 MB and 25 ms of CPU for the ~150 anchors of a desktop
// system, to verify one or two servers.  This database reads the bundle at each verification
// instead (from the page cache), picks the anchors whose subject names a certificate of
// the chain, as its issuer or as itself, and has GIO verify the chain against each of those
// until one vouches for it.  Those are the anchors GnuTLS itself would look at, by name, in a
// trust list of the whole bundle; and whatever is picked, a chain is only ever accepted by an
// anchor of the bundle.
#pragma once

#include <gio/gio.h>

#include <string>

namespace velmora {

// A database that trusts the PEM certificates of `bundlePath`, read at each question: a bundle
// that cannot be read trusts nothing.  Returns a new reference.
GTlsDatabase* systemTrustDatabaseNew(const std::string& bundlePath);

}  // namespace velmora
