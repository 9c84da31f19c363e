// velmora-tunnel, the program the app runs as root: what it refuses (and that a refusal starts
// and touches nothing), the real OpenVPN it hands over to for root and for another account as
// sudo passes it, the management socket that only the invoking account may talk to, and
// stopping: only the user's own tunnel, never a process a pid file merely names.
//
// OpenVPN holds (--management-hold) until a management client releases it, so no VPN server
// is needed: the configuration names a closed loopback port and is never used to connect.
// Needs root; as another user every test is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/tunnel_run_paths.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/support/file_text.h"
#include "tests/tunnel_helper/process_kit.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::Account;

const std::string kHelper = VELMORA_TUNNEL_HELPER;
constexpr const char* kTestUser = "velmora-sudo-test";
const std::vector<std::string> kPath = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

// Takes `env` by value, so the caller's vector is left as it was, and appends `more` after it; the
// order counts wherever a whole environment is compared entry by entry, as with OpenVPN's environ
// below.
std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// The variables sudo sets for the account it runs a command for.
std::vector<std::string> sudoEnvFor(const Account& a) {
  // Builds the environment sudo would give a start by account `a`, on top of kPath; the helper
  // takes the tunnel's owner from these variables, and `stop` with the same environment selects
  // that account's tunnel.
  return with(kPath, {"SUDO_UID=" + std::to_string(a.uid), "SUDO_GID=" + std::to_string(a.gid),
                      "SUDO_USER=" + a.name, "SUDO_COMMAND=" + kHelper + " start"});
}

// Used to count the lines of the helper's output, since every refusal must be exactly one line.
std::vector<std::string> linesOf(const std::string& text) {
  return splitOn(text, '\n');
}

// Uses lstat, so a symbolic link counts as existing even when its target does not, and a FIFO or
// socket is found without being opened.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The unlink comes first so that a link left at `path` is removed rather than written through, and
// the new file gets the owner and mode asked for. An ASSERT here returns only from this function,
// so callers check HasFatalFailure afterwards.
void writeOwnedFile(const std::string& path, const std::string& text, uid_t uid, gid_t gid,
                    mode_t mode = 0644) {
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class TunnelHelperTest : public testing::Test {
 protected:
  // Runs once for the whole suite. As a user other than root it leaves dir_ and config_ null, and
  // SetUp then skips every test before config_ is looked at. As root it makes a temporary folder,
  // has openssl make a self-signed EC certificate valid for two days, and embeds it as the
  // configuration's <ca>.
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    char tmpl[] = "/tmp/velmora-tunnel-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Kept on the heap behind static pointers; TearDownTestSuite frees both and resets them to
    // null.
    dir_ = new std::string(tmpl);
    // Other accounts read their own configurations here.
    chmod(dir_->c_str(), 0755);
    const std::string key = *dir_ + "/ca.key";
    const std::string ca = *dir_ + "/ca.pem";
    // openssl's own output goes to openssl.txt and is shown only if it fails.
    const auto made =
        test::runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", ca,
                          "-days", "2", "-subj", "/CN=velmora-tunnel-test"},
                         test::SpawnOptions(kPath), *dir_ + "/openssl.txt");
    ASSERT_EQ(made.code, 0) << made.output;
    // A closed port: the tunnel never gets past the hold anyway.
    const std::string raw =
        "client\ndev null\nifconfig-noexec\nroute-noexec\nproto udp4\n"
        "remote 127.0.0.1 9\nnobind\nverb 3\n<ca>\n" +
        test::readFile(ca) + "</ca>\n";
    // The configuration is stored already normalised, and the next line checks that normalising it
    // again changes nothing, so the helper must accept it as it is. The row "not yet normalised"
    // relies on normalising having added a "data-ciphers " line.
    config_ = new std::string(normalizeOvpnText(raw).text);
    ASSERT_EQ(normalizeOvpnText(*config_).text, *config_);
  }
  static void TearDownTestSuite() {
    // remove_all also clears whatever the tests left in the folder: the FIFO, the private folder,
    // links and output files.
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
    delete config_;
    dir_ = config_ = nullptr;
  }

  // Runs before each test. user_ stays empty when the test account does not exist, while "nobody"
  // is dereferenced without a check. stopTunnels then clears any tunnel a failed earlier run left
  // behind.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the helper runs as root only; this run is not root's";
    ASSERT_NE(config_, nullptr);
    root_ = Account{0, 0, "root"};
    nobody_ = *test::accountNamed("nobody");
    user_ = test::accountNamed(kTestUser);
    // Nothing of an earlier run stays in the way.
    stopTunnels();
  }

  // started_ holds only children not yet reaped through reap(). Each one still running gets
  // SIGTERM and up to 20 seconds to end, then SIGKILL; reapChild runs in every case so that no
  // zombie stays behind.
  void TearDown() override {
    // Every process this test started, by its pid: a tunnel gets SIGTERM first.
    for (pid_t pid : started_) {
      if (test::stillRuns(pid)) {
        kill(pid, SIGTERM);
        if (!test::endsWithin(pid, 20s)) kill(pid, SIGKILL);
      }
      test::reapChild(pid);
    }
    started_.clear();
    if (geteuid() == 0) stopTunnels();
  }

  // `stop` with only PATH carries no invoker variables, so it stops root's tunnel; the test
  // account's tunnel is stopped only if that account exists.
  void stopTunnels() {
    stop(kPath);
    if (user_) stop(sudoEnvFor(*user_));
  }

  test::RunResult stop(const std::vector<std::string>& env) {
    return helper({"stop"}, test::SpawnOptions(env));
  }

  // Runs the helper to completion. Its output lands in helper.txt, which each call overwrites, and
  // is returned in the RunResult.
  test::RunResult helper(const std::vector<std::string>& args, test::SpawnOptions options) {
    std::vector<std::string> argv{kHelper};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProcess(argv, options, *dir_ + "/helper.txt");
  }

  // Spawns the helper without waiting for it. The old output file is removed first so that
  // waitUntilHolding cannot match log text from an earlier run. Only pids above 0 are recorded for
  // TearDown.
  pid_t startHelper(const std::vector<std::string>& args, test::SpawnOptions options,
                    const std::string& output) {
    std::vector<std::string> argv{kHelper};
    argv.insert(argv.end(), args.begin(), args.end());
    options.output = output;
    unlink(output.c_str());
    const pid_t pid = test::spawnProcess(argv, options);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // The exit code of a child this test started, which is then no longer TearDown's to end.
  int reap(pid_t pid) {
    // Erasing first means TearDown never signals this pid after it has been reaped, when the
    // number may already belong to another process.
    std::erase(started_, pid);
    return test::reapChild(pid);
  }

  // Waits until OpenVPN (which `pid` has become) listens and has written its pid file.
  bool waitUntilHolding(pid_t pid, uid_t uid, const std::string& output) {
    // The condition also comes true when `pid` has ended, so a failed start does not wait the full
    // 20 seconds; the stillRuns after it tells the two outcomes apart. The pid file must name
    // `pid` itself because the helper replaces itself with OpenVPN and keeps its pid.
    const bool up = test::eventually(
        [&] {
          return !test::stillRuns(pid) ||
                 (exists(tunnelManagementSocketPath(uid)) &&
                  test::readFile(tunnelPidPath(uid)) == std::to_string(pid) + "\n" &&
                  test::readFile(output).find("Need hold release") != std::string::npos);
        },
        20s);
    return up && test::stillRuns(pid);
  }

  // Nothing of the user's tunnel: no OpenVPN with its socket, no pid file, no copy.
  void expectNothingStarted(uid_t uid, const std::string& what) {
    // Checks the four traces of a start for `uid`: a process naming its management socket, the pid
    // file, the copied configuration and the socket file.
    EXPECT_TRUE(test::processesMentioning(tunnelManagementSocketPath(uid)).empty()) << what;
    EXPECT_FALSE(exists(tunnelPidPath(uid))) << what;
    EXPECT_FALSE(exists(tunnelConfigPath(uid))) << what;
    EXPECT_FALSE(exists(tunnelManagementSocketPath(uid))) << what;
  }

  std::string file(const std::string& name) const { return *dir_ + "/" + name; }

  // Shared by every test of the suite; set up in SetUpTestSuite and freed in TearDownTestSuite.
  static inline std::string* dir_ = nullptr;
  static inline std::string* config_ = nullptr;
  Account root_;
  Account nobody_;
  std::optional<Account> user_;
  // Pids spawned by this test that TearDown must still end and reap.
  std::vector<pid_t> started_;
};

