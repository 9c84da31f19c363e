// A program that would run as root failed its ownership and permission checks: someone other
// than root (or, for the app's own copy, the user) could have changed it.
#pragma once

#include <string>

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class UntrustedExecutableException : public BaseException {
 public:
  // `reason` completes "<path> is not run as root: ...".
  UntrustedExecutableException(const std::string& path, const std::string& reason)
      : BaseException("UntrustedExecutableException", path + " is not run as root: " + reason),
        path_(path) {}

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velmora
