// The request and response records that travel through an HttpClient and its interceptor
// chain.  Plain values: interceptors copy and change them freely.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

// Header fields in the order they were first set; names compare without regard to case.
class HttpHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Replaces an existing field of that name (keeping its place) or appends a new one.
  void set(std::string_view name, std::string value);
  // Appends a further field even when one of that name exists (response headers).
  void add(std::string_view name, std::string value);
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  void remove(std::string_view name);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// How a response body is read: JSON (decoded when the content type says JSON) or text.
enum class ResponseType { kJson, kPlain };

// A decoded body: absent, a JSON value (object, array or scalar) or one text.
using HttpBody = std::variant<std::monostate, nlohmann::json, std::string>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute, query included
  HttpHeaders headers;
  std::optional<std::string> body;         // raw bytes as sent
  std::optional<std::string> contentType;  // the body's media type
  ResponseType responseType = ResponseType::kJson;
  // When set, a successful answer's body is streamed to this file instead of being decoded.
  std::optional<std::string> downloadPath;
  // Free-form marks that interceptors leave on a request (for instance "already repeated").
  std::map<std::string, std::string> extra;
};

struct HttpResponse {
  int statusCode = 0;
  std::string statusMessage;
  HttpHeaders headers;
  HttpBody body;
  std::string url;  // where the answer finally came from (after redirects)
};

// Decodes a body by its content type: a non-empty body typed JSON ("application/json" or a
// "+json" type) becomes a JSON value under the JSON response type; an unparsable one stays
// text, as does every other body; an empty body is absent.
HttpBody decodeHttpBody(std::string bytes, std::string_view contentType, ResponseType type);

bool isJsonContentType(std::string_view contentType);

}  // namespace velmora