// ---------------------------------------------------------------------------------------------
// Refusals

class TunnelHelperRefusals : public TunnelHelperTest {
 public:
  using TunnelHelperTest::file;
  // Re-exports protected members so that the row lambdas, which get the fixture by reference but
  // are not its members, can reach them.
  static const std::string& config() { return *config_; }
  const Account& user() const { return *user_; }
  const Account& nobody() const { return nobody_; }
};

// One refusal case: `prepare` fills in the arguments, the environment and the uid whose tunnel
// must stay absent; `code` is the exit status expected and `says` a substring of the one output
// line.
struct Refusal {
  std::string name;
  // Rows with this flag are skipped and listed when the test account is missing.
  bool needsTestUser = false;
  // Prepares the row; gives the helper's arguments and options and whose tunnel it would be.
  std::function<void(TunnelHelperRefusals&, std::vector<std::string>& args,
                     test::SpawnOptions& opts, uid_t& uid)>
      prepare;
  int code;
  std::string says;  // a piece of the one line
};

// A start by root with nothing but PATH, so the helper sees no invoker variables and the tunnel
// would be root's, uid 0. Rows that replace opts.env afterwards keep uid 0 unless they set it
// again.
void startRootWith(const std::string& path, std::vector<std::string>& args,
                   test::SpawnOptions& opts, uid_t& uid) {
  args = {"start", "--config", path};
  opts.env = kPath;
  uid = 0;
}

