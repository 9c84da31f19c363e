// The CA paths a configuration may name (see system_ca_path.h).
#include "appcore/util/vpn/system_ca_path.h"

#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view kSystemCertificates = "/etc/ssl/certs";

}  // namespace

bool isSystemCaPath(std::string_view path, RootOnlyKind kind) {
  if (!path.starts_with(kSystemCertificates)) return false;
  std::string_view rest = path.substr(kSystemCertificates.size());
  if (!rest.empty() && rest.front() != '/') return false;  // "/etc/ssl/certsX"

  // Each step of the way, from "/etc" on: a link anywhere on it lives in the folder checked
  // before it, so none can lead elsewhere unless root made it so.
  std::vector<std::string> steps = {"/etc", "/etc/ssl", std::string(kSystemCertificates)};
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the slash
    const size_t end = rest.find('/');
    const std::string_view name = rest.substr(0, end);
    if (name.empty()) {
      // Only a final slash, which names a folder.
      if (!rest.empty() || kind != RootOnlyKind::kFolder) return false;
      break;
    }
    if (name == "." || name == "..") return false;
    steps.push_back(steps.back() + "/" + std::string(name));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const RootOnlyKind stepKind = i + 1 == steps.size() ? kind : RootOnlyKind::kFolder;
    if (!checkRootOnlyPath(steps[i], stepKind).ok()) return false;
  }
  return true;
}

}  // namespace velmora
