// Direct start: the executable with its arguments.
#include "appcore/data/command/default_executor.h"

#include "appcore/platform/process/gio_process.h"

namespace velmora {

// Builds argv with the executable first and the arguments after it, unchanged: for "ls" and {"-l"}
// the result is {"ls", "-l"}.
std::vector<std::string> DefaultExecutor::commandLine(
    const std::string& executable, const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

Task<std::shared_ptr<StartedProcess>> DefaultExecutor::start(std::string executable,
                                                             std::vector<std::string> arguments) {
  // Nothing is awaited before co_return, so the task completes as soon as spawnProcess returns.
  co_return spawnProcess(commandLine(executable, arguments));
}

}  // namespace velmora