const std::vector<Refusal>& refusals() {
  using T = TunnelHelperRefusals;
  // Built once. The lambdas take `auto&`, so `t` binds to TunnelHelperRefusals and can call its
  // public accessors.
  static const std::vector<Refusal> rows = {
      {"a script directive planted after normalising", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("up.ovpn");
         // The directive is added after normalising, so only the helper's own check of each line
         // can catch it.
         writeOwnedFile(path, T::config() + "\nup /tmp/x.sh", 0, 0);
         startRootWith(path, args, opts, uid);
       },
       kTunnelHelperConfigRefused, "directive 'up' on line"},
      {"script-security planted after normalising", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("security.ovpn");
         writeOwnedFile(path, "script-security 2\n" + T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
       },
       kTunnelHelperConfigRefused, "directive 'script-security' on line 1"},
      {"a configuration not yet normalised", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("raw.ovpn");
         std::string text = T::config();
         // Cuts the text at "data-ciphers ", dropping that line and everything after it, so the
         // file no longer matches its normalised form.
         text.erase(text.find("data-ciphers "));
         writeOwnedFile(path, text, 0, 0);
         startRootWith(path, args, opts, uid);
       },
       kTunnelHelperConfigRefused, "not in the normalised form"},
      {"a line OpenVPN would cut in two", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("long.ovpn");
         writeOwnedFile(path, "# " + std::string(300, 'x') + "\n" + T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
       },
       kTunnelHelperConfigRefused, "line 1: the line has 302 bytes"},
      {"a symbolic link in place of the file", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string target = t.file("target.ovpn");
         const std::string link = t.file("link.ovpn");
         writeOwnedFile(target, T::config(), 0, 0);
         unlink(link.c_str());
         // The target is a good root-owned file, so the refusal can only come from the path being
         // a link.
         ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
         startRootWith(link, args, opts, uid);
       },
       kTunnelHelperFileRefused, "it is a symbolic link"},
      {"a file of another owner", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const Account& other = t.nobody();
         const std::string path = t.file("nobodys.ovpn");
         // The file's content is valid and only its owner is wrong.
         writeOwnedFile(path, T::config(), other.uid, other.gid);
         startRootWith(path, args, opts, uid);
       },
       kTunnelHelperFileRefused, "owned by user id 65534, not by root (0)"},
      {"a 2 MB file", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("large.ovpn");
         // 2,000,000 bytes of comment plus the configuration is above the 1,048,576-byte limit the
         // message names.
         writeOwnedFile(path, T::config() + "\n#" + std::string(2 * 1000 * 1000, 'x'), 0, 0);
         startRootWith(path, args, opts, uid);
       },
       kTunnelHelperFileRefused, "larger than 1048576 bytes"},
      {"a FIFO, which must not block the helper", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("fifo.ovpn");
         unlink(path.c_str());
         // Opening a FIFO for reading blocks until a writer appears, so a helper that opened the
         // file before checking its type would hang and runProcess would never return.
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
         startRootWith(path, args, opts, uid);
       },
       kTunnelHelperFileRefused, "not a regular file"},
      {"a missing file", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         // Nothing is written, so the message carries the system's error text for the missing
         // file.
         startRootWith(t.file("missing.ovpn"), args, opts, uid);
       },
       kTunnelHelperFileRefused, "No such file or directory"},
      {"the user's file read as root could, in a folder the user cannot pass", true,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         // The folder is created by root with mode 0700, so the test account cannot pass through
         // it although root could read the file. The helper must judge the open as the invoker and
         // refuse it.
         const Account& u = t.user();
         const std::string folder = t.file("private");
         std::filesystem::create_directories(folder);
         ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
         const std::string path = folder + "/user.ovpn";
         writeOwnedFile(path, T::config(), u.uid, u.gid);
         args = {"start", "--config", path};
         opts.env = sudoEnvFor(u);
         uid = u.uid;
       },
       kTunnelHelperFileRefused, "velmora-sudo-test cannot open it (Permission denied)"},
      {"root's readable file handed in by the user", true,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const Account& u = t.user();
         const std::string path = t.file("roots.ovpn");
         // The file is readable by everyone (0644 in a 0755 folder), but its owner is root and not
         // the invoking account, which is enough for a refusal.
         writeOwnedFile(path, T::config(), 0, 0);
         args = {"start", "--config", path};
         opts.env = sudoEnvFor(u);
         uid = u.uid;
       },
       kTunnelHelperFileRefused, "owned by user id 0, not by velmora-sudo-test"},
      {"SUDO_USER without SUDO_UID", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         // SUDO_USER alone, without SUDO_UID, must be refused rather than taken as root; uid stays
         // 0, so the after-check looks at root's tunnel.
         opts.env = with(kPath, {"SUDO_USER=root"});
       },
       kTunnelHelperBadInvoker, "SUDO_UID is not"},
      {"SUDO_COMMAND without SUDO_UID", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         opts.env = with(kPath, {"SUDO_COMMAND=/bin/sh"});
       },
       kTunnelHelperBadInvoker, "SUDO_UID is not"},
      {"SUDO_UID not a number", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         // Hexadecimal notation is refused even though its value would be 0.
         opts.env = with(kPath, {"SUDO_UID=0x0", "SUDO_USER=root"});
       },
       kTunnelHelperBadInvoker, "SUDO_UID (0x0) is not a plain decimal number"},
      {"SUDO_UID with a sign", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         opts.env = with(kPath, {"SUDO_UID=-1"});
       },
       kTunnelHelperBadInvoker, "SUDO_UID (-1) is not a plain decimal number"},
      {"SUDO_UID with a leading zero", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         // "00" is refused for its leading zero, apart from whether its value names an account.
         opts.env = with(kPath, {"SUDO_UID=00"});
       },
       kTunnelHelperBadInvoker, "SUDO_UID (00) has a leading zero"},
      {"SUDO_UID naming no account", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         // The value fits in a 32-bit uid_t yet names no account here; uid is set to it so that
         // the after-check looks at the paths that account's tunnel would use.
         opts.env = with(kPath, {"SUDO_UID=4123456789"});
         uid = 4123456789u;
       },
       kTunnelHelperBadInvoker, "SUDO_UID 4123456789 names no account"},
      {"PKEXEC_UID naming no account", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         // PKEXEC_UID is checked like SUDO_UID, with its own name in the message.
         opts.env = with(kPath, {"PKEXEC_UID=4123456789"});
         uid = 4123456789u;
       },
       kTunnelHelperBadInvoker, "PKEXEC_UID 4123456789 names no account"},
      {"PKEXEC_UID and SUDO_UID both set", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         // Both are set, to the same value, and that is still refused: the invoker must come from
         // exactly one source.
         opts.env = with(kPath, {"PKEXEC_UID=0", "SUDO_UID=0"});
       },
       kTunnelHelperBadInvoker, "both PKEXEC_UID and SUDO_UID are set"},
      {"not root", true,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const Account& u = t.user();
         const std::string path = t.file("user.ovpn");
         writeOwnedFile(path, T::config(), u.uid, u.gid);
         // runuser is how root becomes another account here; the helper is then run directly.
         args = {"start", "--config", path};
         // RUNAS is this test's own marker, which the loop below turns into a runuser prefix; it
         // also stays in the environment the helper sees.
         opts.env = with(kPath, {"RUNAS=" + u.name});
         uid = u.uid;
       },
       kTunnelHelperNotRoot, "must run as root"},
      {"an unknown command", false,
       [](auto&, auto& args, auto& opts, uid_t& uid) {
         // No configuration is needed, since the command is refused before any file is read.
         args = {"restart"};
         opts.env = kPath;
         uid = 0;
       },
       kTunnelHelperUsage, "unknown command 'restart'"},
      {"start without a configuration", false,
       [](auto&, auto& args, auto& opts, uid_t& uid) {
         // --auth-user-pass without --config must not start anything.
         args = {"start", "--auth-user-pass"};
         opts.env = kPath;
         uid = 0;
       },
       kTunnelHelperUsage, "start needs --config FILE"},
      {"an argument OpenVPN might take", false,
       [](auto& t, auto& args, auto& opts, uid_t& uid) {
         const std::string path = t.file("good.ovpn");
         writeOwnedFile(path, T::config(), 0, 0);
         startRootWith(path, args, opts, uid);
         // An argument after a valid start is refused as usage and never passed on to OpenVPN.
         args.push_back("--up");
       },
       kTunnelHelperUsage, "unexpected argument '--up'"},
  };
  return rows;
}

