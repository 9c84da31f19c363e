// How the helper refuses: an exit code of tunnel_run_paths.h and the one line that says why.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::tunnel {

class HelperError : public std::runtime_error {
 public:
  HelperError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// strerror(err) in words, for the end of a message.
std::string errnoText(int err);

// Writes "velmora-tunnel: <message>" as one line on standard error; line breaks and other
// control characters in the message are shown as spaces.
void printLine(const std::string& message);

}  // namespace velmora::tunnel
