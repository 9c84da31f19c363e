// Start-up help for the first request: GIO's TLS back-end, the certificate database and the
// proxy settings are loaded on a thread of their own while the window is being built, instead
// of on the main thread when the first connection needs them.
#pragma once

namespace velmora {

// Starts the loading and returns at once; a second call does nothing.  The first connection
// waits for a loading that is still going on (GIO holds one of each per process).
void warmUpNetwork();

}  // namespace velmora