TEST_F(TunnelHelperRefusals, RefuseWithOneLineAndStartNothing) {
  std::vector<std::string> skipped;
  for (const auto& row : refusals()) {
    SCOPED_TRACE(row.name);
    if (row.needsTestUser && !user_) {
      skipped.push_back(row.name);
      continue;
    }
    std::vector<std::string> args;
    test::SpawnOptions opts;
    uid_t uid = 0;
    row.prepare(*this, args, opts, uid);
    // An ASSERT inside `prepare` ends only the lambda; this ends the test before the helper runs
    // on a half-prepared row.
    if (HasFatalFailure()) return;
    std::vector<std::string> argv{kHelper};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& e : opts.env) {
      if (e.starts_with("RUNAS=")) {
        // Prefixes "runuser -u NAME --"; substr(6) skips the six characters of "RUNAS=".
        argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", e.substr(6), "--"});
      }
    }
    const auto result = test::runProcess(argv, opts, file("refusal.txt"));
    EXPECT_EQ(result.code, row.code) << result.output;
    const auto lines = linesOf(result.output);
    // ASSERT ends the whole test on output of more than one line, so later rows are not run.
    ASSERT_EQ(lines.size(), 1u) << result.output;
    EXPECT_TRUE(lines[0].starts_with("velmora-tunnel: ")) << lines[0];
    EXPECT_NE(lines[0].find(row.says), std::string::npos) << lines[0];
    // Key material never reaches the message.
    EXPECT_EQ(lines[0].find("BEGIN CERTIFICATE"), std::string::npos) << lines[0];
    expectNothingStarted(uid, row.name);
  }
  // Skipped rows are reported only after every other row has run.
  if (!skipped.empty()) {
    GTEST_SKIP() << kTestUser << " does not exist (scripts/setup-test-user makes it); skipped: "
                 << testing::PrintToString(skipped);
  }
}

// ---------------------------------------------------------------------------------------------
// Real starts

void expectRootFolder(const std::string& path) {
  // lstat, so a link in place of the folder fails the S_ISDIR check. Mode 0711 gives others only
  // the right to pass through, not to list the folder.
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  EXPECT_EQ(st.st_uid, 0u) << path;
  EXPECT_EQ(st.st_gid, 0u) << path;
  EXPECT_EQ(st.st_mode & 07777, 0711u) << path;
}

struct Invocation {
  std::string name;
  bool needsTestUser;
};

class TunnelHelperStart : public TunnelHelperTest {
 protected:
  // The account, its environment as sudo (or nothing, for root) passes it, and a configuration
  // it owns.
  struct Caller {
    Account account;
    std::vector<std::string> env;
    std::string config;
  };
  // Returns nullopt only when the test account is asked for and does not exist. The configuration
  // "<name>-own.ovpn" is owned by the account with mode 0600, so it passes the helper's owner
  // check.
  std::optional<Caller> caller(bool asTestUser) {
    if (asTestUser && !user_) return std::nullopt;
    Caller c;
    c.account = asTestUser ? *user_ : root_;
    c.env = asTestUser ? sudoEnvFor(*user_) : kPath;
    c.config = file(c.account.name + "-own.ovpn");
    writeOwnedFile(c.config, *config_, c.account.uid, c.account.gid, 0600);
    return c;
  }

