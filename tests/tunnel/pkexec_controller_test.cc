// The controller through pkexec, with a stand-in pkexec on PATH: a real pkexec needs the
// system bus, polkitd and an authentication agent, none of which a test session has.  The
// stand-in prints the command line it was given, then ends the way pkexec does (0, 126 for a
// dismissed prompt, 127 without authority).
// Starting and stopping the real OpenVPN is start_stop_test.cc's part.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appcore/data/command/pkexec_executor.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/domain/exception/vpn/pkexec_unavailable_exception.h"
#include "appcore/domain/exception/vpn/vpn_operation_not_permitted_exception.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using test::runTask;
using Kind = VpnState::Kind;

class PkexecControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    OpenVpnPaths paths;
    paths.pidFile = dir_.file("pid");
    paths.managementSocket = dir_.file("management.sock");
    paths.helper = dir_.file("velmora-tunnel");
    paths.exportedExecutable = dir_.file("exported");
    paths.programDir = dir_.file("nowhere");
    controller_ = LinuxOpenVpnController::create(std::make_shared<PkexecExecutor>(), paths);
    sub_ = controller_->statusStream().listen([this](const VpnStatePtr& s) { seen_.push_back(s); });
  }
  // The stand-in: prints its arguments, then runs `tail`.
  void pkexecDoes(const std::string& tail) {
    test::writeScript(bin_.file("pkexec"), "for a; do printf 'arg %s\\n' \"$a\"; done\n" + tail);
  }
  std::vector<std::string> argsSeen() const {
    std::vector<std::string> args;
    for (const auto& l : log_.lines()) {
      if (l.rfind("VPN: arg ", 0) == 0) args.push_back(l.substr(9));
    }
    return args;
  }
  VpnStatePtr settle() {
    test::runLoopUntil([&] { return !controller_->state()->is(Kind::kConnecting); });
    test::runLoopUntil([&] { return log_.hasPrefix("VPN exited: "); });
    return controller_->state();
  }
  std::shared_ptr<VpnServer> server(std::string user, std::string password) {
    auto s = std::make_shared<VpnServer>();
    s->userName = std::move(user);
    s->userPassword = std::move(password);
    return s;
  }

  test::TempDir dir_;
  test::TempDir bin_;
  test::ScopedPath path_{bin_.path() + ":/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin"};
  test::LogRecorder log_;
  std::shared_ptr<LinuxOpenVpnController> controller_;
  std::vector<VpnStatePtr> seen_;
  Subscription sub_;
};

// The helper is the only program run elevated; the server's credentials are asked for over
// OpenVPN's management socket later, so they are in no file and on no command line.
TEST_F(PkexecControllerTest, TheHelperGetsTheConfigurationAndNoSecret) {
  struct Case {
    std::string user, password;
    bool asksForCredentials;
  };
  for (const Case& c : {Case{"vpn7", "s3cret-Pw!", true}, Case{"", "", false}}) {
    SCOPED_TRACE(c.user);
    pkexecDoes("exit 0");
    log_.clear();
    std::string config = dir_.file("c.ovpn");
    runTask(controller_->connect(server(c.user, c.password), config));
    EXPECT_TRUE(settle()->is(Kind::kDisconnected)) << "exit 0 while connecting";
    std::vector<std::string> expected{dir_.file("velmora-tunnel"), "start", "--config", config};
    if (c.asksForCredentials) expected.push_back("--auth-user-pass");
    EXPECT_EQ(argsSeen(), expected);
    EXPECT_TRUE(log_.has("VPN exited: 0"));
    // Nothing was written beside the configuration.
    EXPECT_FALSE(g_file_test((config + "_auth.txt").c_str(), G_FILE_TEST_EXISTS));
    for (const auto& line : log_.lines()) {
      if (!c.password.empty()) {
        EXPECT_EQ(line.find(c.password), std::string::npos) << line;
      }
    }
  }
}

