// velmora-tunnel: starts or stops the invoking user's tunnel as root.
//
//   velmora-tunnel start --config FILE [--auth-user-pass]
//   velmora-tunnel stop
//   velmora-tunnel dns UID ...   (OpenVPN's up and down program; see dns_mode.h)
//
// Run through pkexec or sudo; trusts nothing the unprivileged side hands it.  "start" reads FILE
// with the user's rights, refuses it unless it is already normalised, stops the user's earlier
// tunnel, writes root's own copy to /run/velmora/<uid>/ and replaces itself with OpenVPN, which
// holds until the user's program connects to its management socket.  OpenVPN runs the helper
// itself again as its up and down program, which sets the tunnel's name servers.  Exit codes
// before that: tunnel_run_paths.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "appcore/util/vpn/tunnel_run_paths.h"
#include "helper/dns_mode.h"
#include "helper/helper_error.h"
#include "helper/invoker.h"
#include "helper/openvpn_binary.h"
#include "helper/openvpn_exec.h"
#include "helper/run_dir.h"
#include "helper/tunnel_stop.h"
#include "helper/user_file.h"

extern char** environ;

namespace velmora::tunnel {
namespace {

constexpr const char* kUsage =
    "usage: velmora-tunnel start --config FILE [--auth-user-pass] | velmora-tunnel stop "
    "(velmora-tunnel dns is OpenVPN's up and down program)";

struct Command {
  bool start = false;
  std::string config;
  bool authUserPass = false;
};

[[noreturn]] void usage(const std::string& why) {
  throw HelperError(kTunnelHelperUsage, why + "; " + kUsage);
}

Command parse(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) usage("no command");
  Command command;
  if (args[0] == "stop") {
    if (args.size() > 1) usage("stop takes no arguments");
    return command;
  }
  if (args[0] != "start") usage("unknown command '" + args[0].substr(0, 40) + "'");
  command.start = true;
  bool haveConfig = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--config" && !haveConfig && i + 1 < args.size()) {
      command.config = args[++i];
      haveConfig = true;
    } else if (args[i] == "--auth-user-pass" && !command.authUserPass) {
      command.authUserPass = true;
    } else {
      usage("unexpected argument '" + args[i].substr(0, 40) + "'");
    }
  }
  if (!haveConfig) usage("start needs --config FILE");
  return command;
}

// Descriptors 0 to 2 that the caller left closed are opened on /dev/null, so that no file the
// helper opens later becomes someone's standard output.
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0) _exit(kTunnelHelperRunDirFailed);
      if (null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

std::string ownPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The helper's own path for OpenVPN's --up and --down, which OpenVPN splits into words: only an
// absolute path of plain characters passes.
std::string ownPathForOpenVpn() {
  const std::string path = ownPath();
  const bool plain =
      path.starts_with("/") && path.find_first_not_of(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789/._+-") == std::string::npos;
  if (!plain) {
    throw HelperError(kTunnelHelperRunDirFailed,
                      "the helper's own path is unknown or holds characters OpenVPN would split "
                      "its command line at");
  }
  return path;
}

// What an earlier start of the user found about OpenVPN; asking its version takes a process
// start of OpenVPN.  A run folder that is not as it should be is left to RunDir::create to report.
std::string checkedOpenVpnOf(uid_t uid) {
  try {
    if (auto dir = RunDir::openExistingUnlocked(uid)) return dir->readCheckedOpenVpn();
  } catch (const HelperError&) {
  }
  return "";
}

// Only saves a later start some time: a failure to write it stops nothing.
void rememberCheckedOpenVpn(const RunDir& dir, const std::string& identity) {
  try {
    dir.writeCheckedOpenVpn(identity);
  } catch (const HelperError&) {
  }
}

int run(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "dns") {
    return runDnsMode(std::vector<std::string>(argv + 2, argv + argc));
  }
  const Command command = parse(argc, argv);
  if (getuid() != 0 || geteuid() != 0) {
    throw HelperError(kTunnelHelperNotRoot, "must run as root (through pkexec or sudo); real uid " +
                                                std::to_string(getuid()) + ", effective uid " +
                                                std::to_string(geteuid()));
  }
  const Invoker user = invokerFromEnvironment();

  if (!command.start) {
    if (auto dir = RunDir::openExisting(user.uid)) {
      stopTunnelOf(user.uid, &*dir);
      dir->removeLeftovers();
    } else {
      stopTunnelOf(user.uid, nullptr);
    }
    return 0;
  }

  // Everything that can refuse without touching anything comes first.
  const std::string text = readUserFile(command.config, user);
  requireNormalisedConfig(text);
  const std::string self = ownPathForOpenVpn();
  const std::string checkedBefore = checkedOpenVpnOf(user.uid);
  const LocatedOpenVpn openVpn = locateOpenVpn(openVpnCandidates(self), checkedBefore);
  const std::vector<std::string> environment = cleanEnvironment(environ);

  RunDir dir = RunDir::create(user.uid);
  if (openVpn.identity != checkedBefore) rememberCheckedOpenVpn(dir, openVpn.identity);
  stopTunnelOf(user.uid, &dir);
  dir.removeLeftovers();
  dir.writeConfigCopy(text);
  execOpenVpn(openVpn.path, openVpnArguments(user, command.authUserPass, self), environment);
  const int err = errno;
  dir.removeLeftovers();
  throw HelperError(kTunnelHelperNoOpenVpn,
                    "cannot run " + openVpn.path + " (" + errnoText(err) + ")");
}

}  // namespace
}  // namespace velmora::tunnel

int main(int argc, char** argv) {
  using namespace velmora::tunnel;
  ensureStandardDescriptors();
  closeInheritedDescriptors();
  umask(077);
  try {
    return run(argc, argv);
  } catch (const HelperError& e) {
    printLine(e.what());
    return e.code();
  } catch (const std::exception& e) {
    printLine(std::string("unexpected failure: ") + e.what());
    return velmora::kTunnelHelperRunDirFailed;
  }
}
