// Building request URLs and form bodies the same way for every REST interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// A URL query component: unreserved characters stay, a space becomes "+", every other byte
// is percent-encoded.
std::string encodeQueryComponent(std::string_view text);

// "name=value&..." with names and values encoded as query components, in the given order.
std::string encodeForm(const QueryParameters& fields);

// The base URL a request uses: the interface's own base URL when it is set (resolved against
// the client's when it is relative), else the client's.
std::string combineBaseUrls(std::string_view interfaceBaseUrl, std::string_view clientBaseUrl);

// base + path (a path that is itself an http(s) URL is used alone), with a doubled slash
// after the scheme's "://" collapsed, and the encoded query appended.
std::string joinRequestUrl(std::string_view baseUrl, std::string_view path,
                           const QueryParameters& query = {});

// The URL's scheme in lower case ("https"); empty when it has none.
std::string urlScheme(const std::string& url);

}  // namespace velmora
