// How OpenVPN 2.6 reads one line of a configuration file, reproduced so that the normaliser judges
// a line exactly as OpenVPN will: parameters split at white space, "..." and '...' quoting,
// backslash escapes, comments at "#" or ";", and a leading "--" dropped from the option name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct OvpnLineParse {
  // Empty for a blank or comment line.  params[0] is the option name, "--" already removed.
  std::vector<std::string> params;
  // Why OpenVPN would refuse the line (unclosed quote, bad backslash); empty when it parses.
  std::string error;

  bool ok() const { return error.empty(); }
};

// OpenVPN reads at most this many parameters from one line and ignores the rest of it.
inline constexpr size_t kOvpnMaxParams = 16;

// `line` comes without its line end; it is parsed as OpenVPN sees it in a file, followed by "\n".
// Must not contain NUL (OpenVPN would stop reading the line there).
OvpnLineParse parseOvpnLine(std::string_view line);

}  // namespace velmora
