// Small unprivileged commands of the tunnel code (which, the OpenVPN version probe, chmod,
// xdg-user-dir): started directly, their output collected whole after they end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/platform/async/task.h"

namespace velmora {

struct CommandOutput {
  int exitCode = 0;
  std::string stdoutText;  // valid UTF-8 (invalid bytes replaced)
  std::string stderrText;
};

class LinuxCmdUtils {
 public:
  // Runs argv[0] (looked up on PATH) and waits for its end and both end-of-files.  Throws
  // GErrorException when the program cannot be started.
  static Task<CommandOutput> run(std::vector<std::string> argv);

  // The first line of "<path> --version" that names OpenVPN, or nothing (logged).
  static Task<std::optional<std::string>> getOpenVpnVersion(std::string path);

  // True for "OpenVPN 2.5" and later.
  static bool supportsDataCiphersByVersion(std::string_view versionLine);
};

}  // namespace velmora
