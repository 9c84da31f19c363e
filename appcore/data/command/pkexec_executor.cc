// "pkexec <executable> <arguments...>".
#include "appcore/data/command/pkexec_executor.h"

#include "appcore/data/command/gio_process.h"

namespace velmora {

std::vector<std::string> PkexecExecutor::commandLine(
    const std::string& executable, const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"pkexec", executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

Task<std::shared_ptr<StartedProcess>> PkexecExecutor::start(std::string executable,
                                                            std::vector<std::string> arguments) {
  co_return spawnProcess(commandLine(executable, arguments));
}

}  // namespace velmora
