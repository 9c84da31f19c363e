// The tunnel's DNS status file.
#include "appcore/data/vpn/tunnel_dns_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "appcore/util/log_line.h"

namespace velmora {
namespace {

// Cap on the status file; the read buffer is one byte larger so that a file that grew past the cap
// after fstat is still caught by the size check after reading.
constexpr size_t kMaxStatusBytes = 64 * 1024;

// A non-string item makes get throw a nlohmann::json exception, which readTunnelDnsStatus logs and
// turns into nullopt.
std::vector<std::string> texts(const nlohmann::json& value) {
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

// O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; a missing file is
// the quiet case, any other open error is logged.
std::optional<TunnelDns> readTunnelDnsStatus(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      logLine("VPN WARNING: DNS status " + path + " cannot be opened: " + strerror(errno));
    }
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       (st.st_uid == 0 || st.st_uid == geteuid()) &&
                       static_cast<size_t>(st.st_size) <= kMaxStatusBytes;
  if (trusted) {
    text.resize(kMaxStatusBytes + 1);
    size_t have = 0;
    // Reads until end of file or a full buffer, retrying on EINTR; a read error stops the loop
    // with what was read so far, which the parser then judges.
    for (ssize_t n; have < text.size() && (n = read(fd, text.data() + have, text.size() - have));) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      have += static_cast<size_t>(n);
    }
    text.resize(have);
  }
  close(fd);
  if (!trusted || text.size() > kMaxStatusBytes) {
    logLine("VPN WARNING: DNS status " + path + " is not the tunnel's; ignored");
    return std::nullopt;
  }
  try {
    const nlohmann::json json = nlohmann::json::parse(text);
    TunnelDns dns;
    dns.applied = json.at("applied").get<bool>();
    dns.servers = texts(json.at("servers"));
    dns.domains = texts(json.at("domains"));
    dns.warning = json.at("warning").get<std::string>();
    return dns;
  } catch (const nlohmann::json::exception& e) {
    logLine("VPN WARNING: DNS status " + path + " cannot be read: " + e.what());
    return std::nullopt;
  }
}

}  // namespace velmora
