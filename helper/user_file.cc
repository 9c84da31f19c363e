// Reading and judging the user's configuration (see user_file.h).
#include "helper/user_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "appcore/util/vpn/tunnel_run_paths.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "helper/helper_error.h"

namespace velmora::tunnel {
namespace {

// Every refusal names the path and carries kTunnelHelperFileRefused.
[[noreturn]] void refuseFile(const std::string& path, const std::string& why) {
  throw HelperError(kTunnelHelperFileRefused, "the configuration " + path + " is refused: " + why);
}

// Takes on the user's effective uid, gid and groups for as long as it lives; root's again after.
// The real and saved uid stay root's, so the user can neither signal nor trace the process.
class ActAsUser {
 public:
  // Groups and gid are changed while the effective uid is still root. Once seteuid has switched to
  // the user, the process could no longer change them.
  explicit ActAsUser(const Invoker& user) {
    // Called with 0, getgroups returns only the count, which sizes the saved list that the
    // destructor restores.
    const int count = getgroups(0, nullptr);
    if (count < 0) fatal("cannot read root's groups", errno);
    rootGroups_.resize(static_cast<size_t>(count));
    if (getgroups(count, rootGroups_.data()) != count) fatal("cannot read root's groups", errno);

    int userCount = 64;
    std::vector<gid_t> groups(static_cast<size_t>(userCount));
    // getgrouplist returns -1 when the array is too small and sets userCount to the number needed.
    // The loop grows the array and asks again.
    while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &userCount) < 0) {
      groups.resize(static_cast<size_t>(userCount));
    }
    groups.resize(static_cast<size_t>(userCount));
    if (setgroups(groups.size(), groups.data()) != 0) fatal("cannot take the user's groups", errno);
    if (setegid(user.gid) != 0) fatal("cannot take the user's group", errno);
    if (seteuid(user.uid) != 0) fatal("cannot take the user's identity", errno);
  }
  ~ActAsUser() {
    // Without root's identity back nothing may go on: stop here.
    if (seteuid(0) != 0 || setegid(0) != 0 ||
        setgroups(rootGroups_.size(), rootGroups_.data()) != 0) {
      printLine("cannot take root's identity back (" + errnoText(errno) + ")");
      // _exit ends the process at once, so no more code runs under the user's identity.
      _exit(kTunnelHelperFileRefused);
    }
  }
  ActAsUser(const ActAsUser&) = delete;
  ActAsUser& operator=(const ActAsUser&) = delete;

 private:
  // Also called before anything was switched; restoring root's identity then leaves it as it was.
  [[noreturn]] void fatal(const char* what, int err) {
    // Whatever was switched already goes back before the refusal.
    if (seteuid(0) != 0 || setegid(0) != 0 ||
        setgroups(rootGroups_.size(), rootGroups_.data()) != 0) {
      printLine(std::string(what) + " (" + errnoText(err) + ") and cannot take root's back");
      _exit(kTunnelHelperFileRefused);
    }
    throw HelperError(kTunnelHelperFileRefused, std::string(what) + " (" + errnoText(err) + ")");
  }

  std::vector<gid_t> rootGroups_;
};

// Closes the descriptor whether readUserFile returns or throws.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string readUserFile(const std::string& path, const Invoker& user) {
  if (path.empty()) refuseFile("\"\"", "the path is empty");
  int fd = -1;
  int openError = 0;
  {
    ActAsUser asUser(user);
    // Only the open runs as the user, so the user's own permissions decide access. O_NONBLOCK
    // keeps a FIFO from blocking.
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // errno is taken inside the scope because the ActAsUser destructor's calls may change it.
    openError = errno;
  }
  if (fd < 0) {
    if (openError == ELOOP) refuseFile(path, "it is a symbolic link");
    refuseFile(path, user.name + " cannot open it (" + errnoText(openError) + ")");
  }
  Fd file(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) refuseFile(path, "it cannot be inspected (" + errnoText(errno) + ")");
  if (!S_ISREG(st.st_mode)) refuseFile(path, "it is not a regular file");
  // The file must belong to the user whose rights opened it.
  if (st.st_uid != user.uid) {
    refuseFile(path, "it is owned by user id " + std::to_string(st.st_uid) + ", not by " +
                         user.name + " (" + std::to_string(user.uid) + ")");
  }
  const std::string tooLarge = "it is larger than " + std::to_string(kMaxConfigBytes) + " bytes";
  // This is a first check on the size the file has now; the read below catches any growth after
  // it.
  if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) refuseFile(path, tooLarge);

  // One byte more than allowed tells a file that grew past the limit.
  std::string text(kMaxConfigBytes + 1, '\0');
  size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuseFile(path, "it cannot be read (" + errnoText(errno) + ")");
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // A file of 1048576 bytes at fstat that has since grown by one byte reads 1048577 bytes here and
  // is refused.
  if (have > kMaxConfigBytes) refuseFile(path, tooLarge);
  text.resize(have);
  return text;
}

void requireNormalisedConfig(const std::string& text) {
  const std::string refused = "the configuration is refused: ";
  NormalizedOvpn result;
  try {
    result = normalizeOvpnText(text);
  } catch (const OvpnConfigRejected& e) {
    throw HelperError(kTunnelHelperConfigRefused, refused + e.what());
  }
  // The text is accepted only when normalising returns exactly the same bytes.
  if (result.text == text) return;
  if (!result.warnings.empty()) {
    // "VPN WARNING: directive 'up' on line 3 removed from the configuration: <why>"
    std::string first = result.warnings.front();
    constexpr std::string_view kPrefix = "VPN WARNING: ";
    if (first.starts_with(kPrefix)) first.erase(0, kPrefix.size());
    // Three warnings give the first warning's text followed by " (and 2 more)".
    const size_t more = result.warnings.size() - 1;
    throw HelperError(kTunnelHelperConfigRefused,
                      refused + "normalising would change it: " + first +
                          (more > 0 ? " (and " + std::to_string(more) + " more)" : ""));
  }
  // Reached when normalising changes the text without any warning.
  throw HelperError(kTunnelHelperConfigRefused,
                    refused +
                        "it is not in the normalised form (its cipher lines, line ends or byte "
                        "order mark differ); normalise it first");
}

}  // namespace velmora::tunnel
