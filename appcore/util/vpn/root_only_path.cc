// Ownership and permission checks of paths used as root (see root_only_path.h).
#include "appcore/util/vpn/root_only_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velmora {
namespace {

// Fills `fault` when the thing itself cannot be looked at.
bool inspect(const std::string& path, struct stat& st, std::string& fault) {
  // lstat does not follow a link, so a link found here is judged as a link, not as the thing it
  // points to.
  if (lstat(path.c_str(), &st) == 0) return true;
  fault = "it cannot be inspected (" + std::string(strerror(errno)) + ")";
  return false;
}

}  // namespace

// Resolves every link first, so that every later check applies to the final target.
RootOnlyPath checkRootOnlyPath(const std::string& path, RootOnlyKind kind) {
  RootOnlyPath result;
  // realpath allocates the buffer itself; the unique_ptr frees it.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), free);
  if (!real) {
    result.fault = "it cannot be resolved (" + std::string(strerror(errno)) + ")";
    return result;
  }
  result.resolved = real.get();
  // For example, when "/a/link" resolves to "/b/file", the owner and mode faults end with " (the
  // link leads to /b/file)".
  const std::string via =
      result.resolved == path ? "" : " (the link leads to " + result.resolved + ")";
  struct stat st {};
  if (!inspect(result.resolved, st, result.fault)) return result;
  if (kind == RootOnlyKind::kFile && !S_ISREG(st.st_mode)) {
    result.fault = "it is not a regular file";
    return result;
  }
  if (kind == RootOnlyKind::kFolder && !S_ISDIR(st.st_mode)) {
    result.fault = "it is not a folder";
    return result;
  }
  if (st.st_uid != 0) {
    result.fault = "it is owned by user id " + std::to_string(st.st_uid) + via;
    return result;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    result.fault = "it is writable by group or others" + via;
    return result;
  }
  // Every folder up to the root: whoever may write one could swap what it holds.
  std::string dir = result.resolved;
  // Walks up from the resolved path; "/etc/ssl/certs/x.pem" checks "/etc/ssl/certs", "/etc/ssl",
  // "/etc" and then "/". realpath yields an absolute path, so a slash is always found.
  while (dir.size() > 1) {
    dir.erase(dir.find_last_of('/'));
    if (dir.empty()) dir = "/";
    struct stat ds {};
    if (!inspect(dir, ds, result.fault)) return result;
    if (ds.st_uid != 0) {
      result.fault = "its folder " + dir + " is owned by user id " + std::to_string(ds.st_uid);
      return result;
    }
    if (ds.st_mode & (S_IWGRP | S_IWOTH)) {
      result.fault = "its folder " + dir + " is writable by group or others";
      return result;
    }
  }
  // On success, `resolved` is set and `fault` is empty.
  return result;
}

}  // namespace velmora
