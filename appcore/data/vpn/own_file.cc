// Exclusive creation of the tunnel's files in shared folders.
#include "appcore/data/vpn/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

// Uses lstat, so a link at path is judged by its own owner and unlinked itself, never its target;
// ENOENT at either step (nothing there, or removed meanwhile) counts as done.
void removeOwnFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw std::system_error(errno, std::generic_category(), "cannot inspect " + path);
  }
  if (st.st_uid != geteuid()) {
    throw std::system_error(EEXIST, std::generic_category(), path + " belongs to another user");
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
  }
}

// O_EXCL makes the call fail on any existing entry, even a dangling link; the caller owns the
// descriptor and must close it.
int createOwnFile(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path);
  return fd;
}

}  // namespace velmora
