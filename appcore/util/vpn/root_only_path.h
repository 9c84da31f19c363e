// Whether only root can change what a path names: what a program run as root, or a file that
// OpenVPN reads as root, must satisfy.
#pragma once

#include <string>

namespace velmora {

enum class RootOnlyKind { kFile, kFolder };

struct RootOnlyPath {
  // The path with every link resolved; empty when it cannot be resolved.
  std::string resolved;
  // Why someone other than root could change it ("it is owned by user id 1000"); empty when
  // nobody but root can.
  std::string fault;

  bool ok() const { return fault.empty(); }
};

// Resolves `path` and checks that it names a regular file (or a folder) owned by root and not
// writable by group or others, and that so is every folder from it up to "/".  What is then
// started or read is `resolved`, so that no link can be turned elsewhere after the check.
RootOnlyPath checkRootOnlyPath(const std::string& path, RootOnlyKind kind);

}  // namespace velmora
