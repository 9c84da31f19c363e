// An in-process ServerRepository for the catalogue's logic: its pages, failures and slow
// answers are exactly what a case needs, which the sandbox's fixed catalogue cannot give.
// The network repository itself is covered against the sandbox (network_catalogue_test.cc).
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appcore/domain/repository/server_repository.h"
#include "appcore/platform/async/gio_await.h"

namespace velmora::test {

inline VpnServerPtr makeServer(int64_t id, std::string ip = "", int64_t ping = 10) {
  VpnServer s;
  s.id = id;
  s.country = "Country " + std::to_string(id);
  s.ip = ip.empty() ? "10.0.0." + std::to_string(id) : std::move(ip);
  s.ping = ping;
  s.iconUrl = "https://flags.example/" + std::to_string(id) + ".png";
  s.userName = "user" + std::to_string(id);
  s.userPassword = "pass" + std::to_string(id);
  s.vpnConfigUrl = "https://vpn.example/config/" + std::to_string(id) + ".ovpn";
  s.downloadSpeed = 100;
  s.uploadSpeed = 50.5;
  s.hostName = "host" + std::to_string(id) + ".example";
  s.onlyAuth = id % 2 == 0;
  s.hourPriceInCoins = id;
  s.compatMode = 1;
  s.type = id % 3 == 0 ? VpnServerType::kPremium : VpnServerType::kDefault;
  return std::make_shared<const VpnServer>(std::move(s));
}

class InProcessServerRepository : public ServerRepository {
 public:
  struct Request {
    int64_t page;
    std::string search;
  };

  // Pages of the given sizes with ids counting up from 1; the last page has no successor.
  static std::shared_ptr<InProcessServerRepository> withPages(const std::vector<int>& sizes) {
    auto repo = std::make_shared<InProcessServerRepository>();
    int64_t total = 0;
    for (int size : sizes) total += size;
    int64_t id = 1;
    for (size_t p = 0; p < sizes.size(); ++p) {
      VpnServersInfo page;
      page.hasMorePage = p + 1 < sizes.size();
      page.totalCount = total;
      page.onPage = sizes[p];
      for (int i = 0; i < sizes[p]; ++i) page.servers.push_back(makeServer(id++));
      repo->pages.push_back(std::move(page));
    }
    return repo;
  }

  Task<VpnServersInfo> getCollection(int64_t page, std::string search) override {
    requests.push_back({page, search});
    // Answers in a later loop iteration, as a network would; a held answer waits longer.
    co_await nextIteration();
    while (hold) co_await sleepFor(std::chrono::milliseconds(1));
    auto failure = failures.find(page);
    if (failure != failures.end()) {
      std::exception_ptr error = failure->second;
      failures.erase(failure);
      std::rethrow_exception(error);
    }
    if (page < 1 || page > static_cast<int64_t>(pages.size())) co_return VpnServersInfo{};
    co_return pages[page - 1];
  }

  std::vector<VpnServersInfo> pages;               // pages[0] is page 1
  std::map<int64_t, std::exception_ptr> failures;  // the next request of that page fails
  std::vector<Request> requests;
  bool hold = false;
};

}  // namespace velmora::test
