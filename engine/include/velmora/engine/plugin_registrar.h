// A registrar: what one native component gets at registration, its way to the view's channels.
#pragma once

#include <gtk/gtk.h>

#include "velmora/engine/messenger.h"

G_BEGIN_DECLS

#define VELMORA_ENGINE_TYPE_PLUGIN_REGISTRAR (velmora_engine_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(VelmoraEnginePluginRegistrar, velmora_engine_plugin_registrar, VELMORA_ENGINE,
                     PLUGIN_REGISTRAR, GObject)

// view may be NULL (a component hosted without a view, as in tests).
VelmoraEnginePluginRegistrar* velmora_engine_plugin_registrar_new(VelmoraEngineMessenger* messenger,
                                                                  GtkWidget* view,
                                                                  const char* name);

// Transfer none.
VelmoraEngineMessenger* velmora_engine_plugin_registrar_get_messenger(
    VelmoraEnginePluginRegistrar* registrar);

// Transfer none; NULL without a view or once the view is gone.
GtkWidget* velmora_engine_plugin_registrar_get_view(VelmoraEnginePluginRegistrar* registrar);

const char* velmora_engine_plugin_registrar_get_name(VelmoraEnginePluginRegistrar* registrar);

G_END_DECLS
