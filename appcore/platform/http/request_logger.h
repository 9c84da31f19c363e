// The request logger: writes each request, response and failure of its client as plain lines
// on standard output, in debug builds only.  Secrets never reach the log: the "Authorization"
// header, the "password" form field and "accessToken" / "userPassword" values in JSON bodies
// are written as "***".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "appcore/platform/http/interceptor.h"

namespace velmora {

class RequestLogger : public Interceptor {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // enabled defaults to the build's debug-log setting; the sink to standard output.
  RequestLogger();
  RequestLogger(bool enabled, Sink sink = {});

  bool enabled() const { return enabled_; }

  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override;
  Task<void> onResponse(HttpResponse response, ResponseInterceptorHandler handler) override;
  Task<void> onError(HttpFailure failure, ErrorInterceptorHandler handler) override;

  // The redacted forms (shared with tests).
  static std::string redactHeader(std::string_view name, const std::string& value);
  static std::string redactForm(const std::string& body);
  static nlohmann::json redactJson(nlohmann::json value);

 private:
  void _write(const std::string& text) const;
  std::string _describeRequest(const HttpRequest& request) const;
  std::string _describeResponse(const HttpResponse& response) const;

  bool enabled_;
  Sink sink_;
};

}  // namespace velmora
