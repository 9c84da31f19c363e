// Starts a command through pkexec, the desktop's graphical authorisation prompt.
#pragma once

#include "appcore/domain/command/command_executor.h"

namespace velmora {

class PkexecExecutor : public CommandExecutor {
 public:
  // pkexec's exit code when the user dismissed the prompt.
  static constexpr int kDismissedExitCode = 126;
  // pkexec's exit code when it could not ask at all: no polkit authority (no system bus,
  // no polkitd) or no authentication agent.
  static constexpr int kNoAuthorityExitCode = 127;

  // Fails with PkexecUnavailableException when pkexec is not installed.

  Task<std::shared_ptr<StartedProcess>> start(std::string executable,
                                              std::vector<std::string> arguments) override;
  std::vector<std::string> commandLine(const std::string& executable,
                                       const std::vector<std::string>& arguments) const override;
};

}  // namespace velmora
