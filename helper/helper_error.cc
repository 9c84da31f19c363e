// One-line messages of the helper (see helper_error.h).
#include "helper/helper_error.h"

#include <unistd.h>

#include <cstring>

#include "appcore/util/vpn/tunnel_run_paths.h"

namespace velmora::tunnel {

std::string errnoText(int err) {
  return std::strerror(err);
}

void printLine(const std::string& message) {
  std::string line(kTunnelHelperLinePrefix);
  for (char c : message) line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  line.push_back('\n');
  // One write, so that lines of processes sharing the stream do not interleave.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace velmora::tunnel