TEST_F(PkexecControllerTest, ExitCodesOfPkexecWhileConnecting) {
  struct Case {
    std::string tail;
    Kind kind;
    std::optional<std::string> message;
    bool unavailable;
  };
  std::vector<Case> cases = {
      {"exit 126", Kind::kDisconnected, std::nullopt, false},
      // No system bus or polkitd, or no authentication agent: asking again cannot help.
      {"echo 'Error getting authority: no bus' >&2; exit 127", Kind::kError, std::nullopt, true},
      {"exit 3", Kind::kError, "OpenVPN exited with code 3: arg " + dir_.file("c.ovpn"), false},
      // The helper's refusal is the reason, whatever else came on the other stream (the two
      // pipes are read as they come, so no order between them is kept).
      {"echo 'velmora-tunnel: the configuration is not one the app prepared' >&2; "
       "echo 'more output'; exit 68",
       Kind::kError,
       "OpenVPN exited with code 68: velmora-tunnel: the configuration is not one the app "
       "prepared",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    pkexecDoes(c.tail);
    log_.clear();
    runTask(controller_->connect(nullptr, dir_.file("c.ovpn")));
    VpnStatePtr state = settle();
    EXPECT_EQ(state->kind(), c.kind);
    if (const VpnError* e = asVpnError(state)) {
      EXPECT_EQ(e->message(), c.message);
      EXPECT_EQ(e->errorIs<PkexecUnavailableException>(), c.unavailable);
      EXPECT_FALSE(e->errorIs<VpnOperationNotPermittedException>())
          << "a password dialog would not help";
    }
  }
}

// Without pkexec on PATH the connect fails at once with the same explanation, which names the
// way out.
TEST_F(PkexecControllerTest, NoPkexecOnPathNamesTheSudoMethod) {
  test::TempDir bare;
  ASSERT_EQ(symlink("/usr/bin/which", bare.file("which").c_str()), 0);
  ASSERT_EQ(symlink("/usr/sbin/openvpn", bare.file("openvpn").c_str()), 0);
  test::ScopedPath path(bare.path());
  runTask(controller_->connect(nullptr, dir_.file("c.ovpn")));
  const VpnError* e = asVpnError(controller_->state());
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->errorIs<PkexecUnavailableException>()) << describeError(e->error());
  try {
    std::rethrow_exception(e->error());
  } catch (const PkexecUnavailableException& x) {
    EXPECT_NE(x.message().find("pkexec is unavailable"), std::string::npos) << x.message();
    EXPECT_NE(x.message().find("\"sudo (terminal)\" under Settings > System > Privilege Method"),
              std::string::npos)
        << x.message();
  }
}

TEST_F(PkexecControllerTest, RecognisedLinesOnEitherStream) {
  struct Case {
    std::string tail;
    std::optional<std::string> message;
    bool notPermitted;
  };
  std::vector<Case> cases = {
      // OpenVPN 2.6 prints the refused login on standard output.
      {"echo 'AUTH: Received control message: AUTH_FAILED'", "AUTH_FAILED", false},
      {"echo 'AUTH_FAILED' >&2", "AUTH_FAILED", false},
      {"echo 'ERROR: Cannot ioctl TUNSETIFF tun: Operation not permitted (errno=1)'; exit 1",
       "ERROR: Cannot ioctl TUNSETIFF tun: Operation not permitted (errno=1)", true},
      {"echo 'sudo: No Password Was Provided' >&2; exit 1", "sudo: No Password Was Provided", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    pkexecDoes(c.tail);
    runTask(controller_->connect(nullptr, dir_.file("c.ovpn")));
    const VpnError* e = asVpnError(settle());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message(), c.message);
    EXPECT_EQ(e->errorIs<VpnConnectNotPermittedException>(), c.notPermitted);
  }
}

TEST_F(PkexecControllerTest, ASecondConnectWhileConnectingDoesNothing) {
  // The stand-in runs until the test lets it end: it blocks reading a pipe the test writes.
  ASSERT_EQ(mkfifo(dir_.file("go").c_str(), 0600), 0);
  pkexecDoes("read -r _ < '" + dir_.file("go") + "'");
  runTask(controller_->connect(nullptr, dir_.file("c.ovpn")));
  ASSERT_TRUE(controller_->state()->is(Kind::kConnecting));
  runTask(controller_->connect(nullptr, dir_.file("c.ovpn")));
  test::writeFile(dir_.file("go"), "\n");
  settle();
  int starts = 0;
  for (const auto& l : log_.lines()) starts += l == "VPN: arg " + dir_.file("velmora-tunnel");
  EXPECT_EQ(starts, 1);
}

// With no start under way and no pid file, a stop starts no command.
TEST_F(PkexecControllerTest, DisconnectWithNothingRunningStartsNothing) {
  pkexecDoes("exit 3");
  runTask(controller_->connect(nullptr, dir_.file("c.ovpn")));
  ASSERT_TRUE(settle()->is(Kind::kError));
  test::runLoopUntil([&] { return seen_.size() == 2; });  // VpnConnecting, VpnError
  runTask(controller_->disconnect());
  test::runLoopUntil([&] { return seen_.size() == 4; });
  EXPECT_TRUE(seen_[2]->is(Kind::kDisconnecting));
  EXPECT_TRUE(seen_[3]->is(Kind::kDisconnected));
  EXPECT_FALSE(log_.hasPrefix("VPN stopped with code"));
}

}  // namespace
}  // namespace velmora
