// The two service clients as distinct types, so the provider container can tell the
// authentication client from the VPN service client.  They add no behaviour.
#pragma once

#include <memory>

#include "appcore/platform/http/http_client.h"

namespace velmora {

struct AuthClient {
  std::shared_ptr<HttpClient> client;
};

struct ApiClient {
  std::shared_ptr<HttpClient> client;
};

}  // namespace velmora
