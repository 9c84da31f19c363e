// A link's name servers in systemd-resolved (see resolved_link.h).
#include "helper/resolved_link.h"

#include <gio/gio.h>

#include <sstream>

namespace velmora::tunnel {
namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kObject = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr int kCallTimeoutMs = 10000;

// takeError takes ownership of `error` and frees it. A null error gives "unknown error".
std::string takeError(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::string whyResolvConfBypassesStub(const std::string& text) {
  std::istringstream lines(text);
  int stub = 0;
  int others = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string keyword;
    std::string value;
    // Lines whose first word is not "nameserver", or that have no second word, are skipped,
    // comments included. Words after the address are ignored.
    if (!(words >> keyword) || keyword != "nameserver" || !(words >> value)) continue;
    (value == "127.0.0.53" ? stub : others) += 1;
  }
  if (stub == 0) return "/etc/resolv.conf does not point at 127.0.0.53";
  if (others > 0) return "/etc/resolv.conf names other name servers besides 127.0.0.53";
  return "";
}

std::optional<ResolvedLink> ResolvedLink::connect(std::string* why) {
  GError* error = nullptr;
  // Both flags are needed for a client of the bus daemon: authenticate, then register on the bus
  // before any call.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      kSystemBusAddress,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    *why = "no system bus (" + takeError(error) + ")";
    return std::nullopt;
  }
  // Peer.Ping answers only when resolved itself runs; it is not started for the question.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, kObject, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    *why = "systemd-resolved does not answer on the system bus (" + takeError(error) + ")";
    g_object_unref(bus);
    return std::nullopt;
  }
  g_variant_unref(reply);
  // The connection's reference moves into the object, and the destructor releases it.
  return ResolvedLink(bus);
}

ResolvedLink::~ResolvedLink() {
  // A moved-from object holds null and releases nothing.
  if (bus_ != nullptr) g_object_unref(bus_);
}

std::string ResolvedLink::call(const char* method, GVariant* arguments) {
  GError* error = nullptr;
  // NO_AUTO_START here too, so a resolved that has stopped is not started again by a setting call.
  // Any floating `arguments` value is consumed by the call.
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kService, kObject, kManager, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return std::string(method) + " failed: " + takeError(error);
  g_variant_unref(reply);
  return "";
}

std::string ResolvedLink::apply(int ifindex, const PushedDns& pushed) {
  GVariantBuilder domains;
  g_variant_builder_init(&domains, G_VARIANT_TYPE("a(sb)"));
  // Pushed domains search and route; "." routes every other name through the link too.
  for (const std::string& domain : pushed.domains) {
    // FALSE makes the domain serve for search as well as routing. The "." entry below is TRUE, so
    // it routes only.
    g_variant_builder_add(&domains, "(sb)", domain.c_str(), FALSE);
  }
  g_variant_builder_add(&domains, "(sb)", ".", TRUE);
  // Each step runs only if the previous one succeeded. A failure leaves the earlier settings on
  // the link, and revert can undo them.
  std::string failed = call("SetLinkDomains", g_variant_new("(ia(sb))", ifindex, &domains));
  if (failed.empty()) failed = call("SetLinkDefaultRoute", g_variant_new("(ib)", ifindex, TRUE));
  if (failed.empty()) failed = call("SetLinkDNSOverTLS", g_variant_new("(is)", ifindex, "no"));
  if (failed.empty()) {
    GVariantBuilder servers;
    g_variant_builder_init(&servers, G_VARIANT_TYPE("a(iay)"));
    for (const PushedServer& server : pushed.servers) {
      // The byte array is built from the server's 4 or 16 bytes. With no pushed servers, the array
      // is empty.
      g_variant_builder_add(&servers, "(i@ay)", server.family,
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, server.bytes.data(),
                                                      server.bytes.size(), 1));
    }
    failed = call("SetLinkDNS", g_variant_new("(ia(iay))", ifindex, &servers));
  }
  // FlushCaches takes no arguments.
  if (failed.empty()) failed = call("FlushCaches", nullptr);
  return failed;
}

std::string ResolvedLink::revert(int ifindex) {
  return call("RevertLink", g_variant_new("(i)", ifindex));
}

}  // namespace velmora::tunnel