  // Starts the caller's tunnel and waits until OpenVPN holds; the pid of OpenVPN (the helper's).
  pid_t startTunnel(const Caller& c, const std::string& output, test::SpawnOptions extra = {}) {
    // The caller's environment comes first and any extra entries follow it.
    extra.env = with(c.env, extra.env);
    const pid_t pid =
        startHelper({"start", "--config", c.config, "--auth-user-pass"}, extra, output);
    EXPECT_GT(pid, 0);
    // EXPECT rather than ASSERT, so the pid is returned even on failure; callers look at
    // HasFailure.
    EXPECT_TRUE(waitUntilHolding(pid, c.account.uid, output)) << test::readFile(output);
    return pid;
  }
};

TEST_F(TunnelHelperStart, HandsOverToOpenVpnWhichOnlyTheInvokerMayTalkTo) {
  std::vector<std::string> skipped;
  // First root (false), then the test account (true), when it exists.
  for (const bool asTestUser : {false, true}) {
    const auto c = caller(asTestUser);
    if (!c) {
      skipped.push_back(kTestUser);
      continue;
    }
    const uid_t uid = c->account.uid;
    SCOPED_TRACE(c->account.name);
    const std::string output = file("openvpn-" + c->account.name + ".txt");
    // This file's path goes to the spawn as inheritedMarker; the descriptor loop further down
    // expects none of OpenVPN's descriptors to point at it.
    const std::string marker = file("inherited-marker");
    writeOwnedFile(marker, "marker", 0, 0);
    // The extra environment mixes plain locale values, a locale naming a path, and loader and
    // OpenSSL variables; only LANG and LC_MESSAGES may reach OpenVPN.
    test::SpawnOptions extra;
    // Locale variables pass only as plain names; nothing else of the caller's environment.
    extra.env = {"LANG=C.UTF-8", "LC_ALL=../../../tmp/locale", "LC_MESSAGES=en_US.UTF-8",
                 "LD_LIBRARY_PATH=/tmp", "OPENSSL_CONF=/tmp/x.cnf"};
    extra.inheritedMarker = marker;
    const pid_t pid = startTunnel(*c, output, extra);
    // Ends the test without trying the test account, since nothing below holds without a holding
    // tunnel.
    if (HasFailure()) return;

    // Both the run root and the account's folder must be root's, with mode 0711.
    expectRootFolder(kTunnelRunRoot);
    expectRootFolder(tunnelRunDir(uid));
    struct stat st {};
    // The helper runs OpenVPN on its own root-owned copy, mode 0600, equal byte for byte to the
    // file handed in.
    ASSERT_EQ(lstat(tunnelConfigPath(uid).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test::readFile(tunnelConfigPath(uid)), *config_);

    // The helper's process is OpenVPN's now, with exactly the fixed arguments.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
              std::filesystem::canonical("/usr/sbin/openvpn"));
    // The helper itself is OpenVPN's up and down program, for the tunnel's name servers.
    const std::string dns =
        std::filesystem::canonical(kHelper).string() + " dns " + std::to_string(uid);
    // The complete command line, in this order. --management-client-user names the invoker, which
    // is what lets OpenVPN reject other peers on the socket; --up and --down run the helper's
    // "dns" command for this uid.
    const std::vector<std::string> expected = {
        std::filesystem::canonical("/usr/sbin/openvpn").string(),
        "--config",
        tunnelConfigPath(uid),
        "--writepid",
        tunnelPidPath(uid),
        "--management",
        tunnelManagementSocketPath(uid),
        "unix",
        "--management-client-user",
        c->account.name,
        "--management-query-passwords",
        "--management-hold",
        "--script-security",
        "2",
        "--up",
        dns,
        "--up-restart",
        "--down",
        dns,
        "--down-pre",
        "--auth-user-pass",
    };
    EXPECT_EQ(test::procList(pid, "cmdline"), expected);
    // Only PATH and the two plain locale values remain, in this order; LC_ALL with its path,
    // LD_LIBRARY_PATH and OPENSSL_CONF are all dropped.
    const std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                  "LANG=C.UTF-8", "LC_MESSAGES=en_US.UTF-8"};
    EXPECT_EQ(test::procList(pid, "environ"), environment);
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      // The error_code overload keeps a descriptor that closes between listing and reading from
      // throwing; its empty path then differs from the marker.
      std::error_code ec;
      EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec), marker)
          << "descriptor " << fd.path().filename() << " was handed down";
    }

    // The invoking account talks to OpenVPN.
    const auto own = test::talkToManagement(c->account, tunnelManagementSocketPath(uid), "pid");
    // Sending "pid" checks that the socket answers the invoker and that OpenVPN's pid is the pid
    // of the process the helper started as.
    EXPECT_TRUE(own.connected);
    EXPECT_TRUE(own.greeting.starts_with(">INFO:OpenVPN Management Interface")) << own.greeting;
    EXPECT_NE(own.reply.find("SUCCESS: pid=" + std::to_string(pid)), std::string::npos)
        << own.reply;

    // Another account reaches the socket, but OpenVPN hangs up on it unheard: no greeting, and
    // its signal does not stop the tunnel.
    std::vector<Account> others = {nobody_};
    // nobody is always an outsider; root is one too when the tunnel belongs to the test account.
    if (uid != 0) others.push_back(root_);
    for (const auto& other : others) {
      const auto talk =
          test::talkToManagement(other, tunnelManagementSocketPath(uid), "signal SIGTERM");
      EXPECT_TRUE(talk.connected) << other.name << ": the socket must be reachable, the peer "
                                  << "check is OpenVPN's";
      EXPECT_EQ(talk.greeting, "") << other.name;
      EXPECT_EQ(talk.reply, "") << other.name;
      // The tunnel must still run a second after the "signal SIGTERM" was sent.
      EXPECT_FALSE(test::endsWithin(pid, 1s)) << other.name << " stopped the tunnel";
    }
    // OpenVPN's log line for a peer whose user does not match --management-client-user.
    EXPECT_NE(test::readFile(output).find("doesn't match required value"), std::string::npos)
        << test::readFile(output);

    // stop ends it and leaves nothing behind.
    const auto stopped = stop(c->env);
    EXPECT_EQ(stopped.code, 0) << stopped.output;
    EXPECT_TRUE(test::endsWithin(pid, 20s));
    expectNothingStarted(uid, "after stop");
  }
  if (!skipped.empty()) GTEST_SKIP() << kTestUser << " does not exist; its start was skipped";
}

