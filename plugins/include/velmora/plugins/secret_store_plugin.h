// Secret store: channel "velmora/secure_storage" over the desktop's Secret Service.
#pragma once

#include "velmora/engine/plugin_registrar.h"

G_BEGIN_DECLS

void secret_store_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar);

G_END_DECLS
