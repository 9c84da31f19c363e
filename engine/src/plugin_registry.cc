// The plugin registry interface.
#include "velmora/engine/plugin_registry.h"

G_DEFINE_INTERFACE(VelmoraEnginePluginRegistry, velmora_engine_plugin_registry, G_TYPE_OBJECT)

static void velmora_engine_plugin_registry_default_init(VelmoraEnginePluginRegistryInterface*) {}

// Calls the implementing class's slot; the view's implementation builds a new registrar on each
// call, so each call yields a distinct object the caller owns.
VelmoraEnginePluginRegistrar* velmora_engine_plugin_registry_get_registrar_for_plugin(
    VelmoraEnginePluginRegistry* registry, const char* name) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRY(registry), nullptr);
  g_return_val_if_fail(name != nullptr, nullptr);
  VelmoraEnginePluginRegistryInterface* iface = VELMORA_ENGINE_PLUGIN_REGISTRY_GET_IFACE(registry);
  // An implementation that leaves the slot empty gets a critical and NULL instead of a crash.
  g_return_val_if_fail(iface->get_registrar_for_plugin != nullptr, nullptr);
  return iface->get_registrar_for_plugin(registry, name);
}
