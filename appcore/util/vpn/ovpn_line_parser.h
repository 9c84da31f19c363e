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

// The same, into `out`, whose strings are reused (for loops over many lines).
void parseOvpnLine(std::string_view line, OvpnLineParse& out);

// What the normaliser needs to know of a line, as parseOvpnLine finds it.
struct OvpnLineHead {
  // params[0]: a view into the line, or into the scratch parse for a line that needed one.
  std::string_view name;
  // How many parameters OpenVPN reads (at most kOvpnMaxParams); 0 for a blank or comment line.
  size_t paramCount = 0;
  // As OvpnLineParse::error.
  std::string_view error;

  bool ok() const { return error.empty(); }
};

// The same judgement as parseOvpnLine without copying parameters: a line whose parameters need
// no unquoting (no quote or backslash) is split in place; any other line is parsed in full into
// `scratch`, which must outlive the result.
OvpnLineHead parseOvpnLineHead(std::string_view line, OvpnLineParse& scratch);

}  // namespace velmora
