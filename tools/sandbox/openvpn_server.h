// A real OpenVPN 2.6 server on 127.0.0.1 behind the sandbox's configurations.  Its tun
// device is created but never addressed or routed (ifconfig-noexec, route-noexec), so the
// host's networking stays as it is.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace velmora::sandbox {

struct OpenVpnError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OpenVpnSettings {
  std::string binary;           // the openvpn executable
  std::string stateDir;         // config and tmp-dir go here
  std::string ca, cert, key;    // the sandbox's TLS files
  std::string verifyProgram;    // this program, run in its verify mode
  std::string credentialsFile;  // what the verify mode checks against
  int port = 0;
};

class OpenVpnServer {
 public:
  explicit OpenVpnServer(OpenVpnSettings settings);
  ~OpenVpnServer();
  OpenVpnServer(const OpenVpnServer&) = delete;
  OpenVpnServer& operator=(const OpenVpnServer&) = delete;

  // Starts the server and turns the default main context until it reports
  // "Initialization Sequence Completed"; throws when it exits or times out first.
  void start(int timeoutMs);
  // SIGTERM, then SIGKILL after a grace period; returns once the process is gone.
  void stop();

  nlohmann::ordered_json info() const;
  // A free UDP port on 127.0.0.1 (bound and released).
  static int freeUdpPort();

 private:
  static void onLine(GObject* source, GAsyncResult* result, gpointer self);
  static void onExit(GObject* source, GAsyncResult* result, gpointer self);
  void readNextLine();
  // Turns the default main context until `done` holds or the time is up.
  static bool turnUntil(const std::function<bool()>& done, int timeoutMs);

  OpenVpnSettings settings_;
  std::string device_;
  std::string subnet_;
  GSubprocess* process_ = nullptr;
  GDataInputStream* output_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string pid_;
  bool ready_ = false;
  bool exited_ = false;
  bool eof_ = false;
  int exitStatus_ = -1;
};

}  // namespace velmora::sandbox
