// Starts a command through "sudo -S", feeding the user's password on standard input.  The
// password lives only in this object's memory; it is never logged or written anywhere else.
#pragma once

#include <string>

#include "appcore/domain/command/command_executor.h"

namespace velmora {

class SudoExecutor : public CommandExecutor {
 public:
  explicit SudoExecutor(std::string password = {}) : password_(std::move(password)) {}
  ~SudoExecutor() override;
  SudoExecutor(const SudoExecutor&) = delete;
  SudoExecutor& operator=(const SudoExecutor&) = delete;

  // Starts sudo, writes the password and a line break, flushes and closes standard input,
  // and only then hands the process back.  An empty password is sent as a bare line break.
  Task<std::shared_ptr<StartedProcess>> start(std::string executable,
                                              std::vector<std::string> arguments) override;
  std::vector<std::string> commandLine(const std::string& executable,
                                       const std::vector<std::string>& arguments) const override;

  bool hasPassword() const { return !password_.empty(); }

 private:
  std::string password_;
};

}  // namespace velmora
