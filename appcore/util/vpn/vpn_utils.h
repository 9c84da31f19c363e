// The core of configuration normalisation: a downloaded OpenVPN configuration in, the text of
// its normalised copy out.  Reading and writing the files is the caller's part; the only thing
// outside the text that it looks at is the ownership of a system CA path the text names.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The configuration cannot be made safe to run: not strict UTF-8, a control character, a line
// longer than OpenVPN reads, a line OpenVPN cannot parse, or a malformed inline block.  The
// message names the reason and the line; it never quotes the line, which may hold key material.
class OvpnConfigRejected : public std::runtime_error {
 public:
  OvpnConfigRejected(size_t line, const std::string& reason);

  // 1-based line number of the input (lines end at LF, CR LF or CR).
  size_t line() const { return line_; }

 private:
  size_t line_;
};

struct NormalizedOvpn {
  // The lines joined with "\n", no line break after the last one.
  std::string text;
  // Complete log lines, each beginning "VPN WARNING: ", one per directive that was dropped.
  std::vector<std::string> warnings;
};

// The longest line (in bytes, without its line end) that OpenVPN 2.6 reads as one line.  A longer
// line is an error outside inline blocks and is silently cut in two inside them, where the second
// half could pass for a closing tag.
inline constexpr size_t kOvpnMaxLineBytes = 254;

// Normalises a configuration: keeps comments, blank lines, allowed directives, key-material
// inline blocks and <connection> blocks (whose lines pass the same rules) unchanged, and a ca or
// capath that names root's own certificates below /etc/ssl/certs; drops data-cipher lines
// silently and with a warning every other directive that is not an ordinary client directive
// (a key file's direction stays, as key-direction in its place) and every <auth-user-pass>
// block; then appends the fixed cipher lines.  A UTF-8 byte order mark at the start is removed.
// Normalising the result again changes nothing.  Throws OvpnConfigRejected.
NormalizedOvpn normalizeOvpnText(std::string_view input);

}  // namespace velmora