TEST_F(TunnelHelperStart, ASecondStartStopsTheFirstAndStopEndsIt) {
  // Root's tunnel only, so the test account is not needed.
  const auto c = caller(false);
  const pid_t first = startTunnel(*c, file("first.txt"));
  ASSERT_FALSE(HasFailure());
  // A pidfd lets the test see the first OpenVPN's end without depending on its pid number, which
  // could be reused; it is taken before the second start.
  const int firstPidfd = test::pidfdOf(first);
  ASSERT_GE(firstPidfd, 0);

  const pid_t second = startTunnel(*c, file("second.txt"));
  // By the time the second OpenVPN holds, the first has ended (on SIGTERM, not SIGKILL).
  pollfd p{firstPidfd, POLLIN, 0};
  // With a timeout of 0, poll returns 1 only if the pidfd is already readable, which happens once
  // the process has ended.
  EXPECT_EQ(poll(&p, 1, 0), 1) << "the first tunnel still runs";
  close(firstPidfd);
  // OpenVPN ended by itself on SIGTERM (it logs a signal while holding as "from management");
  // SIGKILL would show as death by a signal.
  EXPECT_EQ(reap(first), 0) << test::readFile(file("first.txt"));
  // OpenVPN logs a received signal when it ends on SIGTERM.
  EXPECT_NE(test::readFile(file("first.txt")).find("Signal received"), std::string::npos)
      << test::readFile(file("first.txt"));
  EXPECT_TRUE(test::stillRuns(second));
  // Only the second OpenVPN names root's management socket.
  EXPECT_EQ(test::processesMentioning(tunnelManagementSocketPath(0)), std::vector<pid_t>{second});

  const auto stopped = stop(c->env);
  EXPECT_EQ(stopped.code, 0) << stopped.output;
  // A successful stop prints nothing.
  EXPECT_EQ(stopped.output, "");
  EXPECT_TRUE(test::endsWithin(second, 20s));
  expectNothingStarted(0, "after stop");

  // Stopping again, with nothing running, is fine too.
  const auto again = stop(c->env);
  EXPECT_EQ(again.code, 0) << again.output;
}

// A pid file that names a process which is not the user's tunnel: that process is not signalled,
// by stop or by start, and the stale file goes.
struct Planted {
  // One planted process: asNobody runs it as nobody, and `args` is its full command line, program
  // first.
  std::string name;
  bool asNobody;
  std::vector<std::string> args;  // after the program
};

TEST_F(TunnelHelperStart, APlantedPidFileSignalsNothing) {
  const std::string python = "/usr/bin/python3";
  // A plain sleep; a process with the tunnel's exact arguments but owned by nobody; and a root
  // process whose arguments name the paths of uid 12345. Each is named by root's pid file, and
  // none is root's tunnel.
  const std::vector<Planted> rows = {
      {"an unrelated root process", false, {"/usr/bin/sleep", "120"}},
      {"another account's process with the tunnel's arguments",
       true,
       {python, "-c", "import time; time.sleep(120)", "--management", tunnelManagementSocketPath(0),
        "--writepid", tunnelPidPath(0)}},
      {"a root process with another user's tunnel arguments",
       false,
       {python, "-c", "import time; time.sleep(120)", "--management",
        tunnelManagementSocketPath(12345), "--writepid", tunnelPidPath(12345)}},
  };
  const auto c = caller(false);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is tried twice, with a fresh planted process each time, so that both stop and start
    // meet the planted pid file.
    for (const std::string command : {"stop", "start"}) {
      SCOPED_TRACE(command);
      test::SpawnOptions opts;
      opts.env = kPath;
      if (row.asNobody) opts.as = nobody_;
      const pid_t planted = test::spawnProcess(row.args, opts);
      ASSERT_GT(planted, 0);
      // Recorded so that TearDown reaps it after the SIGKILL at the end of the pass.
      started_.push_back(planted);
      // Waits until /proc shows the planted arguments, so the helper reads them and not those of a
      // process still starting.
      ASSERT_TRUE(
          test::eventually([&] { return test::procList(planted, "cmdline") == row.args; }, 10s));
      std::filesystem::create_directories(tunnelRunDir(0));
      // A root-owned pid file, as the helper itself would write it, naming the planted process.
      writeOwnedFile(tunnelPidPath(0), std::to_string(planted) + "\n", 0, 0);

      pid_t tunnel = -1;
      if (command == "stop") {
        const auto stopped = stop(kPath);
        EXPECT_EQ(stopped.code, 0) << stopped.output;
        EXPECT_NE(stopped.output.find("is not this user's tunnel; it is left alone"),
                  std::string::npos)
            << stopped.output;
        // stop also removes the pid file that named the planted process.
        EXPECT_FALSE(exists(tunnelPidPath(0)));
      } else {
        // start must also leave the planted process alone and then run its own tunnel.
        tunnel = startTunnel(*c, file("planted-start.txt"));
      }
      EXPECT_TRUE(test::stillRuns(planted)) << "the planted process was signalled";
      // The planted process must still be running half a second later.
      EXPECT_FALSE(test::endsWithin(planted, 500ms));
      if (tunnel > 0) {
        EXPECT_EQ(stop(kPath).code, 0);
        EXPECT_TRUE(test::endsWithin(tunnel, 20s));
      }
      // Reaping is left to TearDown, since the pid is still in started_.
      kill(planted, SIGKILL);
    }
  }
}

