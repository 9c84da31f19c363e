// Ownership and permission checks of programs run as root.
#include "appcore/data/vpn/trusted_executable.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "appcore/domain/exception/vpn/untrusted_executable_exception.h"

namespace velmora {
namespace {

std::string ownerText(uid_t uid) {
  return "it is owned by user id " + std::to_string(uid);
}

struct stat statOrThrow(const std::string& shown, const std::string& path, bool followLinks) {
  struct stat st {};
  int rc = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) {
    throw UntrustedExecutableException(
        shown, "it cannot be inspected (" + std::string(strerror(errno)) + ")");
  }
  return st;
}

}  // namespace

std::string requireSystemExecutable(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), free);
  if (!real) {
    throw UntrustedExecutableException(
        path, "it cannot be resolved (" + std::string(strerror(errno)) + ")");
  }
  const std::string resolved = real.get();
  const std::string via = resolved == path ? "" : " (the link leads to " + resolved + ")";
  struct stat st = statOrThrow(path, resolved, false);
  if (!S_ISREG(st.st_mode)) throw UntrustedExecutableException(path, "it is not a regular file");
  if (st.st_uid != 0) throw UntrustedExecutableException(path, ownerText(st.st_uid) + via);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    throw UntrustedExecutableException(path, "it is writable by group or others" + via);
  }
  // Every folder up to the root: whoever may write one could swap the file.
  std::string dir = resolved;
  while (dir.size() > 1) {
    dir.erase(dir.find_last_of('/'));
    if (dir.empty()) dir = "/";
    struct stat ds = statOrThrow(path, dir, false);
    if (ds.st_uid != 0) {
      throw UntrustedExecutableException(
          path, "its folder " + dir + " is owned by user id " + std::to_string(ds.st_uid));
    }
    if (ds.st_mode & (S_IWGRP | S_IWOTH)) {
      throw UntrustedExecutableException(path,
                                         "its folder " + dir + " is writable by group or others");
    }
  }
  return resolved;
}

void requireOwnExecutable(const std::string& path) {
  struct stat st = statOrThrow(path, path, false);
  if (S_ISLNK(st.st_mode)) throw UntrustedExecutableException(path, "it is a symbolic link");
  if (!S_ISREG(st.st_mode)) throw UntrustedExecutableException(path, "it is not a regular file");
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    throw UntrustedExecutableException(path, ownerText(st.st_uid) + ", neither root nor this user");
  }
  if (st.st_mode & S_IWOTH) throw UntrustedExecutableException(path, "it is writable by others");
}

std::string killExecutable() {
  // Merged-/usr systems have both names for one file; older ones only /bin/kill.
  struct stat st {};
  const char* path = lstat("/usr/bin/kill", &st) == 0 ? "/usr/bin/kill" : "/bin/kill";
  return requireSystemExecutable(path);
}

}  // namespace velmora
