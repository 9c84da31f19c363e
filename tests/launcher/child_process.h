// A child process for tests: started with extra or removed environment variables and optional
// standard input, its output kept in files, stopped (by its pid) when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// Polls cond until it holds or the timeout passes; gives the last result.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const EnvChanges& env = {}, const std::optional<std::string>& input = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::vector<std::string> stdoutLines() const;
  std::string stdoutText() const;
  std::string stderrText() const;
  // The first stdout line starting with prefix (the prefix removed), waiting up to timeout.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout) const;
  // The exit status (128 + signal when killed), or nullopt if still running after timeout.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool running();
  // SIGTERM, then SIGKILL if it does not end.
  void stop();

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace velmora::test
