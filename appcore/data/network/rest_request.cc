// Request building shared by AuthApi and VpnApi.
#include "appcore/data/network/rest_request.h"

#include "appcore/util/json_record.h"

namespace velmora {

// The URL is joinRequestUrl over the interface's base URL combined with the client's, then path
// and query. The body stays empty, and the answer is asked for as JSON.
HttpRequest makeRestRequest(const HttpClient& client, std::string_view baseUrl, std::string method,
                            std::string_view path, const QueryParameters& query) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = joinRequestUrl(combineBaseUrls(baseUrl, client.settings().baseUrl), path, query);
  request.responseType = ResponseType::kJson;
  return request;
}

void setFormBody(HttpRequest& request, const QueryParameters& fields) {
  request.contentType = "application/x-www-form-urlencoded";
  request.body = encodeForm(fields);
}

// The returned reference points into response, so response must outlive it. A non-JSON body, an
// array or null all throw, e.g. "AppConfig: the answer's body is not a JSON object".
const nlohmann::json& recordBody(const HttpResponse& response, std::string_view record) {
  const auto* json = std::get_if<nlohmann::json>(&response.body);
  if (json == nullptr || !json->is_object()) {
    throw JsonFormatError(std::string(record) + ": the answer's body is not a JSON object");
  }
  return *json;
}

std::string serviceBaseUrl(std::string_view host) {
  return "https://" + std::string(host) + "/api";
}

}  // namespace velmora
