// A test suite sharing one sandbox with its real OpenVPN server between its tests, as root; each
// test is skipped, saying why, where that server cannot run.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/sandbox/sandbox_fixture.h"

namespace velmora::test {

class OpenVpnSandboxSuite : public ::testing::Test {
 public:
  static const char* cannotRunTunnelHere() { return cannotRunTunnel(); }

 protected:
  static const char* cannotRunTunnel() {
    if (geteuid() != 0) return "the sandbox's OpenVPN server needs root for its tun device";
    if (!g_file_test("/dev/net/tun", G_FILE_TEST_EXISTS)) return "no /dev/net/tun on this machine";
    return nullptr;
  }
  static void SetUpTestSuite() {
    if (cannotRunTunnel()) return;
    sandbox_ = new SandboxFixture(SandboxOptions{{"--openvpn"}, true});
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override {
    if (const char* why = cannotRunTunnel()) GTEST_SKIP() << why;
    ASSERT_TRUE(sandbox_->openVpnEnabled());
    sandbox_->reset();
  }

  static inline SandboxFixture* sandbox_ = nullptr;
};

}  // namespace velmora::test
