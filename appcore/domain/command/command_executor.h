// The one seam through which privileged programs are started: directly, through pkexec or
// through sudo with a password on its standard input.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appcore/platform/async/task.h"
#include "appcore/platform/process/started_process.h"

namespace velmora {

class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;

  // Starts the program with pipes for all three standard streams, the caller's environment
  // and working folder, and no shell.  Fails with the start error when it cannot run.
  virtual Task<std::shared_ptr<StartedProcess>> start(std::string executable,
                                                      std::vector<std::string> arguments) = 0;

  // The full command line start() runs, program first.
  virtual std::vector<std::string> commandLine(const std::string& executable,
                                               const std::vector<std::string>& arguments) const = 0;
};

using CommandExecutorPtr = std::shared_ptr<CommandExecutor>;

}  // namespace velmora
