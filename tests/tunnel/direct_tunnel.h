// A real OpenVPN 2.6 client started by the test itself, as root, with its management
// interface on a socket of the test's: what a tunnel left by an earlier run of the app looks
// like to the controller.  Ended by its pid when the object goes.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "appcore/data/vpn/open_vpn_pid_file.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/openvpn_sandbox_suite.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora::test {

class DirectTunnel {
 public:
  // `config` is the configuration text; the credentials go to a 0600 file of the folder.
  DirectTunnel(const TempDir& dir, const std::string& config, const std::string& user,
               const std::string& password)
      : socket_(dir.file("management.sock")), pidFile_(dir.file("openvpn.pid")) {
    writeFile(dir.file("direct.ovpn"), config, 0600);
    writeFile(dir.file("direct_auth.txt"), user + "\n" + password, 0600);
    std::vector<std::string> args{"/usr/sbin/openvpn",
                                  "--config",
                                  dir.file("direct.ovpn"),
                                  "--auth-user-pass",
                                  dir.file("direct_auth.txt"),
                                  "--management",
                                  socket_,
                                  "unix",
                                  "--writepid",
                                  pidFile_};
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    EXPECT_NE(process_, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    if (process_) pid_ = std::stoi(g_subprocess_get_identifier(process_));
    waitUntil([&] { return g_file_test(socket_.c_str(), G_FILE_TEST_EXISTS) || !alive(); });
  }
  ~DirectTunnel() {
    if (!process_) return;
    if (alive()) g_subprocess_send_signal(process_, SIGKILL);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  DirectTunnel(const DirectTunnel&) = delete;
  DirectTunnel& operator=(const DirectTunnel&) = delete;

  int pid() const { return pid_; }
  bool alive() const {
    return process_ && g_subprocess_get_identifier(process_) != nullptr &&
           OpenVpnPidFile::isRunning(pid_);
  }
  void signal(int sig) { g_subprocess_send_signal(process_, sig); }
  const std::string& socket() const { return socket_; }
  const std::string& pidFile() const { return pidFile_; }

 private:
  std::string socket_;
  std::string pidFile_;
  GSubprocess* process_ = nullptr;
  int pid_ = 0;
};

}  // namespace velmora::test
