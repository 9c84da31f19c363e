// URL launcher: channel "velmora/url_launcher" (opens a URI with the desktop's default handler).
#pragma once

#include "velmora/engine/plugin_registrar.h"

G_BEGIN_DECLS

void url_launcher_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar);

G_END_DECLS
