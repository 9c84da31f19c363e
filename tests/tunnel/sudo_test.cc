// Real sudo: the controller runs as the unprivileged user made by scripts/setup-test-user,
// started through runuser, and elevates the tree's tunnel helper through "sudo -S" with the real
// sudoers rules; the stop goes over OpenVPN's management socket and elevates nothing.  Another
// account can neither talk to a tunnel nor stop it.  Needs root (to become that user and to run
// the sandbox's OpenVPN server).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appcore/data/vpn/open_vpn_pid_file.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/util/vpn/normalize_ovpn_file.h"
#include "appcore/util/vpn/tunnel_run_paths.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/support/loop_harness.h"
#include "tests/support/os_waits.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

constexpr const char* kUser = "velmora-sudo-test";
constexpr const char* kPasswordFile = "/etc/velmora-test-user.pw";

std::string whyNot() {
  if (geteuid() != 0) return "real sudo tests need root to act as the test user";
  if (getpwnam(kUser) == nullptr || !g_file_test(kPasswordFile, G_FILE_TEST_EXISTS)) {
    return "scripts/setup-test-user has not been run";
  }
  if (!g_file_test("/dev/net/tun", G_FILE_TEST_EXISTS)) return "no /dev/net/tun on this machine";
  return "";
}

struct HelperRun {
  std::vector<std::string> results;
  std::string output;
};

// Runs the helper as the test user with the secrets on its standard input.
HelperRun runHelper(const std::vector<std::string>& args, const std::string& input,
                    const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{"runuser", "-u", kUser, "--", "env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(VELMORA_SUDO_HELPER);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<const char*> cargv;
  for (auto& a : argv) cargv.push_back(a.c_str());
  cargv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_newv(
      cargv.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_MERGE),
      &error);
  throwIfError(error);
  char* out = nullptr;
  g_subprocess_communicate_utf8(p, input.c_str(), nullptr, &out, nullptr, &error);
  g_object_unref(p);
  throwIfError(error);
  HelperRun run;
  run.output = out ? out : "";
  g_free(out);
  size_t start = 0;
  while (start < run.output.size()) {
    size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(start, end - start);
    if (line.rfind("RESULT ", 0) == 0) run.results.push_back(line.substr(7));
    start = end + 1;
  }
  return run;
}

class SudoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!whyNot().empty()) return;
    sandbox_ = new test::SandboxFixture(test::SandboxOptions{{"--openvpn"}, true});
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override {
    if (std::string why = whyNot(); !why.empty()) GTEST_SKIP() << why;
    password_ = test::readFile(kPasswordFile);
    while (!password_.empty() && password_.back() == '\n') password_.pop_back();
    // A folder the test user owns, with its configuration: the helper runs only a file of the
    // user who asked.
    struct passwd* pw = getpwnam(kUser);
    ASSERT_EQ(chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    test::SandboxJson server = sandbox_->server(1);
    user_ = server["userName"];
    vpnPassword_ = server["userPassword"];
    auto answer = sandbox_->request("GET", server["vpnConfigUrl"],
                                    {{"Authorization", "Bearer " + sandbox_->login()}});
    test::writeFile(dir_.file("server.ovpn"), answer.body);
    config_ = test::runTask(normalizeOvpnFile2(dir_.file("server.ovpn")));
    rootConfig_ = dir_.file("root.ovpn");
    test::writeFile(rootConfig_, test::readFile(config_), 0600);
    ASSERT_EQ(chown(config_.c_str(), pw->pw_uid, pw->pw_gid), 0);
    chmod(config_.c_str(), 0600);
    userRunDir_ = tunnelRunDir(pw->pw_uid);
  }
  void TearDown() override {
    for (const std::string& pidFile : {userRunDir_ + "/openvpn.pid", tunnelPidPath(0)}) {
      std::string pid = test::readFile(pidFile);
      if (!pid.empty() && OpenVpnPidFile::isOpenVpnAlive(std::stoi(pid))) {
        kill(std::stoi(pid), SIGTERM);
      }
    }
    if (rootTunnel_) {
      g_subprocess_wait(rootTunnel_, nullptr, nullptr);
      g_object_unref(rootTunnel_);
    }
  }

  // Root's own tunnel, started through the helper as root's connect would (it waits on hold for
  // its management client); gives OpenVPN's pid.
  int startRootTunnel() {
    const char* argv[] = {VELMORA_TEST_TUNNEL_HELPER, "start", "--config", rootConfig_.c_str(),
                          nullptr};
    rootTunnel_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
    EXPECT_NE(rootTunnel_, nullptr);
    const std::string socket = tunnelManagementSocketPath(0);
    test::waitUntil([&] { return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS); });
    return std::stoi(g_subprocess_get_identifier(rootTunnel_));
  }

  static test::SandboxFixture* sandbox_;
  test::TempDir dir_;
  std::string password_, user_, vpnPassword_, config_, rootConfig_, userRunDir_;
  GSubprocess* rootTunnel_ = nullptr;
};

test::SandboxFixture* SudoTest::sandbox_ = nullptr;

TEST_F(SudoTest, AnEmptyPasswordIsAConnectThatIsNotPermitted) {
  auto run = runHelper({"connect", config_}, "\n" + user_ + "\n" + vpnPassword_ + "\n");
  ASSERT_EQ(run.results.size(), 1u) << run.output;
  EXPECT_EQ(run.results[0].rfind("VpnError(message: sudo: ", 0), 0u) << run.output;
  EXPECT_NE(run.results[0].find("class=VpnConnectNotPermittedException"), std::string::npos)
      << run.output;
}

TEST_F(SudoTest, TheRightPasswordConnectsAndDisconnects) {
  auto run = runHelper({"connect", config_}, password_ + "\n" + user_ + "\n" + vpnPassword_ + "\n");
  EXPECT_EQ(run.results, (std::vector<std::string>{"VpnConnected", "VpnDisconnected"}))
      << run.output;
  EXPECT_NE(run.output.find("STOP STARTS 0"), std::string::npos)
      << "the stop elevates nothing: " << run.output;
  EXPECT_EQ(run.output.find(password_), std::string::npos) << "the password is never printed";
  EXPECT_EQ(run.output.find(vpnPassword_), std::string::npos) << "nor the server's";
  EXPECT_FALSE(g_file_test((userRunDir_ + "/openvpn.pid").c_str(), G_FILE_TEST_EXISTS));
}

// Root's tunnel, seen from the test user's controller pointed at root's socket and pid file:
// OpenVPN does not answer another account, and the helper's stop, run through sudo, stops
// only the tunnel of the account that asked.  Root's OpenVPN lives on.
TEST_F(SudoTest, AnotherAccountCanNeitherTalkToNorStopATunnel) {
  int pid = startRootTunnel();
  ASSERT_TRUE(OpenVpnPidFile::isOpenVpnAlive(pid));
  auto run =
      runHelper({"foreign", tunnelManagementSocketPath(0), tunnelPidPath(0)}, password_ + "\n\n\n");
  EXPECT_NE(run.output.find("ATTACHED 0"), std::string::npos) << run.output;
  ASSERT_EQ(run.results.size(), 2u) << run.output;
  EXPECT_NE(run.results[1].find("still runs"), std::string::npos) << run.output;
  EXPECT_TRUE(OpenVpnPidFile::isOpenVpnAlive(pid)) << "root's tunnel was not stopped";
  kill(pid, SIGTERM);
}

}  // namespace
}  // namespace velmora
