// UserToken: the signed-in account's access token as the rest of the app uses it.  Only
// accessToken is read (as the bearer token); the other fields are kept alongside it.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

struct UserToken {
  std::string accessToken;
  std::string tokenType;
  int64_t expiresIn = 0;
  bool defaultRedirect = false;

  bool operator==(const UserToken&) const = default;
};

}  // namespace velmora
