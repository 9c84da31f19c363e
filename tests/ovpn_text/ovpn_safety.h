// Test helpers shared by the normaliser tests: an independent check that a normalised text holds
// nothing OpenVPN would run, load, read or write, and a way to let the installed OpenVPN read it.
#pragma once

#include <string>
#include <string_view>

namespace velmora::test {

// Adds a gtest failure for every line outside inline blocks whose option (as OpenVPN parses it)
// is one of the dangerous ones, and for any forbidden inline block.
void expectNothingDangerous(std::string_view normalized, const std::string& what);

// What the installed OpenVPN prints (standard output, then standard error) for "--config" of a
// temporary file named fileName that holds `text`; or why it could not be run.
std::string installedOpenVpnSays(std::string_view text, const std::string& fileName);

// Runs the installed OpenVPN on `text` followed by one unknown marker option and returns the
// line number OpenVPN reports for its first option error, or 0 with `said` explaining.  When the
// marker's line comes back, OpenVPN read every line before it without complaint.
int firstOpenVpnOptionError(std::string_view text, std::string* said);

}  // namespace velmora::test
