// Processes for the helper's tests: started with an exact environment, as a given account,
// with their output in a file; waited for with a pidfd; and what /proc says about them.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/util/string_utils.h"
#include "tests/support/file_text.h"

namespace velmora::test {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

inline std::optional<Account> accountNamed(const std::string& name) {
  const passwd* pw = getpwnam(name.c_str());
  if (pw == nullptr) return std::nullopt;
  return Account{pw->pw_uid, pw->pw_gid, pw->pw_name};
}

struct SpawnOptions {
  SpawnOptions() = default;
  explicit SpawnOptions(std::vector<std::string> environment) : env(std::move(environment)) {}

  std::vector<std::string> env;
  std::optional<Account> as;    // switch to this account (groups, gid, uid) before exec
  std::string output;           // file for standard output and standard error; /dev/null if empty
  std::string inheritedMarker;  // a file opened without O_CLOEXEC, handed down across exec
  std::string input;            // standard input (at most a pipe's buffer); /dev/null if empty
};

// Starts argv[0] (an absolute path) with exactly `options.env`.  -1 when fork fails.
inline pid_t spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string out = options.output.empty() ? "/dev/null" : options.output;
  int inputPipe[2] = {-1, -1};
  if (!options.input.empty()) {
    if (pipe(inputPipe) != 0 || write(inputPipe[1], options.input.data(), options.input.size()) !=
                                    static_cast<ssize_t>(options.input.size())) {
      return -1;
    }
    close(inputPipe[1]);
  }
  const pid_t pid = fork();
  if (pid != 0) {
    if (inputPipe[0] >= 0) close(inputPipe[0]);
    return pid;
  }
  // The child does only what is safe between fork and exec.
  const int in = inputPipe[0] >= 0 ? inputPipe[0] : open("/dev/null", O_RDONLY);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
  if (!options.inheritedMarker.empty() && open(options.inheritedMarker.c_str(), O_RDONLY) < 0) {
    _exit(126);
  }
  if (options.as) {
    const gid_t gid = options.as->gid;
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(options.as->uid) != 0) _exit(126);
  }
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

inline int pidfdOf(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Whether the process ends within `timeout`.
inline bool endsWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const int fd = pidfdOf(pid);
  if (fd < 0) return true;  // gone already
  pollfd p{fd, POLLIN, 0};
  const int rc = poll(&p, 1, static_cast<int>(timeout.count()));
  close(fd);
  return rc > 0;
}

// The exit status of a child of ours that has ended (waits for it); -1 for a signal.
inline int reapChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the process still runs; a zombie child of ours has ended.
inline bool stillRuns(pid_t pid) {
  return !endsWithin(pid, std::chrono::milliseconds(0));
}

struct RunResult {
  int code = -3;
  std::string output;
};

// Runs to the end (at most 60 s) and gives its exit code and output.
inline RunResult runProcess(const std::vector<std::string>& argv, SpawnOptions options,
                            const std::string& outputFile) {
  options.output = outputFile;
  unlink(outputFile.c_str());
  RunResult result;
  const pid_t pid = spawnProcess(argv, options);
  if (pid < 0) return result;
  if (!endsWithin(pid, std::chrono::seconds(60))) kill(pid, SIGKILL);
  result.code = reapChild(pid);
  result.output = readFile(outputFile);
  return result;
}

// The NUL-separated arguments of /proc/<pid>/cmdline (or environ).
inline std::vector<std::string> procList(pid_t pid, const char* file) {
  return splitOn(readFile("/proc/" + std::to_string(pid) + "/" + file), '\0');
}

// Every running process whose arguments hold `piece`.
inline std::vector<pid_t> processesMentioning(const std::string& piece) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    for (const auto& arg : procList(pid, "cmdline")) {
      if (arg.find(piece) != std::string::npos) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Polls `done` every 20 ms for up to `timeout`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct ManagementTalk {
  bool connected = false;
  std::string greeting;  // what OpenVPN said first
  std::string reply;     // what it said to the command
};

// Connects to a management socket as `as` (a forked child that takes on the account first) and
// reads the greeting, then sends `command` (a line) and reads the answer.  Each read ends at the
// end of a line holding `until`, at end of file or after 3 s.
inline ManagementTalk talkToManagement(const Account& as, const std::string& socketPath,
                                       const std::string& command) {
  int fds[2];
  ManagementTalk talk;
  if (pipe(fds) != 0) return talk;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const gid_t gid = as.gid;
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(as.uid) != 0) _exit(126);
    auto readUntil = [](int s, const char* marker) {
      std::string got;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[1024];
        const ssize_t n = read(s, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        const size_t at = got.find(marker);
        if (at != std::string::npos && got.find('\n', at) != std::string::npos) break;
      }
      return got;
    };
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    std::string report = "0";
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      report = "1" + readUntil(s, ">HOLD:");
      report.push_back('\0');
      const std::string line = command + "\n";
      send(s, line.data(), line.size(), MSG_NOSIGNAL);
      report += readUntil(s, ":");
    }
    const char* data = report.data();
    size_t left = report.size();
    while (left > 0) {
      const ssize_t n = write(fds[1], data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[1024];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (pid > 0) reapChild(pid);
  talk.connected = !report.empty() && report[0] == '1';
  if (talk.connected) {
    const size_t nul = report.find('\0');
    talk.greeting = report.substr(1, nul == std::string::npos ? std::string::npos : nul - 1);
    if (nul != std::string::npos) talk.reply = report.substr(nul + 1);
  }
  return talk;
}

}  // namespace velmora::test
