// Reads the device facts from the system's release files and machine id.
#include "appcore/data/repository/info/linux_device_info_repository.h"

#include <gio/gio.h>

#include <memory>

#include "appcore/platform/async/file_contents.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/util/string_utils.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {

// The file's content, or nothing when it cannot be read.
Task<std::optional<std::string>> readFile(std::string path) {
  // Only GErrorException is turned into nothing; any other exception reaches get().
  try {
    std::string text = co_await loadFileContents(std::move(path));
    co_return text;
  } catch (const GErrorException&) {
    co_return std::nullopt;
  }
}

}  // namespace

LinuxDeviceInfoRepository::LinuxDeviceInfoRepository() : LinuxDeviceInfoRepository(Sources{}) {}

LinuxDeviceInfoRepository::LinuxDeviceInfoRepository(Sources sources)
    : sources_(std::move(sources)) {
  // An empty build number in Sources, including the default-constructed one, falls back to the
  // compiled-in build setting.
  if (sources_.buildNumber.empty()) sources_.buildNumber = build::kBuildNumber;
}

std::optional<std::string> LinuxDeviceInfoRepository::releaseValue(std::string_view content,
                                                                   std::string_view key) {
  std::optional<std::string> found;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    // With CRLF line endings, the trailing carriage return is dropped before the key is compared.
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;

    size_t eq = line.find('=');
    // A line with no "=" or with a second "=" is skipped, e.g. "A=b=c" gives nothing for key A;
    // blank lines fall out here too.
    if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos) continue;
    if (line.substr(0, eq) != key) continue;
    std::string_view value = line.substr(eq + 1);
    // The quotes come off independently: NAME="X" and NAME=X both give X, and so does NAME="X.
    if (value.starts_with('"')) value.remove_prefix(1);
    if (value.ends_with('"')) value.remove_suffix(1);
    // A later assignment overrides an earlier one, as when the file is sourced.
    found = std::string(value);
  }
  return found;
}

Task<DeviceInfo> LinuxDeviceInfoRepository::get() {
  Sources sources = sources_;  // the repository may go away while the files are read
  DeviceInfo info;
  info.appVersion = sources.buildNumber;

  // An unreadable machine id leaves deviceId at its default; trim removes the file's trailing
  // newline.
  if (auto machineId = co_await readFile(sources.machineIdPath)) info.deviceId = trim(*machineId);

  std::optional<std::string> osRelease;
  // The first readable path wins even if it lacks NAME or VERSION; later paths are then not read.
  for (const auto& path : sources.osReleasePaths) {
    osRelease = co_await readFile(path);
    if (osRelease) break;
  }
  info.brand = osRelease ? releaseValue(*osRelease, "NAME") : std::nullopt;
  // A missing file and a missing NAME both end with "Linux".
  if (!info.brand) info.brand = "Linux";
  info.model = osRelease ? releaseValue(*osRelease, "VERSION") : std::nullopt;
  // lsb-release is read only when os-release gave no VERSION. If that file or its LSB_VERSION is
  // missing too, model stays empty.
  if (!info.model) {
    if (auto lsb = co_await readFile(sources.lsbReleasePath)) {
      info.model = releaseValue(*lsb, "LSB_VERSION");
    }
  }
  co_return info;
}

}  // namespace velmora
