// Version checks on OpenVPN's "--version" output (see open_vpn_version.h).
#include "appcore/util/vpn/open_vpn_version.h"

#include "appcore/util/string_utils.h"

namespace velmora {

namespace {

// Compares two unsigned decimal numbers of any length without converting them, so that an
// absurd version such as "OpenVPN 99999999999999999999.0" is still judged by its value.
int compareDecimal(std::string_view a, std::string_view b) {
  auto stripZeros = [](std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
  };
  a = stripZeros(a);
  b = stripZeros(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<std::string> findOpenVpnVersionLine(std::string_view output) {
  for (std::string_view line : splitLines(output)) {
    if (line.find("OpenVPN") != std::string_view::npos) return std::string(line);
  }
  return std::nullopt;
}

bool supportsDataCiphersByVersion(std::string_view versionLine) {
  static const BytePattern pattern("OpenVPN ([0-9]+)\\.([0-9]+)");
  auto groups = pattern.firstMatch(versionLine);
  if (!groups || groups->size() < 3) return false;
  const int vsTwo = compareDecimal((*groups)[1], "2");
  return vsTwo > 0 || (vsTwo == 0 && compareDecimal((*groups)[2], "5") >= 0);
}

}  // namespace velmora
