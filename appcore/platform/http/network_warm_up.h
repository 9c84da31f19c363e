// Start-up help for the first request: GIO's TLS back-end, the certificate database and the
// proxy settings are loaded on a thread of their own while the window is being built, instead
// of on the main thread when the first connection needs them.
//
// What stays on the main thread: glib-networking 2.74 gives each new TLS connection a trust
// list of its own, built from its database when libsoup creates the connection (some 10 ms and
// 4 MB per connection, more for the first, whose memory is new to the main thread's heap).  It
// is the price of GIO's own database, the only kind whose connections check OCSP staples and
// "must-staple" in the handshake; the persistent connections keep it to one per origin.
#pragma once

namespace velmora {

// Starts the loading and returns at once; a second call does nothing.  The first connection
// waits for a loading that is still going on (GIO holds one of each per process).
void warmUpNetwork();

}  // namespace velmora
