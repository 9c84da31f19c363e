// "pkexec <executable> <arguments...>".
#include "appcore/data/command/pkexec_executor.h"

#include "appcore/domain/exception/vpn/pkexec_unavailable_exception.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/process/gio_process.h"

namespace velmora {

// Puts "pkexec" first so the executable becomes pkexec's own first argument: "/usr/bin/ip" with
// {"link"} gives {"pkexec", "/usr/bin/ip", "link"}.
std::vector<std::string> PkexecExecutor::commandLine(
    const std::string& executable, const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"pkexec", executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

Task<std::shared_ptr<StartedProcess>> PkexecExecutor::start(std::string executable,
                                                            std::vector<std::string> arguments) {
  try {
    co_return spawnProcess(commandLine(executable, arguments));
  } catch (const GErrorException& e) {
    // Only a missing pkexec binary (G_SPAWN_ERROR_NOENT) is swallowed here; every other spawn
    // error is rethrown unchanged.
    if (!e.matches(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT)) throw;
  }
  // Reached only after the catch above swallowed NOENT, because a successful spawn has already
  // returned.
  throw PkexecUnavailableException();
}

}  // namespace velmora
