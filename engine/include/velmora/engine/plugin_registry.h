// The plugin registry: hands out a registrar per native component, by the component's name.
// The engine view implements it.
#pragma once

#include <glib-object.h>

#include "velmora/engine/plugin_registrar.h"

G_BEGIN_DECLS

#define VELMORA_ENGINE_TYPE_PLUGIN_REGISTRY (velmora_engine_plugin_registry_get_type())
G_DECLARE_INTERFACE(VelmoraEnginePluginRegistry, velmora_engine_plugin_registry, VELMORA_ENGINE,
                    PLUGIN_REGISTRY, GObject)

struct _VelmoraEnginePluginRegistryInterface {
  GTypeInterface g_iface;
  VelmoraEnginePluginRegistrar* (*get_registrar_for_plugin)(VelmoraEnginePluginRegistry* registry,
                                                            const char* name);
};

// Transfer full: the caller drops the reference.
VelmoraEnginePluginRegistrar* velmora_engine_plugin_registry_get_registrar_for_plugin(
    VelmoraEnginePluginRegistry* registry, const char* name);

G_END_DECLS
