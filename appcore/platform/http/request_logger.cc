// Request logging with secrets written as "***".
#include "appcore/platform/http/request_logger.h"

#include <glib.h>
#include <strings.h>

#include <cstdio>
#include <sstream>

#include "velmora/build_config.h"

namespace velmora {

namespace {

constexpr const char* kHidden = "***";

// Compares two names without regard to case, as HTTP header names are compared. The lengths must
// match first, so "Authorization-Extra" never matches "Authorization".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Decodes one form-encoded name. Each '+' becomes a space before percent-decoding, so a plus
// written as "%2B" survives as '+'. When g_uri_unescape_string rejects the text (a bad escape such
// as "%zz"), the '+'-replaced text is returned undecoded.
std::string decodeFormComponent(std::string_view text) {
  std::string plus(text);
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  char* decoded = g_uri_unescape_string(plus.c_str(), nullptr);
  if (decoded == nullptr) return plus;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

// A prefix match, so "application/x-www-form-urlencoded; charset=utf-8" still counts. The match is
// case-sensitive.
bool isFormType(const std::optional<std::string>& type) {
  return type && type->starts_with("application/x-www-form-urlencoded");
}

// Form bodies are redacted field by field. Anything else is tried as JSON; parsing with exceptions
// off yields a discarded value on bad input. Text that is neither is logged unchanged.
std::string describeBody(const std::string& body, const std::optional<std::string>& type) {
  if (isFormType(type)) return RequestLogger::redactForm(body);
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_discarded()) return RequestLogger::redactJson(std::move(json)).dump();
  return body;
}

void describeHeaders(std::ostringstream& out, const HttpHeaders& headers) {
  out << "headers:\n";
  for (const auto& [name, value] : headers.entries()) {
    out << " " << name << ": " << RequestLogger::redactHeader(name, value) << "\n";
  }
}

}  // namespace

// An empty sink makes _write fall back to standard output.
RequestLogger::RequestLogger() : RequestLogger(build::kDebugLog) {}

RequestLogger::RequestLogger(bool enabled, Sink sink) : enabled_(enabled), sink_(std::move(sink)) {}

// Only this one header name is hidden; every other header is logged as sent.
std::string RequestLogger::redactHeader(std::string_view name, const std::string& value) {
  return equalsIgnoringCase(name, "Authorization") ? kHidden : value;
}

// Splits on '&' and looks at each pair. The `<=` bound keeps a trailing empty pair, and `start >
// 0` puts back an '&' before empty pairs, so "&&" comes out as "&&". The name is decoded only for
// the comparison and written as it was: "user=a&pass%77ord=x" becomes "user=a&pass%77ord=***". A
// pair with no '=' is kept even when it is "password".
std::string RequestLogger::redactForm(const std::string& body) {
  std::string out;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string_view pair(body.data() + start, end - start);
    if (!out.empty() || start > 0) out += '&';
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    if (eq != std::string_view::npos && decodeFormComponent(name) == "password") {
      out += std::string(name) + "=" + kHidden;
    } else {
      out += pair;
    }
    start = end + 1;
  }
  return out;
}

// Works on its own copy and recurses through objects and arrays. The two keys are hidden at any
// depth, and their whole value is replaced, even when it is an object. Keys match
// case-sensitively.
nlohmann::json RequestLogger::redactJson(nlohmann::json value) {
  if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if (key == "accessToken" || key == "userPassword") {
        item = kHidden;
      } else {
        item = redactJson(std::move(item));
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) item = redactJson(std::move(item));
  }
  return value;
}

// The stream is flushed after each text, so an entry shows up even if the process ends soon after.
void RequestLogger::_write(const std::string& text) const {
  if (sink_) {
    sink_(text);
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string RequestLogger::_describeRequest(const HttpRequest& request) const {
  std::ostringstream out;
  out << "uri: " << request.url << "\n";
  out << "method: " << request.method << "\n";
  out << "responseType: " << (request.responseType == ResponseType::kJson ? "json" : "plain")
      << "\n";
  if (request.contentType) out << "contentType: " << *request.contentType << "\n";
  if (request.downloadPath) out << "downloadTo: " << *request.downloadPath << "\n";
  describeHeaders(out, request.headers);
  // The body is read as a form only when the request's content type says so.
  if (request.body) out << "data:\n" << describeBody(*request.body, request.contentType) << "\n";
  return out.str();
}

std::string RequestLogger::_describeResponse(const HttpResponse& response) const {
  std::ostringstream out;
  out << "uri: " << response.url << "\n";
  out << "statusCode: " << response.statusCode << " " << response.statusMessage << "\n";
  describeHeaders(out, response.headers);
  // A JSON body is redacted directly. A text body has no content type here, so only the JSON
  // redaction can apply to it. Any other kind of body prints nothing.
  if (const auto* json = std::get_if<nlohmann::json>(&response.body)) {
    out << "body:\n" << redactJson(*json).dump() << "\n";
  } else if (const auto* text = std::get_if<std::string>(&response.body)) {
    out << "body:\n" << describeBody(*text, std::nullopt) << "\n";
  }
  return out.str();
}

Task<void> RequestLogger::onRequest(HttpRequest request, RequestInterceptorHandler handler) {
  // The request is passed on whether or not logging is on. The text is built before the request is
  // moved.
  if (enabled_) _write("*** Request ***\n" + _describeRequest(request) + "\n");
  handler.next(std::move(request));
  co_return;
}

Task<void> RequestLogger::onResponse(HttpResponse response, ResponseInterceptorHandler handler) {
  if (enabled_) _write("*** Response ***\n" + _describeResponse(response) + "\n");
  handler.next(std::move(response));
  co_return;
}

Task<void> RequestLogger::onError(HttpFailure failure, ErrorInterceptorHandler handler) {
  if (enabled_) {
    std::string text =
        "*** HttpFailure ***\nuri: " + failure.request().url + "\n" + failure.toString() + "\n";
    // A failure without a response logs only its URI and its own description.
    if (failure.response()) text += _describeResponse(*failure.response());
    _write(text + "\n");
  }
  handler.next(std::move(failure));
  co_return;
}

}  // namespace velmora
