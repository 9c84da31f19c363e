// Screen information: channel "velmora/screen_info" (the primary monitor's geometry).
#pragma once

#include "velmora/engine/plugin_registrar.h"

G_BEGIN_DECLS

void screen_info_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar);

G_END_DECLS
