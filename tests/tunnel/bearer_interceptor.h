// Signs every request with one bearer token, as the VPN service client does once signed in:
// the tunnel tests download configurations without the account stores.
#pragma once

#include <string>
#include <utility>

#include "appcore/platform/http/interceptor.h"

namespace velmora::test {

class BearerInterceptor : public Interceptor {
 public:
  explicit BearerInterceptor(std::string token) : token_(std::move(token)) {}
  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override {
    request.headers.set("Authorization", "Bearer " + token_);
    handler.next(std::move(request));
    co_return;
  }

 private:
  std::string token_;
};

}  // namespace velmora::test
