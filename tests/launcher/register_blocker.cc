// Preloaded into the launcher by the registration-failure test.  A non-unique GApplication's
// registration can only fail while exporting its D-Bus objects (it asks for no bus name, and
// without a bus it carries on unregistered), so this library, before main, exports an object
// with the org.gtk.Application interface at the application's own object path on the session
// bus.  GLib then refuses the application's export and g_application_register fails for real.
#include <gio/gio.h>

#include <string>

#include "velmora/build_config.h"

namespace {

const char kInterfaceXml[] =
    "<node><interface name='org.gtk.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform-data' direction='in'/></method>"
    "</interface></node>";

// GLib's own mapping of an application id to its object path.
std::string objectPathFor(const char* appId) {
  std::string path = "/";
  for (const char* c = appId; *c != '\0'; ++c) {
    path += *c == '.' ? '/' : (*c == '-' ? '_' : *c);
  }
  return path;
}

__attribute__((constructor)) void occupyApplicationPath() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    g_printerr("register_blocker: no session bus\n");
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  static const GDBusInterfaceVTable vtable = {};
  GError* error = nullptr;
  if (g_dbus_connection_register_object(bus, objectPathFor(velmora::build::kAppId).c_str(),
                                        node->interfaces[0], &vtable, nullptr, nullptr,
                                        &error) == 0) {
    g_printerr("register_blocker: %s\n", error->message);
    g_error_free(error);
  }
  g_dbus_node_info_unref(node);
  // The connection stays referenced for the process's lifetime: the path must stay taken.
}

}  // namespace
