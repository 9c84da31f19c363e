// HttpFailure's text form and the service-message rule.
#include "appcore/platform/http/http_failure.h"

namespace velmora {

// The return after the switch answers for a value that matches no case label, such as an integer
// cast to the enum.
const char* httpFailureKindWords(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::kConnectionTimeout:
      return "connection timeout";
    case HttpFailureKind::kSendTimeout:
      return "send timeout";
    case HttpFailureKind::kReceiveTimeout:
      return "receive timeout";
    case HttpFailureKind::kBadCertificate:
      return "bad certificate";
    case HttpFailureKind::kBadResponse:
      return "bad response";
    case HttpFailureKind::kCancelled:
      return "request cancelled";
    case HttpFailureKind::kConnectionError:
      return "connection error";
    case HttpFailureKind::kUnknown:
      return "unknown";
  }
  return "unknown";
}

namespace {

// The status is classed by its hundreds range: 404 falls in 400-499 and reads as a client error.
// Anything below 100 or from 600 up, 0 included, is non-standard.
const char* statusClassMeaning(int status) {
  if (status >= 100 && status < 200) {
    return "an informational answer: the request was received and is still being processed";
  }
  if (status >= 200 && status < 300) return "a success: the request was received and accepted";
  if (status >= 300 && status < 400) {
    return "a redirection: further action is needed to complete the request";
  }
  if (status >= 400 && status < 500) {
    return "a client error: the request has bad syntax or cannot be fulfilled";
  }
  if (status >= 500 && status < 600) {
    return "a server error: the server failed to fulfil an apparently valid request";
  }
  return "non-standard: it belongs to no status class";
}

}  // namespace

HttpFailure::HttpFailure(HttpFailureKind kind, HttpRequest request,
                         std::optional<HttpResponse> response, std::optional<std::string> message,
                         std::optional<std::string> error)
    : kind_(kind),
      request_(std::move(request)),
      response_(std::move(response)),
      message_(std::move(message)),
      error_(std::move(error)) {
  // The text is built once here, so what() can hand out a pointer that stays valid for as long as
  // the failure lives. With no message the text ends right after the colon and space.
  text_ =
      std::string("HttpFailure [") + httpFailureKindWords(kind_) + "]: " + message_.value_or("");
  if (error_) text_ += "\nError: " + *error_;
}

// For status 503 the message reads "The service answered with status code 503, ..." and ends with
// the server-error meaning from statusClassMeaning.
HttpFailure HttpFailure::badResponse(HttpRequest request, HttpResponse response) {
  int status = response.statusCode;
  std::string message = "The service answered with status code " + std::to_string(status) +
                        ", and this client is set to fail on every status outside 200-299. "
                        "That status is " +
                        statusClassMeaning(status) + ".";
  return HttpFailure(HttpFailureKind::kBadResponse, std::move(request), std::move(response),
                     std::move(message));
}

std::optional<int> HttpFailure::statusCode() const {
  if (!response_) return std::nullopt;
  return response_->statusCode;
}

// The body must be a JSON object whose "message" member is a string. An array, a missing member or
// a numeric "message" gives the fallback. A text body is returned whole, and an absent body gives
// the fallback.
std::string serviceMessageOf(const std::exception& error, const std::string& fallback) {
  const auto* failure = dynamic_cast<const HttpFailure*>(&error);
  if (failure == nullptr || !failure->response()) return fallback;
  const HttpBody& body = failure->response()->body;
  if (const auto* json = std::get_if<nlohmann::json>(&body)) {
    if (!json->is_object()) return fallback;
    auto it = json->find("message");
    if (it == json->end() || !it->is_string()) return fallback;
    return it->get<std::string>();
  }
  if (const auto* text = std::get_if<std::string>(&body)) return *text;
  return fallback;
}

// Rethrowing is the only way to recover the stored exception's type. A thrown value that is not a
// std::exception yields the fallback.
std::string serviceMessageOf(std::exception_ptr error, const std::string& fallback) {
  if (!error) return fallback;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return serviceMessageOf(e, fallback);
  } catch (...) {
    return fallback;
  }
}

// A plain exception and an HttpFailure without a response both give 0, so a caller cannot tell
// them apart by the number.
int httpStatusOf(const std::exception& error) {
  const auto* failure = dynamic_cast<const HttpFailure*>(&error);
  if (failure == nullptr) return 0;
  return failure->statusCode().value_or(0);
}

int httpStatusOf(std::exception_ptr error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return httpStatusOf(e);
  } catch (...) {
    return 0;
  }
}

}  // namespace velmora
