// StartedProcess over GSubprocess: both output pipes are read from the start until
// end-of-file, split into lines and decoded as UTF-8; the exit is reported only after the
// exit status and both end-of-files have arrived.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appcore/platform/process/started_process.h"

namespace velmora {

// Starts argv[0] (looked up on PATH when it has no slash) with argv[1..] and three pipes.
// Throws GErrorException when the program cannot be started.
std::shared_ptr<StartedProcess> spawnProcess(const std::vector<std::string>& argv);

// Splits a byte stream into lines at "\n", "\r\n" or a lone "\r".  A final line end does not
// make an extra empty line.  Lines longer than kMaxLine bytes are cut, so a child that never
// ends a line cannot make the buffer grow without bound.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;
  // Appends the complete lines found in `chunk` to `out`.
  void feed(std::string_view chunk, std::vector<std::string>& out);
  // End of input: the unfinished last line, if any.
  void finish(std::vector<std::string>& out);

 private:
  std::string pending_;
  bool afterCr_ = false;
};

// The text as valid UTF-8: each invalid byte sequence becomes U+FFFD.
std::string toValidUtf8(std::string_view bytes);

}  // namespace velmora
