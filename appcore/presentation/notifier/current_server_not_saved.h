// A selection whose server could not be stored as the current one: the stored entry, and so
// the current server, stay what they were.  Carries the server and the store's own failure.
#pragma once

#include <string>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class CurrentServerNotSavedException : public BaseException {
 public:
  CurrentServerNotSavedException(VpnServerPtr server, std::string reason)
      : BaseException("CurrentServerNotSavedException", reason),
        server_(std::move(server)),
        reason_(std::move(reason)) {}

  const VpnServerPtr& server() const { return server_; }
  // The store's failure, e.g. "Cannot write preferences for <path>: No space left on device".
  const std::string& reason() const { return reason_; }

 private:
  VpnServerPtr server_;
  std::string reason_;
};

}  // namespace velmora
