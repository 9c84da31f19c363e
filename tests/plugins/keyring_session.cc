// Private bus and keyring daemons, stopped by their pids when the objects go.
#include "tests/plugins/keyring_session.h"

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Session bus configuration written to bus.conf. @ADDRESS@ becomes the socket address, and no
// service directories are listed. The default policy lets any connection own any name and send
// anywhere.
const char kBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>@ADDRESS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Whether name has an owner on the bus at address (false while the bus is not up).
bool nameHasOwner(const std::string& address, const char* name) {
  GError* error = nullptr;
  // This authenticates and sends Hello as a bus client. While the socket does not exist yet it
  // fails, and the poll just sees false.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_error_free(error);
    return false;
  }
  bool owned = false;
  // Errors, including the 2000 ms timeout, are not reported: a missing reply leaves owned false,
  // so the caller simply polls again.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, nullptr);
  if (reply != nullptr) {
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    owned = has;
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return owned;
}

}  // namespace

PrivateBus::PrivateBus() {
  // g_mkdtemp fills in the XXXXXX in place, so tmpl ends up naming the new folder.
  char tmpl[] = "/tmp/velmora-bus.XXXXXX";
  if (g_mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  address_ = "unix:path=" + dir_ + "/bus";
  std::string config = kBusConfig;
  // 9 is the length of "@ADDRESS@". For example, dir /tmp/velmora-bus.ab12Cd yields
  // <listen>unix:path=/tmp/velmora-bus.ab12Cd/bus</listen>.
  config.replace(config.find("@ADDRESS@"), 9, address_);
  std::ofstream(dir_ + "/bus.conf") << config;
  // --nofork keeps the bus daemon itself as the child, so the pid ChildProcess holds is the bus's
  // own.
  daemon_ = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--nofork", "--nosyslog", "--config-file=" + dir_ + "/bus.conf"});
  // The daemon owns org.freedesktop.DBus once it answers clients, so owning it means the bus is
  // ready; on timeout the daemon's stderr goes into the exception.
  if (!waitUntil([&] { return nameHasOwner(address_, "org.freedesktop.DBus"); }, 10s)) {
    throw std::runtime_error("the private bus did not come up: " + daemon_->stderrText());
  }
}

PrivateBus::~PrivateBus() {
  // The daemon is stopped before its folder, which holds its socket and config, is removed.
  // Removal errors go into ec so the destructor does not throw.
  daemon_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

PrivateKeyring::PrivateKeyring(const PrivateBus& bus, const std::string& home) {
  std::string runtime = bus.dir() + "/runtime";
  // The runtime folder sits inside the bus's folder, so it disappears when the bus is destroyed;
  // its mode is 0700, as XDG_RUNTIME_DIR requires.
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  EnvChanges env = sessionEnvFor(bus.address());
  env["HOME"] = home;
  env["XDG_DATA_HOME"] = home + "/.local/share";
  env["XDG_CONFIG_HOME"] = home + "/.config";
  env["XDG_CACHE_HOME"] = home + "/.cache";
  env["XDG_RUNTIME_DIR"] = runtime;
  // The password on standard input creates (or unlocks) the login keyring.
  daemon_ = std::make_unique<ChildProcess>(
      "/usr/bin/gnome-keyring-daemon",
      std::vector<std::string>{"--foreground", "--unlock", "--components=secrets"}, env,
      std::string("velmora-test-password"));
  // Ready once the daemon has claimed the Secret Service name on this private bus.
  if (!waitUntil([&] { return nameHasOwner(bus.address(), "org.freedesktop.secrets"); }, 15s)) {
    throw std::runtime_error("gnome-keyring did not come up: " + daemon_->stderrText());
  }
}

PrivateKeyring::~PrivateKeyring() {
  daemon_.reset();
}

EnvChanges sessionEnvFor(const std::string& busAddress) {
  return {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
          {"GNOME_KEYRING_CONTROL", std::nullopt},
          {"SSH_AUTH_SOCK", std::nullopt}};
}

}  // namespace velmora::test
