// HttpFailure: how every unsuccessful service call fails (transport problem, time-out, bad
// certificate or a status outside 200-299), and the rule screens use to read the service's
// own "message" out of one.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/platform/http/http_types.h"

namespace velmora {

enum class HttpFailureKind {
  kConnectionTimeout,
  kSendTimeout,
  kReceiveTimeout,
  kBadCertificate,
  kBadResponse,
  kCancelled,
  kConnectionError,
  kUnknown,
};

// The words of a kind in the failure's text form ("connection timeout", "bad response", ...).
const char* httpFailureKindWords(HttpFailureKind kind);

class HttpFailure : public std::exception {
 public:
  HttpFailure(HttpFailureKind kind, HttpRequest request, std::optional<HttpResponse> response,
              std::optional<std::string> message, std::optional<std::string> error = std::nullopt);

  // A failure for an answer whose status is outside 200-299; the message explains the status.
  static HttpFailure badResponse(HttpRequest request, HttpResponse response);

  HttpFailureKind kind() const { return kind_; }
  const HttpRequest& request() const { return request_; }
  const std::optional<HttpResponse>& response() const { return response_; }
  const std::optional<std::string>& message() const { return message_; }
  // The text of the underlying error (socket error, time-out and the like).
  const std::optional<std::string>& error() const { return error_; }
  // The response's status, or nothing when no answer arrived.
  std::optional<int> statusCode() const;

  // "HttpFailure [<kind words>]: <message>", plus "\nError: <error>" when an error is present.
  const std::string& toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  HttpFailureKind kind_;
  HttpRequest request_;
  std::optional<HttpResponse> response_;
  std::optional<std::string> message_;
  std::optional<std::string> error_;
  std::string text_;
};

// The service's message carried by a failure: the text under "message" of a JSON object
// body, or a whole text body; otherwise (another body, no answer, not an HttpFailure at all)
// the caller's fallback.
std::string serviceMessageOf(const std::exception& error, const std::string& fallback);
std::string serviceMessageOf(std::exception_ptr error, const std::string& fallback);

// The status code of a failure for callers that branch on a number: 0 when the failure is
// not an HttpFailure or no answer arrived.
int httpStatusOf(const std::exception& error);
int httpStatusOf(std::exception_ptr error);

}  // namespace velmora
