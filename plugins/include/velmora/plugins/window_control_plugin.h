// Window management: channel "velmora/window_control" (title and visibility of the view's window).
#pragma once

#include "velmora/engine/plugin_registrar.h"

G_BEGIN_DECLS

void window_control_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar);

G_END_DECLS
