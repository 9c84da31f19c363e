// Starts a command as it is, without elevation.
#pragma once

#include "appcore/domain/command/command_executor.h"

namespace velmora {

class DefaultExecutor : public CommandExecutor {
 public:
  Task<std::shared_ptr<StartedProcess>> start(std::string executable,
                                              std::vector<std::string> arguments) override;
  std::vector<std::string> commandLine(const std::string& executable,
                                       const std::vector<std::string>& arguments) const override;
};

}  // namespace velmora
