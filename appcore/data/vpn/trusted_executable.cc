// Ownership and permission checks of programs run as root.
#include "appcore/data/vpn/trusted_executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "appcore/domain/exception/vpn/untrusted_executable_exception.h"
#include "appcore/util/vpn/root_only_path.h"

namespace velmora {
namespace {

std::string ownerText(uid_t uid) {
  return "it is owned by user id " + std::to_string(uid);
}

// shown is the name put in the exception, path is what is inspected; with followLinks false, lstat
// describes a link itself so the caller can reject it.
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

// Gives checked.resolved, not path, so the caller runs the very file that was checked;
// checkRootOnlyPath's fault text becomes the exception's reason.
std::string requireSystemExecutable(const std::string& path) {
  const RootOnlyPath checked = checkRootOnlyPath(path, RootOnlyKind::kFile);
  if (!checked.ok()) throw UntrustedExecutableException(path, checked.fault);
  return checked.resolved;
}

// The first failing check throws: a link, then not a regular file, then an owner neither root nor
// the effective user, then the others' write bit; group write is not checked here.
void requireOwnExecutable(const std::string& path) {
  struct stat st = statOrThrow(path, path, false);
  if (S_ISLNK(st.st_mode)) throw UntrustedExecutableException(path, "it is a symbolic link");
  if (!S_ISREG(st.st_mode)) throw UntrustedExecutableException(path, "it is not a regular file");
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    throw UntrustedExecutableException(path, ownerText(st.st_uid) + ", neither root nor this user");
  }
  if (st.st_mode & S_IWOTH) throw UntrustedExecutableException(path, "it is writable by others");
}

}  // namespace velmora
