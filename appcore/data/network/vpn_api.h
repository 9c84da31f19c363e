// VpnApi: the VPN service (server pages, profile, remote settings, purchases, access
// checks), over the ApiClient with its bearer token, identification headers and refresh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appcore/data/network/entity/app_config.h"
#include "appcore/data/network/entity/network_server_purchase_response.h"
#include "appcore/data/network/entity/vpn_user_profile_dto.h"
#include "appcore/domain/entity/server/vpn_servers_info.h"
#include "appcore/platform/async/task.h"
#include "appcore/platform/http/http_client.h"

namespace velmora {

class VpnApi {
 public:
  virtual ~VpnApi() = default;
  // POST "/v1/servers?page=<page>&search=<search>" (first page 1).
  virtual Task<VpnServersInfo> getServers(int64_t page, std::string search) = 0;
  // GET "/v1/profile".
  virtual Task<VpnUserProfileDto> getProfile() = 0;
  // GET "/v1/settings".
  virtual Task<AppConfig> getConfig() = 0;
  // POST "/v1/servers/<id>/buy" with the form field "hours".
  virtual Task<NetworkServerPurchaseResponse> buyServer(int64_t hours, int64_t id) = 0;
  // GET "/v2/servers/check/access/<id>": any 2xx answer grants access.
  virtual Task<void> checkAccess(int64_t id) = 0;
};

class HttpVpnApi : public VpnApi {
 public:
  // baseUrl defaults to the VPN service's address from the build settings.
  explicit HttpVpnApi(std::shared_ptr<HttpClient> client, std::string baseUrl = defaultBaseUrl());
  static std::string defaultBaseUrl();

  Task<VpnServersInfo> getServers(int64_t page, std::string search) override;
  Task<VpnUserProfileDto> getProfile() override;
  Task<AppConfig> getConfig() override;
  Task<NetworkServerPurchaseResponse> buyServer(int64_t hours, int64_t id) override;
  Task<void> checkAccess(int64_t id) override;

 private:
  std::shared_ptr<HttpClient> client_;
  std::string baseUrl_;
};

}  // namespace velmora
