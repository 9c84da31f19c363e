// A private D-Bus session bus for the keyring tests, started and stopped by the test itself:
// with no secret service at all, with its own unlocked gnome-keyring, or with that keyring's
// default collection locked.  Its keyring files live in a folder of its own, so parallel test
// programs on the shared session never see each other's keys.
#pragma once

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::test {

// Owns a temporary folder, a dbus-daemon child and, for kUnlocked and kLocked, a
// gnome-keyring-daemon child. The constructor starts these in order: bus, then keyring, then the
// lock. The destructor stops the keyring, then the bus, and then deletes the folder. It cannot be
// copied, because each copy would stop the same processes.
class PrivateSecretSession {
 public:
  enum class Keyring { kNone, kUnlocked, kLocked };

  explicit PrivateSecretSession(Keyring keyring) {
    // g_mkdtemp fills in the XXXXXX in place, so tmpl then holds the path of the folder it
    // created.
    char tmpl[] = "/tmp/velmora-secrets.XXXXXX";
    if (g_mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot make a session folder");
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/data");
    std::filesystem::create_directories(dir_ + "/runtime");
    // The runtime folder is restricted to owner-only access before the keyring is given it as
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(dir_ + "/runtime", std::filesystem::perms::owner_all);
    // The order matters. The keyring is told the bus address, so the bus must start first, and
    // locking goes through the running keyring.
    try {
      startBus();
      if (keyring != Keyring::kNone) startKeyring();
      if (keyring == Keyring::kLocked) lockDefaultCollection();
    } catch (...) {
      cleanUp();
      throw;
    }
  }

  ~PrivateSecretSession() { cleanUp(); }

  PrivateSecretSession(const PrivateSecretSession&) = delete;
  PrivateSecretSession& operator=(const PrivateSecretSession&) = delete;

  const std::string& address() const { return address_; }

 private:
  // A session bus that activates nothing: the secret service exists only if we start it.
  void startBus() {
    std::string config = dir_ + "/bus.conf";
    // The config makes the bus listen on a socket inside the session folder and allows every send
    // and every name. It names no service folders, so the bus can start no service on its own.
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
    // With --print-address=1 the daemon writes its address to stdout. That address is the first
    // line read below.
    bus_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                          G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                            &error, "dbus-daemon", "--nofork", configArg.c_str(),
                            "--print-address=1", nullptr);
    check(error, "dbus-daemon");
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
    // The read blocks until the daemon prints its address. End of output with no error gives a
    // null line, which is turned into an exception.
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    g_object_unref(out);
    check(error, "reading the bus address");
    if (line == nullptr) throw std::runtime_error("dbus-daemon printed no address");
    address_ = line;
    g_free(line);
  }

  void startKeyring() {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
        G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // The keyring gets the private bus and HOME and XDG folders inside the session folder, so its
    // key files stay out of the user's real keyring.
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "HOME", dir_.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir_ + "/data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", (dir_ + "/runtime").c_str(), TRUE);
    GError* error = nullptr;
    // With --unlock the daemon reads the login keyring's password from stdin, which is why stdin
    // is a pipe.
    keyring_ = g_subprocess_launcher_spawn(launcher, &error, "gnome-keyring-daemon", "--foreground",
                                           "--unlock", "--components=secrets", nullptr);
    g_object_unref(launcher);
    check(error, "gnome-keyring-daemon");
    // The login keyring's password, then end of input.
    GOutputStream* in = g_subprocess_get_stdin_pipe(keyring_);
    // 12 is the byte length of "velmora-test". Closing the stream afterwards ends the input.
    g_output_stream_write_all(in, "velmora-test", 12, nullptr, nullptr, &error);
    check(error, "unlocking the keyring");
    g_output_stream_close(in, nullptr, nullptr);

    GDBusConnection* bus = connect();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool owned = false;
    // The loop asks the bus every 10 ms, for up to 10 s, whether org.freedesktop.secrets has an
    // owner. A failed call gives a null reply and is simply tried again.
    while (!owned && std::chrono::steady_clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_object_unref(bus);
    if (!owned) throw std::runtime_error("gnome-keyring-daemon did not come up");
  }

  void lockDefaultCollection() {
    GDBusConnection* bus = connect();
    GError* error = nullptr;
    const char* collections[] = {"/org/freedesktop/secrets/aliases/default", nullptr};
    // Lock is called on the default alias. No reply type is given, so the reply is not checked. It
    // is only freed after the error check.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", collections), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    check(error, "locking the keyring");
    g_variant_unref(reply);
  }

  GDBusConnection* connect() {
    GError* error = nullptr;
    // The message-bus flag makes GLib register the connection with the bus, so bus methods such as
    // NameHasOwner can be called on it. The caller unrefs the connection.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    check(error, "connecting to the private bus");
    return bus;
  }

  // The keyring is stopped before the bus it is connected to. remove_all uses the error_code form,
  // so a failed removal does not throw from the destructor.
  void cleanUp() {
    stop(keyring_);
    stop(bus_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A process that never started is null and is skipped. Otherwise the process gets SIGTERM and is
  // waited for, and the pointer is then set to null, so a repeated call does nothing.
  static void stop(GSubprocess*& process) {
    if (process == nullptr) return;
    g_subprocess_send_signal(process, SIGTERM);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
    process = nullptr;
  }

  // Frees the GError and throws a runtime_error that puts the step name in front of the error
  // message, for example "dbus-daemon: <message>".
  static void check(GError* error, const char* what) {
    if (error == nullptr) return;
    std::string text = std::string(what) + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(text);
  }

  std::string dir_;
  std::string address_;
  GSubprocess* bus_ = nullptr;
  GSubprocess* keyring_ = nullptr;
};

}  // namespace velmora::test
