// Secret store: channel "velmora/secure_storage" over the desktop's Secret Service.
#pragma once

#include "velmora/engine/plugin_registrar.h"

G_BEGIN_DECLS

// Starts reading the component's items now, on its own thread, before the window and the
// engine exist: the first registration then answers its first reads from them.  Optional; once.
void secret_store_plugin_read_ahead(void);

void secret_store_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar);

G_END_DECLS
