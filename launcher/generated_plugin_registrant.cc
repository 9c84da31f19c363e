// The native components, in the order the application library expects them.
#include "generated_plugin_registrant.h"

#include "velmora/plugins/screen_info_plugin.h"
#include "velmora/plugins/secret_store_plugin.h"
#include "velmora/plugins/url_launcher_plugin.h"
#include "velmora/plugins/window_control_plugin.h"

// Each component gets a registrar from the registry under its name. g_autoptr drops this
// function's reference to each registrar when it leaves scope.
void register_native_components(VelmoraEnginePluginRegistry* registry) {
  g_autoptr(VelmoraEnginePluginRegistrar) secret_store_registrar =
      velmora_engine_plugin_registry_get_registrar_for_plugin(registry, "SecretStorePlugin");
  // The order is fixed: secret store, screen info, URL launcher, window control.
  secret_store_plugin_register_with_registrar(secret_store_registrar);
  g_autoptr(VelmoraEnginePluginRegistrar) screen_info_registrar =
      velmora_engine_plugin_registry_get_registrar_for_plugin(registry, "ScreenInfoPlugin");
  screen_info_plugin_register_with_registrar(screen_info_registrar);
  g_autoptr(VelmoraEnginePluginRegistrar) url_launcher_registrar =
      velmora_engine_plugin_registry_get_registrar_for_plugin(registry, "UrlLauncherPlugin");
  url_launcher_plugin_register_with_registrar(url_launcher_registrar);
  g_autoptr(VelmoraEnginePluginRegistrar) window_control_registrar =
      velmora_engine_plugin_registry_get_registrar_for_plugin(registry, "WindowControlPlugin");
  window_control_plugin_register_with_registrar(window_control_registrar);
}

void start_native_components(void) {
  // The secret store is the only component started here.
  secret_store_plugin_read_ahead();
}
