// Reading OpenVPN's "--version" output: which line carries the version, and whether that version
// understands the data-cipher options of the normalised configuration (2.5 and later).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The first line of `output` (standard output, a line break, standard error) that contains
// "OpenVPN", untrimmed and without its line end; nothing when no line contains it.
std::optional<std::string> findOpenVpnVersionLine(std::string_view output);

// True when the first "OpenVPN <major>.<minor>" in the line (exactly one space) names 2.5 or
// later.  Numbers of any length are compared exactly.
bool supportsDataCiphersByVersion(std::string_view versionLine);

}  // namespace velmora
