// Real sudo: the controller runs as the unprivileged user made by scripts/setup-test-user,
// started through runuser, and elevates OpenVPN and kill through "sudo -S" with the real
// sudoers rules.  Needs root (to become that user and to run the sandbox's OpenVPN server).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appcore/platform/async/gio_await.h"
#include "appcore/util/vpn/normalize_ovpn_file.h"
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
    // A folder the test user owns: configuration, credentials and pid file go there.
    struct passwd* pw = getpwnam(kUser);
    ASSERT_EQ(chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    test::SandboxJson server = sandbox_->server(1);
    user_ = server["userName"];
    vpnPassword_ = server["userPassword"];
    auto answer = sandbox_->request("GET", server["vpnConfigUrl"],
                                    {{"Authorization", "Bearer " + sandbox_->login()}});
    test::writeFile(dir_.file("server.ovpn"), answer.body);
    config_ = test::runTask(normalizeOvpnFile2(dir_.file("server.ovpn")));
    chmod(config_.c_str(), 0644);
  }
  void TearDown() override {
    std::string pid = test::readFile(dir_.file("velmora_openvpn.pid"));
    if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
  }

  // A tunnel started by root, as a privileged connect would have left it.
  int startRootTunnel() {
    test::writeFile(dir_.file("root_auth.txt"), user_ + "\n" + vpnPassword_, 0600);
    std::string pidFile = dir_.file("velmora_openvpn.pid");
    std::string auth = dir_.file("root_auth.txt");
    const char* argv[] = {"/usr/sbin/openvpn", "--config",   config_.c_str(),
                          "--auth-user-pass",  auth.c_str(), "--writepid",
                          pidFile.c_str(),     "--daemon",   nullptr};
    // The daemon writes its pid file after its parent has ended.
    test::FileWatch pidFileWatch(pidFile);
    GSubprocess* p = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
    EXPECT_NE(p, nullptr);
    g_subprocess_wait(p, nullptr, nullptr);
    g_object_unref(p);
    pidFileWatch.until([&] { return !test::readFile(pidFile).empty(); });
    return std::stoi(test::readFile(pidFile));
  }

  static test::SandboxFixture* sandbox_;
  test::TempDir dir_;
  std::string password_, user_, vpnPassword_, config_;
};

test::SandboxFixture* SudoTest::sandbox_ = nullptr;

TEST_F(SudoTest, AnEmptyPasswordIsAConnectThatIsNotPermitted) {
  auto run =
      runHelper({"connect", dir_.path(), config_}, "\n" + user_ + "\n" + vpnPassword_ + "\n");
  ASSERT_EQ(run.results.size(), 1u) << run.output;
  EXPECT_EQ(run.results[0].rfind("VpnError(message: sudo: ", 0), 0u) << run.output;
  EXPECT_NE(run.results[0].find("class=VpnConnectNotPermittedException"), std::string::npos)
      << run.output;
}

TEST_F(SudoTest, TheRightPasswordConnectsAndDisconnects) {
  auto run = runHelper({"connect", dir_.path(), config_},
                       password_ + "\n" + user_ + "\n" + vpnPassword_ + "\n");
  EXPECT_EQ(run.results, (std::vector<std::string>{"VpnConnected", "VpnDisconnected"}))
      << run.output;
  EXPECT_EQ(run.output.find(password_), std::string::npos) << "the password is never printed";
}

TEST_F(SudoTest, ARefusedKillIsADisconnectThatIsNotPermitted) {
  int pid = startRootTunnel();
  struct Case {
    const char* scenario;
    std::vector<std::string> env;
    const char* line;  // what the refusal says
  };
  // The Russian case needs a locale this machine may not have built; it is made privately.
  test::TempDir locales;
  bool russian = false;
  {
    std::string cmd = "localedef -i ru_RU -f UTF-8 " + locales.path() + "/ru_RU.UTF-8 2>/dev/null";
    russian = system(cmd.c_str()) == 0 ||
              g_file_test((locales.path() + "/ru_RU.UTF-8").c_str(), G_FILE_TEST_IS_DIR);
    chmod(locales.path().c_str(), 0755);
  }
  std::vector<Case> cases = {
      {"kill-sudo", {}, "no password was provided"},
      {"kill-direct", {"LANG=C"}, "Operation not permitted"},
  };
  if (russian) {
    cases.push_back({"kill-direct",
                     {"LOCPATH=" + locales.path(), "LANG=ru_RU.UTF-8", "LC_ALL=ru_RU.UTF-8"},
                     "Операция не позволена"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.line);
    auto run = runHelper({c.scenario, dir_.path(), config_}, "\n\n\n", c.env);
    ASSERT_EQ(run.results.size(), 2u) << run.output;
    EXPECT_EQ(run.results[0], "VpnConnected") << "the root tunnel is adopted";
    EXPECT_NE(run.results[1].find(c.line), std::string::npos) << run.output;
    EXPECT_NE(run.results[1].find("class=VpnDisconnectNotPermittedException"), std::string::npos)
        << run.output;
    EXPECT_TRUE(g_file_test(("/proc/" + std::to_string(pid)).c_str(), G_FILE_TEST_IS_DIR));
  }
  if (!russian) GTEST_SKIP() << "ru_RU.UTF-8 could not be built; the Russian refusal was not tried";
}

}  // namespace
}  // namespace velmora
