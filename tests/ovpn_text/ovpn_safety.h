// Test helpers shared by the normaliser tests: an independent check that a normalised text holds
// nothing OpenVPN would run, load, read or write, and a way to let the installed OpenVPN read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

// Adds a gtest failure for every line outside inline blocks whose option (as OpenVPN parses it)
// is one of the dangerous ones, and for any forbidden inline block.
void expectNothingDangerous(std::string_view normalized, const std::string& what);

// What the installed OpenVPN prints (standard output, then standard error) for "--config" of a
// temporary file named fileName that holds `text`, followed by extraArgs; or why it could not be
// run.
std::string installedOpenVpnSays(std::string_view text, const std::string& fileName,
                                 const std::vector<std::string>& extraArgs = {});

// The settings the installed OpenVPN parsed from `text` that say where it connects and how it
// checks the server: per connection profile its remote, port, protocol, tls-auth key and key
// direction, then the static key, key direction, CA file or folder and certificate type.  Each is
// a line as OpenVPN shows it ("key_direction = 1", "Connection profiles [0]:").  OpenVPN is made
// to stop right after parsing, before it opens a device or the network.  Empty when it did not
// get there (`said` holds what it printed); `pull` gives it credentials as the app does.
std::vector<std::string> openVpnParsedOptions(std::string_view text, bool pull, std::string* said);

// Runs the installed OpenVPN on `text` followed by one unknown marker option and returns the
// line number OpenVPN reports for its first option error, or 0 with `said` explaining.  When the
// marker's line comes back, OpenVPN read every line before it without complaint.
int firstOpenVpnOptionError(std::string_view text, std::string* said);

}  // namespace velmora::test
