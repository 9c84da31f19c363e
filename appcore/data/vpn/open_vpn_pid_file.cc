// Reading and trusting OpenVPN's pid file, and telling a live OpenVPN from a reused pid.
#include "appcore/data/vpn/open_vpn_pid_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "appcore/util/string_utils.h"

namespace velmora {
namespace {

std::string readSmallFile(const std::string& path) {
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return {};
  std::string s(text, size);
  g_free(text);
  return s;
}

// What /proc/<pid>/stat holds after the process's name ("pid (comm) S ppid ..." gives
// "S ppid ..."); empty when the process is gone.  The name may hold spaces and parentheses,
// so it ends at the last ")".
std::string statFieldsAfterName(int pid) {
  std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return {};
  return stat.substr(close + 2);
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace

std::optional<int> OpenVpnPidFile::readPid() const {
  int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool trusted =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
  char buf[64];
  ssize_t n = trusted ? read(fd, buf, sizeof buf) : -1;
  close(fd);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  std::string text = trim(std::string_view(buf, static_cast<size_t>(n)));
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

std::optional<int> OpenVpnPidFile::liveOpenVpnPid() const {
  auto pid = readPid();
  if (pid && isOpenVpnAlive(*pid)) return pid;
  return std::nullopt;
}

bool OpenVpnPidFile::isRunning(int pid) {
  // An ended but unreaped process runs no more.
  const std::string fields = statFieldsAfterName(pid);
  return !fields.empty() && fields.front() != 'Z';
}

std::optional<int> OpenVpnPidFile::parentOf(int pid) {
  const std::string fields = statFieldsAfterName(pid);
  if (fields.size() < 3) return std::nullopt;
  int ppid = 0;
  auto [end, ec] = std::from_chars(fields.data() + 2, fields.data() + fields.size(), ppid);
  if (ec != std::errc()) return std::nullopt;
  return ppid;
}

bool OpenVpnPidFile::isOpenVpnAlive(int pid) {
  if (!isRunning(pid)) return false;
  std::string dir = "/proc/" + std::to_string(pid);
  std::string comm = trim(readSmallFile(dir + "/comm"));
  if (contains(comm, "openvpn")) return true;
  gchar* exe = g_file_read_link((dir + "/exe").c_str(), nullptr);
  bool isOpenVpn = false;
  if (exe) {
    gchar* base = g_path_get_basename(exe);
    isOpenVpn = contains(base, "openvpn");
    g_free(base);
    g_free(exe);
  }
  return isOpenVpn;
}

}  // namespace velmora
