// "sudo -S <executable> <arguments...>" with the password on standard input.
#include "appcore/data/command/sudo_executor.h"

#include <gio/gio.h>
#include <string.h>

#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/process/gio_process.h"

namespace velmora {

SudoExecutor::~SudoExecutor() {
  explicit_bzero(password_.data(), password_.size());
}

std::vector<std::string> SudoExecutor::commandLine(
    const std::string& executable, const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"sudo", "-S", executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

Task<std::shared_ptr<StartedProcess>> SudoExecutor::start(std::string executable,
                                                          std::vector<std::string> arguments) {
  auto process = spawnProcess(commandLine(executable, arguments));
  std::string line = password_ + "\n";
  try {
    co_await process->writeStdin(line);
  } catch (const GErrorException& e) {
    // sudo may end before reading (no sudoers entry, no tty rules): what it printed and its
    // exit code tell the caller why; a broken pipe here adds nothing.
    if (!e.matches(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE)) {
      explicit_bzero(line.data(), line.size());
      throw;
    }
  }
  explicit_bzero(line.data(), line.size());
  try {
    co_await process->closeStdin();
  } catch (const GErrorException& e) {
    if (!e.matches(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE)) throw;
  }
  co_return process;
}

}  // namespace velmora
