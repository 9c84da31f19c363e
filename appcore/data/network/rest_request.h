// What both REST interfaces share: building a request from base URL, path and query, and
// reading a record out of a successful answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "appcore/platform/http/http_client.h"
#include "appcore/platform/http/http_url.h"

namespace velmora {

// A request for method and path under the interface's base URL (combined with the client's).
HttpRequest makeRestRequest(const HttpClient& client, std::string_view baseUrl, std::string method,
                            std::string_view path, const QueryParameters& query = {});

// Makes request carry the form fields as an "application/x-www-form-urlencoded" body.
void setFormBody(HttpRequest& request, const QueryParameters& fields);

// The decoded body of a record answer: present and a JSON object, else JsonFormatError.
const nlohmann::json& recordBody(const HttpResponse& response, std::string_view record);

// "https://" + host + "/api".
std::string serviceBaseUrl(std::string_view host);

}  // namespace velmora
