// Child processes for tests, started with posix_spawn and reaped with waitpid.
#include "tests/launcher/child_process.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_text.h"

extern char** environ;

namespace velmora::test {

// cond is checked before the deadline, so it always runs at least once; a zero timeout gives a
// single check. Between checks the call sleeps 20 ms.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const EnvChanges& envChanges, const std::optional<std::string>& input) {
  // g_mkdtemp fills in the XXXXXX of tmpl in place, and the resulting path is kept in dir_.
  char tmpl[] = "/tmp/velmora-child.XXXXXX";
  if (g_mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;

  std::vector<std::string> env;
  // Parent variables are copied, except any whose name, the text before the first '=', appears in
  // envChanges.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (envChanges.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : envChanges) {
    // Example: {"HOME": nullopt, "LANG": "C"} drops HOME and replaces LANG with LANG=C.
    if (value) env.push_back(name + "=" + *value);
  }

  std::vector<char*> argv;
  // posix_spawn takes non-const char*. The strings in program and args outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child. The read end reaches the child only through
  // the dup2 onto fd 0, and that new descriptor is not close-on-exec.
  if (input && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = dir_ + "/stdout";
  std::string err = dir_ + "/stderr";
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  } else {
    // Without input, stdin is /dev/null, so a child that reads stdin gets end-of-file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // stdout and stderr go to truncated files in dir_, which the text accessors read later.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn does not search PATH, so program must be a path. It returns an error number
  // instead of setting errno.
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (input) {
    // The parent closes its copy of the read end, so the child sees end-of-file once the write end
    // is closed.
    close(pipeFds[0]);
    if (rc == 0) {
      const std::string& text = *input;
      size_t written = 0;
      // write may be partial, so the loop continues until all text is written, and stops on an
      // error.
      while (written < text.size()) {
        ssize_t n = write(pipeFds[1], text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
    }
    close(pipeFds[1]);
  }
  // strerror(rc) is used because posix_spawn reports its error as the return value.
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  stop();
  std::error_code ec;
  // The error_code overload means a failed removal never throws from the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void ChildProcess::stop() {
  // running() also reaps a child that has already exited, so such a child is never signalled.
  if (!running()) return;
  kill(pid_, SIGTERM);
  // The optional's presence, not the status value, decides here; an exit status of 0 still counts
  // as ended.
  if (!waitExit(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(5));
  }
}

std::string ChildProcess::stdoutText() const {
  return readFile(dir_ + "/stdout");
}

std::vector<std::string> ChildProcess::stdoutLines() const {
  std::vector<std::string> lines;
  std::istringstream in(stdoutText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ChildProcess::stderrText() const {
  return readFile(dir_ + "/stderr");
}

// The whole stdout file is re-read on each poll. rfind(prefix, 0) == 0 is a starts-with test; for
// example, prefix "port=" and line "port=8080" give "8080".
std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) const {
  std::optional<std::string> found;
  waitUntil(
      [&] {
        for (const auto& line : stdoutLines()) {
          if (line.rfind(prefix, 0) == 0) {
            found = line.substr(prefix.size());
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  // A reaped pid cannot be waited on again, so once a status is stored it is returned directly.
  if (status_) return status_;
  waitUntil(
      [&] {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
          // A child killed by a signal reports 128 plus the signal number; SIGTERM (15) gives 143.
          status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return true;
        }
        return false;
      },
      timeout);
  return status_;
}

bool ChildProcess::running() {
  // With a zero timeout this is a single non-blocking waitpid poll.
  return !waitExit(std::chrono::milliseconds(0)).has_value();
}

}  // namespace velmora::test