// The run folder is root's alone: a link in its place is refused, a folder of another owner is
// refused, a wrong mode is put right.
struct RunFolderCase {
  std::string name;
  // `plant` puts something in place of root's run folder; `elsewhere` is a folder a link may point
  // to.
  std::function<void(const std::string& folder, const std::string& elsewhere)> plant;
  int code;
  std::string says;
};

TEST_F(TunnelHelperStart, RunFolderIsRootsOwn) {
  const auto c = caller(false);
  const std::string elsewhere = file("elsewhere");
  // Three plantings must be refused with one line and no tunnel; for a root folder with mode 0777
  // the start goes on and puts the mode right.
  const std::vector<RunFolderCase> rows = {
      {"a link in place of the user's folder",
       [](const std::string& folder, const std::string& target) {
         std::filesystem::create_directories(target);
         // The folder becomes a link to `elsewhere`; the loop later checks that nothing was
         // written through it.
         ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
       },
       kTunnelHelperRunDirFailed, "is a link or not a folder"},
      {"a file in place of the user's folder",
       [](const std::string& folder, const std::string&) { writeOwnedFile(folder, "", 0, 0); },
       kTunnelHelperRunDirFailed, "is a link or not a folder"},
      {"a folder of another owner",
       [this](const std::string& folder, const std::string&) {
         std::filesystem::create_directories(folder);
         ASSERT_EQ(chown(folder.c_str(), nobody_.uid, nobody_.gid), 0);
       },
       kTunnelHelperRunDirFailed, "is owned by user id 65534, not by root"},
      {"root's folder with a wider mode",
       [](const std::string& folder, const std::string&) {
         std::filesystem::create_directories(folder);
         // The mode 0777 must come back as 0711 after the start.
         ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
       },
       0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = tunnelRunDir(0);
    // Each row starts from only its own planting: the run root exists, while the user's folder and
    // `elsewhere` do not.
    std::filesystem::create_directories(kTunnelRunRoot);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    row.plant(folder, elsewhere);
    if (HasFatalFailure()) return;
    if (row.code == 0) {
      const pid_t tunnel = startTunnel(*c, file("folder-start.txt"));
      expectRootFolder(folder);
      EXPECT_EQ(stop(kPath).code, 0);
      EXPECT_TRUE(test::endsWithin(tunnel, 20s));
    } else {
      // Without --auth-user-pass; the start must be refused before OpenVPN is reached.
      const auto result = helper({"start", "--config", c->config}, test::SpawnOptions(kPath));
      EXPECT_EQ(result.code, row.code) << result.output;
      EXPECT_EQ(linesOf(result.output).size(), 1u) << result.output;
      EXPECT_TRUE(result.output.starts_with("velmora-tunnel: ")) << result.output;
      EXPECT_NE(result.output.find(row.says), std::string::npos) << result.output;
      EXPECT_TRUE(test::processesMentioning(tunnelManagementSocketPath(0)).empty());
      // is_directory follows links, and `elsewhere` exists only in the link row; there it must
      // have stayed empty.
      if (std::filesystem::is_directory(elsewhere)) {
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "written through the link";
      }
    }
    std::filesystem::remove_all(folder);
  }
}

// What a start found about OpenVPN is kept in root's run folder for the next start.  Whatever
// stands there in its place (an unknown line, a link) is not believed and is replaced, and the
// start goes on.
TEST_F(TunnelHelperStart, KeepsWhatItFoundAboutOpenVpnInRootsOwnFile) {
  const auto c = caller(false);
  // The file in which a start keeps what it found about OpenVPN, inside root's run folder.
  const std::string checked = tunnelRunDir(0) + "/openvpn.checked";
  const std::string target = file("checked-target");
  struct Row {
    std::string name;
    std::function<void()> plant;
  };
  // The rows run in order: the last plants nothing and so reuses what the previous start wrote.
  // The first removes the whole run folder; the second plants a line that must not be believed;
  // the third a link whose target must keep "untouched".
  const std::vector<Row> rows = {
      {"nothing yet", [&] { std::filesystem::remove_all(tunnelRunDir(0)); }},
      {"an unknown line", [&] { writeOwnedFile(checked, "/tmp/openvpn 1 2 3\n", 0, 0, 0600); }},
      {"a link to another file",
       [&] {
         writeOwnedFile(target, "untouched", 0, 0);
         unlink(checked.c_str());
         ASSERT_EQ(symlink(target.c_str(), checked.c_str()), 0);
       }},
      {"what the last start wrote", [] {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The first row removes the folder in its planting, so the start must create it again.
    std::filesystem::create_directories(tunnelRunDir(0));
    row.plant();
    if (HasFatalFailure()) return;
    const pid_t tunnel = startTunnel(*c, file("checked-start.txt"));
    struct stat st {};
    // lstat, so the link row passes only if the helper put a regular file in the link's place.
    ASSERT_EQ(lstat(checked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The OpenVPN the tunnel runs, by its resolved path, then what identifies that file.
    const std::string text = test::readFile(checked);
    // readlink does not end its result with a NUL; the zeroed buffer and the size minus one leave
    // room for one.
    char exe[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(tunnel) + "/exe").c_str(), exe, sizeof exe - 1),
              0);
    // The first field must be the running OpenVPN's resolved path, followed by a space.
    EXPECT_TRUE(text.starts_with(std::string(exe) + " ")) << text;
    // The target exists from the link row on and is never removed, so the last row checks it as
    // well.
    if (exists(target)) {
      EXPECT_EQ(test::readFile(target), "untouched");
    }
    EXPECT_EQ(stop(kPath).code, 0);
    EXPECT_TRUE(test::endsWithin(tunnel, 20s));
  }
  std::filesystem::remove_all(tunnelRunDir(0));
}

// Through the real sudo, as the test account whose sudoers rule (scripts/setup-test-user) names
// the helper of this tree: sudo's own variables say who asked, the tunnel is that account's, and
// stop through sudo ends it.
TEST_F(TunnelHelperStart, ThroughRealSudo) {
  // The setup script leaves the test account's password here, and sudo reads it from standard
  // input.
  constexpr const char* kPasswordFile = "/etc/velmora-test-user.pw";
  if (!user_ || !exists(kPasswordFile)) {
    GTEST_SKIP() << "scripts/setup-test-user has not been run";
  }
  // sudo would refuse the helper if the sudoers rule named another tree's helper.
  if (test::readFile("/etc/sudoers.d/velmora-sudo-test").find(kHelper) == std::string::npos) {
    GTEST_SKIP() << "the sudoers rule of " << kTestUser << " does not name " << kHelper
                 << " (it names the debug, asan and sandbox trees' helpers)";
  }
  const auto c = caller(true);
  // Trailing newlines are dropped here, and exactly one is added when the password is fed in.
  std::string password = test::readFile(kPasswordFile);
  while (!password.empty() && password.back() == '\n') password.pop_back();
  // runuser drops to the test account, and `sudo -S` reads the password from standard input. Only
  // the argv and the options are built here, because the start is spawned and the stop is waited
  // for.
  auto sudo = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "/usr/sbin/runuser", "-u", kTestUser, "--", "/usr/bin/sudo", "-S", "-p", "", kHelper};
    argv.insert(argv.end(), args.begin(), args.end());
    test::SpawnOptions opts(kPath);
    opts.input = password + "\n";
    return std::make_pair(argv, opts);
  };
  const uid_t uid = user_->uid;
  const std::string output = file("sudo-start.txt");
  auto [argv, opts] = sudo({"start", "--config", c->config, "--auth-user-pass"});
  opts.output = output;
  unlink(output.c_str());
  // The spawned process is runuser, not OpenVPN; the tunnel's pid is learned from the pid file.
  const pid_t runuser = test::spawnProcess(argv, opts);
  ASSERT_GT(runuser, 0);
  started_.push_back(runuser);
  pid_t tunnel = -1;
  // Done once the pid file has text and the socket exists; stol stops at the trailing newline of
  // the pid file.
  ASSERT_TRUE(test::eventually(
      [&] {
        const std::string pid = test::readFile(tunnelPidPath(uid));
        if (pid.empty() || !exists(tunnelManagementSocketPath(uid))) return false;
        tunnel = static_cast<pid_t>(std::stol(pid));
        return true;
      },
      30s))
      << test::readFile(output);
  const auto args = test::procList(tunnel, "cmdline");
  // At least 10 arguments, so that index 9 exists. In the fixed order, index 2 is the copied
  // configuration and index 9 the value after --management-client-user.
  ASSERT_GE(args.size(), 10u);
  EXPECT_EQ(args[1], "--config");
  EXPECT_EQ(args[2], tunnelConfigPath(uid));
  EXPECT_EQ(args[9], kTestUser);
  // The account sudo named may talk to the socket, which confirms the tunnel is the test
  // account's.
  const auto own = test::talkToManagement(*user_, tunnelManagementSocketPath(uid), "pid");
  EXPECT_NE(own.reply.find("SUCCESS: pid=" + std::to_string(tunnel)), std::string::npos)
      << own.greeting << own.reply;

  // Stop goes through sudo too, so the helper again takes the account from sudo's variables.
  auto [stopArgv, stopOpts] = sudo({"stop"});
  const auto stopped = test::runProcess(stopArgv, stopOpts, file("sudo-stop.txt"));
  EXPECT_EQ(stopped.code, 0) << stopped.output;
  EXPECT_TRUE(test::endsWithin(tunnel, 20s));
  // The runuser that started the chain must end as well once the tunnel has stopped.
  EXPECT_TRUE(test::endsWithin(runuser, 20s)) << test::readFile(output);
  expectNothingStarted(uid, "after stop through sudo");
}

}  // namespace
}  // namespace velmora
