// The private bus and keyring daemons; readiness is awaited as bus events with a deadline.
#include "tests/support/private_secret_session.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmora::test {

namespace {

// A null error means success; otherwise the message is kept, prefixed with `what`, the GError is
// freed and a runtime_error carries the text.
void check(GError* error, const char* what) {
  if (error == nullptr) return;
  std::string text = std::string(what) + ": " + error->message;
  g_error_free(error);
  throw std::runtime_error(text);
}

// A connection of its own to the given address, not GIO's shared one: it authenticates as a client
// and registers on the bus, and throws on failure.
GDBusConnection* connectTo(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  check(error, "connecting to the private bus");
  return bus;
}

// Waits, on a main context of its own, until name has an owner on the bus or the deadline
// passes.
bool waitForName(const std::string& address, const char* name, guint deadlineMs) {
  // A new context, pushed as the thread default, takes the name watch and the timer, so their
  // callbacks run only in the loop below and never in the test's default loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = connectTo(address);
  bool owned = false;
  bool expired = false;
  // Only the name-appeared callback is given: it sets owned, which ends the loop as soon as
  // anything owns the name.
  guint watch = g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      },
      nullptr, &owned, nullptr);
  GSource* timer = g_timeout_source_new(deadlineMs);
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!owned && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_bus_unwatch_name(watch);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  // Dispatches whatever closing and unwatching queued on this context before it is popped and
  // freed.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return owned;
}

// SIGTERM, then a wait that reaps the process; the pointer is nulled, so a second call, as from a
// later cleanUp, does nothing.
void stop(GSubprocess*& process) {
  if (process == nullptr) return;
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  process = nullptr;
}

}  // namespace

// A nullopt value means unset: clients get the private bus and lose the keyring control and SSH
// agent sockets inherited from the desktop session.
SessionEnv sessionEnvFor(const std::string& address) {
  return {{"DBUS_SESSION_BUS_ADDRESS", address},
          {"GNOME_KEYRING_CONTROL", std::nullopt},
          {"SSH_AUTH_SOCK", std::nullopt}};
}

// The bus comes first because the keyring is started with its address, and locking needs the
// running keyring; with an empty home the keyring's home is a folder inside dir_. A throwing
// constructor runs no destructor, so cleanUp is called here to stop whatever started and remove
// dir_.
PrivateSecretSession::PrivateSecretSession(Keyring keyring, std::string home) {
  char tmpl[] = "/tmp/velmora-secrets.XXXXXX";
  if (g_mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot make a session folder");
  dir_ = tmpl;
  try {
    startBus();
    if (keyring != Keyring::kNone) startKeyring(home.empty() ? dir_ + "/home" : home);
    if (keyring == Keyring::kLocked) lockDefaultCollection();
  } catch (...) {
    cleanUp();
    throw;
  }
}

PrivateSecretSession::~PrivateSecretSession() {
  cleanUp();
}

void PrivateSecretSession::becomeSessionBus() const {
  for (const auto& [name, value] : sessionEnvFor(address_)) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // GIO's shared session connection ends the process when its bus goes away, and the bus goes
  // away with this object while the test program runs on.  Made here and held for the life of
  // the process, it is the one every later user of the session bus shares, whichever thread
  // asks first (the secret store asks from a thread of its own).
  static GDBusConnection* held = nullptr;
  // Made once per process; if g_bus_get_sync fails, held stays null and the next call tries again.
  if (held == nullptr) held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (held != nullptr) g_dbus_connection_set_exit_on_close(held, FALSE);
}

// A session bus that activates nothing: the secret service exists only if we start it.
void PrivateSecretSession::startBus() {
  // The bus listens on a socket in dir_ and its policy lets any client own any name and send
  // anywhere; the config names no service folders.
  std::string config = dir_ + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir_
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  GError* error = nullptr;
  std::string configArg = "--config-file=" + config;
  // --nofork keeps dbus-daemon a child, so stop can signal and reap it; --print-address=1 writes
  // the address to the stdout pipe.
  bus_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                          &error, "dbus-daemon", "--nofork", "--nosyslog", configArg.c_str(),
                          "--print-address=1", nullptr);
  check(error, "dbus-daemon");
  // The address line is printed once the bus listens.
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
  // Blocks until the first line comes; a null line with no error means stdout closed without an
  // address.
  char* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
  g_object_unref(out);
  check(error, "reading the bus address");
  if (line == nullptr) throw std::runtime_error("dbus-daemon printed no address");
  address_ = line;
  g_free(line);
}

void PrivateSecretSession::startKeyring(const std::string& home) {
  std::string runtime = dir_ + "/runtime";
  std::filesystem::create_directories(runtime);
  // Replaces the mode with owner read, write and execute only (0700), the mode XDG_RUNTIME_DIR
  // asks for.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
      G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  for (const auto& [name, value] : sessionEnvFor(address_)) {
    if (value) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
    } else {
      g_subprocess_launcher_unsetenv(launcher, name.c_str());
    }
  }
  // HOME and the XDG folders point at `home`, so the keyring's files are written there and not
  // into the test program's own HOME.
  g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home + "/.local/share").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home + "/.config").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home + "/.cache").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  GError* error = nullptr;
  // --unlock makes the daemon read the login password from stdin; --foreground keeps it a child
  // that stop can end.
  keyring_ = g_subprocess_launcher_spawn(launcher, &error, "gnome-keyring-daemon", "--foreground",
                                         "--unlock", "--components=secrets", nullptr);
  g_object_unref(launcher);
  check(error, "gnome-keyring-daemon");
  // The login keyring's password (which creates or unlocks it), then end of input.
  GOutputStream* in = g_subprocess_get_stdin_pipe(keyring_);
  // 12 is the length of "velmora-test"; closing the pipe after it ends the input.
  g_output_stream_write_all(in, "velmora-test", 12, nullptr, nullptr, &error);
  check(error, "unlocking the keyring");
  g_output_stream_close(in, nullptr, nullptr);
  // The daemon counts as up only once it owns the Secret Service name on the private bus, within
  // 15 s.
  if (!waitForName(address_, "org.freedesktop.secrets", 15000)) {
    throw std::runtime_error("gnome-keyring-daemon did not come up");
  }
}

// Calls the Secret Service Lock method on the default collection alias, over a connection of its
// own.
void PrivateSecretSession::lockDefaultCollection() {
  GDBusConnection* bus = connectTo(address_);
  GError* error = nullptr;
  const char* collections[] = {"/org/freedesktop/secrets/aliases/default", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(^ao)", collections), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  // The connection is closed before check so it is released on the error path too.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  check(error, "locking the keyring");
  g_variant_unref(reply);
}

// The keyring, a client of the bus, is stopped while its bus still runs; errors removing dir_ go
// to ec, so the destructor never throws.
void PrivateSecretSession::cleanUp() {
  stop(keyring_);
  stop(bus_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace velmora::test
