// Documents folder lookup and the download into the configuration cache.
#include "appcore/data/file/file_download_service.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <stdexcept>
#include <system_error>

#include "appcore/platform/async/spawn.h"
#include "appcore/util/linux/cmd/linux_cmd_utils.h"
#include "appcore/util/log_line.h"

namespace velmora {

namespace {
// Process-wide cache of the documents folder. An empty string means not yet known, so a failed
// lookup is tried again on the next call.
std::string& knownDocumentsDirectory() {
  static std::string dir;
  return dir;
}
}  // namespace

Task<std::string> FileDownloadService::documentsDirectory() {
  if (!knownDocumentsDirectory().empty()) co_return knownDocumentsDirectory();
  std::string dir;
  try {
    std::vector<std::string> argv{"xdg-user-dir", "DOCUMENTS"};
    CommandOutput out = co_await LinuxCmdUtils::run(argv);
    // Keeps only the first line and drops the trailing newline. A non-zero exit, or any exception
    // from running the command, leaves dir empty.
    if (out.exitCode == 0) dir = out.stdoutText.substr(0, out.stdoutText.find('\n'));
  } catch (const std::exception&) {
  }
  // An empty or relative answer is refused, so files are never placed relative to the working
  // directory.
  if (dir.empty() || dir.front() != '/') {
    throw std::runtime_error("Unable to get application documents directory");
  }
  // Only an absolute path is cached, so later calls skip the command.
  knownDocumentsDirectory() = dir;
  co_return dir;
}

void FileDownloadService::prepare() {
  // The lookup runs detached, and its failure is dropped here.
  spawn(
      []() -> Task<void> {
        try {
          [[maybe_unused]] std::string dir = co_await documentsDirectory();
        } catch (const std::exception&) {
          // The download looks again and reports it.
        }
      }(),
      "FileDownloadService prepare");
}

Task<std::string> FileDownloadService::downloadAnyFile(std::string fileName, std::string url) {
  // Refuses names that could leave the cache folder or name no file, such as "", "..", or "../x".
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find('/') != std::string::npos) {
    throw std::invalid_argument("not a plain file name: " + fileName);
  }
  std::string folder = co_await documentsDirectory() + "/velmora/cache/vpn";
  // An existing folder is not an error. A new one is created with mode 0700, and a failure throws
  // with errno.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + folder);
  }
  std::string target = folder + "/" + fileName;
  co_await client_->download(url, target);
  debugLog("Скачивание завершено!");
  co_return target;
}

}  // namespace velmora
