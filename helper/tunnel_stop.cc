// Stopping a user's tunnel (see tunnel_stop.h).
#include "helper/tunnel_stop.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/tunnel_run_paths.h"
#include "helper/helper_error.h"

namespace velmora::tunnel {
namespace {

constexpr int kGoodbyeMs = 15000;
constexpr int kAfterKillMs = 5000;

[[noreturn]] void fail(const std::string& why) {
  throw HelperError(kTunnelHelperStopFailed, why);
}

// A file of /proc whole; nothing when the process is gone.
std::optional<std::string> readProcFile(int procDir, const char* name) {
  const int fd = openat(procDir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > (1u << 20)) break;
  }
  close(fd);
  return text;
}

bool followedBy(const std::vector<std::string>& args, const std::string& option,
                const std::string& value) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option && args[i + 1] == value) return true;
  }
  return false;
}

// Whether /proc/<pid> shows the user's tunnel, read through the process's own /proc folder.
bool procShowsTunnelOf(pid_t pid, uid_t uid) {
  const std::string path = "/proc/" + std::to_string(pid);
  const int procDir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procDir < 0) return false;
  // The scan passes every process of the machine: what rules a process out cheaply comes first,
  // before the full check below.  The folder belongs to the process's effective user (or to
  // root), and a tunnel's command line names one of the two pid files.
  struct stat folder {};
  std::optional<std::string> cmdline;
  std::optional<std::string> status;
  if (fstat(procDir, &folder) == 0 && folder.st_uid == 0)
    cmdline = readProcFile(procDir, "cmdline");
  std::vector<std::string> arguments;
  if (cmdline) arguments = splitOn(*cmdline, '\0');
  if (followedBy(arguments, "--writepid", tunnelPidPath(uid)) ||
      followedBy(arguments, "--writepid", kLegacyTunnelPidPath)) {
    status = readProcFile(procDir, "status");
  }
  close(procDir);
  if (!status) return false;
  return isTunnelOf(uid, *status, arguments) || isLegacyTunnelOf(uid, *status, arguments);
}

int pidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Waits until the process has ended; false when it still runs after `ms`.
bool waitForEnd(int pidfd, int ms) {
  struct pollfd p {
    pidfd, POLLIN, 0
  };
  for (;;) {
    const int rc = poll(&p, 1, ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Stops `pid` if it is the user's tunnel; true when it was and has ended.
bool stopIfTunnel(pid_t pid, uid_t uid) {
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    if (errno == ESRCH) return false;
    fail("cannot pin process " + std::to_string(pid) + " (" + errnoText(errno) + ")");
  }
  // The pidfd is taken before /proc is read: if the process still lives after the reading
  // (signal 0 through the pidfd), the pid was not reused in between and /proc showed it.
  const bool ours = procShowsTunnelOf(pid, uid);
  if (!ours || pidfdSignal(pidfd, 0) != 0) {
    close(pidfd);
    return false;
  }
  bool ended = false;
  if (pidfdSignal(pidfd, SIGTERM) != 0 && errno != ESRCH) {
    const int err = errno;
    close(pidfd);
    fail("cannot signal the tunnel's OpenVPN (process " + std::to_string(pid) + ", " +
         errnoText(err) + ")");
  }
  ended = waitForEnd(pidfd, kGoodbyeMs);
  if (!ended) {
    pidfdSignal(pidfd, SIGKILL);
    ended = waitForEnd(pidfd, kAfterKillMs);
  }
  close(pidfd);
  if (!ended) {
    fail("the tunnel's OpenVPN (process " + std::to_string(pid) +
         ") did not end, not even after SIGKILL");
  }
  return true;
}

std::vector<pid_t> allPids() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) fail("cannot list /proc (" + errnoText(errno) + ")");
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  closedir(proc);
  return pids;
}

}  // namespace

namespace {

// Every uid in the status is root's: "Uid:\t<real>\t<effective>\t<saved>\t<file system>".
bool runsAsRoot(const std::string& status) {
  std::istringstream lines(status);
  bool root = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    int count = 0;
    root = true;
    for (std::string id; ids >> id;) {
      ++count;
      if (id != "0") root = false;
    }
    root = root && count == 4;
    break;
  }
  return root;
}

// The value after `option` in the arguments; empty when there is none.
std::string valueOf(const std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return "";
}

}  // namespace

bool isTunnelOf(uid_t uid, const std::string& status, const std::vector<std::string>& arguments) {
  return runsAsRoot(status) &&
         followedBy(arguments, "--management", tunnelManagementSocketPath(uid)) &&
         followedBy(arguments, "--writepid", tunnelPidPath(uid));
}

bool isLegacyTunnelOf(uid_t uid, const std::string& status,
                      const std::vector<std::string>& arguments) {
  if (!runsAsRoot(status) || !followedBy(arguments, "--writepid", kLegacyTunnelPidPath)) {
    return false;
  }
  // Its configuration was the user's own normalised copy; the path is root's process's, and is
  // looked at without following a link.
  const std::string config = valueOf(arguments, "--config");
  struct stat st {};
  return !config.empty() && config.front() == '/' && lstat(config.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_uid == uid;
}

void stopTunnelOf(uid_t uid, const RunDir* dir) {
  const pid_t self = getpid();
  if (dir != nullptr) {
    if (const auto pid = dir->readPidFile(); pid && *pid != self) {
      if (!stopIfTunnel(*pid, uid)) {
        // Stale, or naming another process: that process is left alone, the file goes.
        if (kill(*pid, 0) == 0) {
          printLine("the pid file names process " + std::to_string(*pid) +
                    ", which is not this user's tunnel; it is left alone");
        }
      }
    }
  }
  // A tunnel whose pid file is missing (not written yet, or removed) is found by what it runs.
  for (pid_t pid : allPids()) {
    if (pid != self && procShowsTunnelOf(pid, uid)) stopIfTunnel(pid, uid);
  }
}

}  // namespace velmora::tunnel
