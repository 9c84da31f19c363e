// The VPN service's five requests.
#include "appcore/data/network/vpn_api.h"

#include "appcore/data/network/rest_request.h"
#include "velmora/build_config.h"

namespace velmora {

HttpVpnApi::HttpVpnApi(std::shared_ptr<HttpClient> client, std::string baseUrl)
    : client_(std::move(client)), baseUrl_(std::move(baseUrl)) {}

std::string HttpVpnApi::defaultBaseUrl() {
  return serviceBaseUrl(build::kVpnHost);
}

Task<VpnServersInfo> HttpVpnApi::getServers(int64_t page, std::string search) {
  // The local copy of the pointer lives in the coroutine frame and keeps the client alive across
  // the co_await. baseUrl_ is read before the first suspension, and nothing after it touches this;
  // the methods below follow the same pattern.
  auto client = client_;
  // Page and search go into the query even on this POST, and the body stays empty.
  HttpRequest request = makeRestRequest(*client, baseUrl_, "POST", "/v1/servers",
                                        {{"page", std::to_string(page)}, {"search", search}});
  HttpResponse response = co_await client->fetch(std::move(request));
  co_return VpnServersInfo::fromJson(recordBody(response, "VpnServersInfo"));
}

Task<VpnUserProfileDto> HttpVpnApi::getProfile() {
  auto client = client_;
  HttpResponse response =
      co_await client->fetch(makeRestRequest(*client, baseUrl_, "GET", "/v1/profile"));
  co_return VpnUserProfileDto::fromJson(recordBody(response, "VpnUserProfileDto"));
}

Task<AppConfig> HttpVpnApi::getConfig() {
  auto client = client_;
  HttpResponse response =
      co_await client->fetch(makeRestRequest(*client, baseUrl_, "GET", "/v1/settings"));
  co_return AppConfig::fromJson(recordBody(response, "AppConfig"));
}

Task<NetworkServerPurchaseResponse> HttpVpnApi::buyServer(int64_t hours, int64_t id) {
  auto client = client_;
  HttpRequest request =
      makeRestRequest(*client, baseUrl_, "POST", "/v1/servers/" + std::to_string(id) + "/buy");
  // The hours travel as a form body: hours 24 and id 7 give a POST to ".../v1/servers/7/buy"
  // carrying the form field hours with the value "24".
  setFormBody(request, {{"hours", std::to_string(hours)}});
  HttpResponse response = co_await client->fetch(std::move(request));
  co_return NetworkServerPurchaseResponse::fromJson(
      recordBody(response, "NetworkServerPurchaseResponse"));
}

Task<void> HttpVpnApi::checkAccess(int64_t id) {
  auto client = client_;
  // The answer's body is ignored: whatever fetch throws reaches the caller, and otherwise the
  // check completes normally.
  co_await client->fetch(
      makeRestRequest(*client, baseUrl_, "GET", "/v2/servers/check/access/" + std::to_string(id)));
}

}  // namespace velmora
