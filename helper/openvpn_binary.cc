// Locating OpenVPN root-side (see openvpn_binary.h).
#include "helper/openvpn_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "appcore/util/vpn/open_vpn_version.h"
#include "appcore/util/vpn/root_only_path.h"
#include "appcore/util/vpn/tunnel_run_paths.h"
#include "helper/helper_error.h"

// The process's own environment, read only by cleanEnvironment, so a started program gets PATH and
// plain locale variables instead of whatever the caller set.
extern char** environ;

namespace velmora::tunnel {
namespace {

// The timeout message in versionOutput says "10 s", so that text has to change together with this
// value.
constexpr int kVersionTimeoutMs = 10000;
// The cap is checked before each append of up to 4096 bytes, so the kept output can run past it by
// less than one buffer.
constexpr size_t kVersionOutputMax = 1 << 16;

// "en_US.UTF-8", "C", "de_DE@euro": letters, digits and "_.@-", not starting with "." and
// without "/", so it cannot name a locale file elsewhere.
bool isPlainLocaleName(const std::string& value) {
  // "/" is missing from the accepted characters, and a leading "." is rejected here. So "../x" and
  // "/tmp/x" both fail, while "en_US.UTF-8" passes.
  if (value.empty() || value.size() > 64 || value.front() == '.') return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '@' || c == '-';
  });
}

// The monotonic clock keeps the deadline from stretching or shrinking when the wall clock is set.
long long nowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Standard output and standard error of "<program> --version" together, read to the end.
std::string versionOutput(const std::string& program, std::string& fault) {
  int pipeFds[2];
  // O_CLOEXEC on both ends means only the dup2'd copies on descriptors 1 and 2 reach the executed
  // program. It also keeps other children of the helper from holding the pipe open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    fault = "cannot run it (" + errnoText(errno) + ")";
    return {};
  }
  // The environment and argv are built before fork, so the child only duplicates descriptors and
  // calls execve, with no allocation in between.
  const std::vector<std::string> env = cleanEnvironment(environ);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--version"), nullptr};
  const pid_t child = fork();
  if (child < 0) {
    fault = "cannot run it (" + errnoText(errno) + ")";
    close(pipeFds[0]);
    close(pipeFds[1]);
    return {};
  }
  if (child == 0) {
    // Standard input comes from /dev/null, so the program cannot wait for terminal input.
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0 ||
        dup2(pipeFds[1], STDERR_FILENO) < 0) {
      // The exit status is never read. A child that could not run therefore shows up as empty
      // output, which the caller reports as naming no version.
      _exit(127);
    }
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  // The parent must drop its write end, or read would never see end of file while the parent
  // itself still holds a writer.
  close(pipeFds[1]);
  std::string output;
  const long long deadline = nowMs() + kVersionTimeoutMs;
  bool timedOut = false;
  for (;;) {
    // The remaining time is recomputed on every pass, so the 10 s bound covers the whole run, not
    // each read.
    const long long left = deadline - nowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd p {
      pipeFds[0], POLLIN, 0
    };
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    // A poll error other than EINTR ends the loop with timedOut false, so the output read so far
    // is returned without a fault.
    if (rc <= 0) {
      timedOut = rc == 0;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file means every write end is closed. A descendant that keeps the pipe open holds the
    // loop until the deadline.
    if (n <= 0) break;
    // Past the cap, data is still read and dropped, so the child never blocks on a full pipe.
    if (output.size() < kVersionOutputMax) output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  // The child is killed only on timeout. After end of file it has finished or is about to, and
  // waitpid collects it.
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  // The child is always reaped, retrying on EINTR, so no zombie is left behind.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) fault = "its --version did not finish within 10 s";
  return output;
}

}  // namespace

std::vector<std::string> cleanEnvironment(char** environment) {
  // The fixed PATH always comes first. Only the three locale names below may follow it, each at
  // most once.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
    const std::string prefix = std::string(name) + "=";
    // A null environment gives just the PATH entry.
    for (char** e = environment; e != nullptr && *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!entry.starts_with(prefix)) continue;
      // Only the first entry with the name counts. If its value is not plain, the variable is left
      // out and later duplicates are not looked at.
      if (isPlainLocaleName(entry.substr(prefix.size()))) env.push_back(entry);
      break;
    }
  }
  return env;
}

std::vector<std::string> openVpnCandidates(const std::string& helperPath) {
  std::vector<std::string> candidates = {"/usr/sbin/openvpn", "/usr/bin/openvpn",
                                         "/usr/local/sbin/openvpn"};
  if (!helperPath.empty()) {
    // For "/opt/x/libexec/helper", folder is "/opt/x/libexec", so the extra candidate is
    // "/opt/x/bin/openvpn".
    const std::filesystem::path folder = std::filesystem::path(helperPath).parent_path();
    candidates.push_back((folder.parent_path() / "bin" / "openvpn").string());
  }
  return candidates;
}

std::string openVpnIdentity(const std::string& path) {
  struct stat st {};
  // stat follows links. A failure gives an empty identity, which the caller never matches against
  // checkedBefore.
  if (stat(path.c_str(), &st) != 0) return "";
  std::string identity = path;
  // The change time is included because chmod or chown leave the modification time alone but still
  // move the change time.
  for (const long long value :
       {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
        static_cast<long long>(st.st_size), static_cast<long long>(st.st_mode),
        static_cast<long long>(st.st_uid), static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
        static_cast<long long>(st.st_ctim.tv_nsec)}) {
    identity += " " + std::to_string(value);
  }
  return identity;
}

LocatedOpenVpn locateOpenVpn(const std::vector<std::string>& candidates,
                             const std::string& checkedBefore) {
  std::string faults;
  for (const auto& candidate : candidates) {
    struct stat st {};
    std::string fault;
    std::string resolved;
    // lstat only separates "missing" from the other faults. A dangling link passes it and is then
    // judged by checkRootOnlyPath.
    if (lstat(candidate.c_str(), &st) != 0) {
      fault = "missing";
    } else {
      const RootOnlyPath checked = checkRootOnlyPath(candidate, RootOnlyKind::kFile);
      fault = checked.fault;
      resolved = checked.resolved;
    }
    // The identity is taken of the resolved path, the same file that --version runs, so it can
    // match one stored by an earlier start.
    const std::string identity = fault.empty() ? openVpnIdentity(resolved) : "";
    // When checkedBefore is empty, nothing matches, because a match needs a non-empty identity.
    if (!identity.empty() && identity == checkedBefore) return {resolved, identity};
    if (fault.empty()) {
      // If the identity came out empty but the path check passed, the version is still asked. The
      // returned identity is then empty.
      const std::string output = versionOutput(resolved, fault);
      if (fault.empty()) {
        const auto line = findOpenVpnVersionLine(output);
        if (!line) {
          fault = "its --version names no OpenVPN version";
        } else if (!supportsDataCiphersByVersion(*line)) {
          // At most 60 characters of the version line are quoted.
          fault = "it is older than 2.5 (" + line->substr(0, 60) + ")";
        } else {
          return {resolved, identity};
        }
      }
    }
    // An example of the result: "/usr/sbin/openvpn: missing; /usr/bin/openvpn: it is older than
    // 2.5 (...)".
    faults += (faults.empty() ? "" : "; ") + candidate + ": " + fault;
  }
  // This is reached only after every candidate has failed. An empty candidate list gives empty
  // parentheses.
  throw HelperError(kTunnelHelperNoOpenVpn,
                    "no root-owned OpenVPN 2.5 or later was found (" + faults + ")");
}

}  // namespace velmora::tunnel
