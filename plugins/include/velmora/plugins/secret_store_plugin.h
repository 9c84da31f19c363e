// Secret store: channel "velmora/secure_storage" over the desktop's Secret Service.
#pragma once

#include "velmora/engine/plugin_registrar.h"

G_BEGIN_DECLS

// Starts reading the component's items now, on its own thread, before the window and the
// engine exist: the first registration then answers its first reads from them.  Optional; once.
// Call it after the session bus connection has been made on the calling thread: the component's
// thread must not be the one to register GIO's D-Bus types while this one does too.
void secret_store_plugin_read_ahead(void);

void secret_store_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar);

G_END_DECLS
