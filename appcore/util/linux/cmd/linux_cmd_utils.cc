// Running small commands and reading OpenVPN's version line.
#include "appcore/util/linux/cmd/linux_cmd_utils.h"

#include "appcore/platform/process/gio_process.h"
#include "appcore/util/log_line.h"
#include "appcore/util/vpn/open_vpn_version.h"

namespace velmora {

Task<CommandOutput> LinuxCmdUtils::run(std::vector<std::string> argv) {
  auto process = spawnProcess(argv);
  // Stdin is closed first so a program that reads its input sees end-of-file instead of waiting.
  co_await process->closeStdin();
  auto output = std::make_shared<CommandOutput>();
  std::vector<std::string> outLines, errLines;
  // Whole-output readers: the splitter has already removed the line ends, so they are
  // joined again with "\n".
  auto outSub = process->listenStdout([&outLines](const std::string& l) { outLines.push_back(l); });
  auto errSub = process->listenStderr([&errLines](const std::string& l) { errLines.push_back(l); });
  // The listeners fill the local vectors while the exit code is awaited; they are joined only
  // after this.
  output->exitCode = co_await process->exitCode();
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    // Each line gets "\n" back, so lines "a" and "b" give "a\nb\n" and no lines give an empty
    // text.
    for (const auto& l : lines) text += l + "\n";
    return text;
  };
  output->stdoutText = join(outLines);
  output->stderrText = join(errLines);
  co_return *output;
}

Task<std::optional<std::string>> LinuxCmdUtils::getOpenVpnVersion(std::string path) {
  CommandOutput out;
  try {
    std::vector<std::string> argv{path, "--version"};
    out = co_await run(argv);
  } catch (const std::exception& e) {
    // A program that cannot be started is logged and reported as no version instead of throwing.
    logLine("OpenVPN по пути '" + path + "' недоступен или выдал ошибку: " + e.what());
    co_return std::nullopt;
  }
  logLine("getOpenVpnVersion (путь: " + path + "): exitCode = " + std::to_string(out.exitCode));
  // The exit code is only logged; both streams are searched, joined by a line end so the last
  // stdout line and the first stderr line stay separate.
  std::string text = out.stdoutText + "\n" + out.stderrText;
  // A found but empty line counts as no version.
  if (auto line = findOpenVpnVersionLine(text); line && !line->empty()) co_return line;
  logLine("getOpenVpnVersion error: Не удалось найти сигнатуру OpenVPN в выводе");
  co_return std::nullopt;
}

bool LinuxCmdUtils::supportsDataCiphersByVersion(std::string_view versionLine) {
  // The qualified name reaches the free function; unqualified, lookup inside the class would find
  // this static member first.
  return ::velmora::supportsDataCiphersByVersion(versionLine);
}

}  // namespace velmora
