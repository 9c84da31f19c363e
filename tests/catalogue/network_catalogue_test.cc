// The network server repository and the whole catalogue over it, against the sandbox service
// over real HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/service_clients.h"
#include "appcore/data/network/vpn_api.h"
#include "appcore/data/repository/info/linux_device_info_repository.h"
#include "appcore/data/repository/network_server_repository.h"
#include "appcore/domain/interactor/info/get_device_info_interactor.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/domain/store/token_store.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/presentation/viewmodel/choose_server_view_model.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::SandboxFixture;
using testing::ElementsAre;

// The token is not the subject here and the servers route takes anonymous calls; the
// keyring-backed token store has its own tests (tests/account).
class SignedOutTokenStore : public TokenStore {
 protected:
  // Yields one loop iteration, then returns an empty UserToken. Writing and erasing also just
  // yield once and store nothing.
  Task<std::optional<UserToken>> _read() override {
    co_await nextIteration();
    co_return UserToken{};
  }
  Task<void> _write(UserToken) override { co_await nextIteration(); }
  Task<void> _erase() override { co_await nextIteration(); }
};

// The provider lambdas below read these when first built. The catalogue test assigns both before
// creating its container.
std::shared_ptr<ServerRepository> gRepository;
std::shared_ptr<PreferencesStore> gPrefs;

const Provider<std::shared_ptr<GetServersWithCurrentInteractor>> netGetServersProvider(
    "netGetServersProvider",
    [](Ref&) { return std::make_shared<GetServersWithCurrentInteractor>(gRepository, gPrefs); });
const Provider<std::shared_ptr<SetCurrentVpnServerInteractor>> netSetCurrentProvider(
    "netSetCurrentProvider",
    [](Ref&) { return std::make_shared<SetCurrentVpnServerInteractor>(gPrefs); });
const AsyncNotifierProvider<ChooseServerViewModel> netCatalogueProvider("netCatalogueProvider", [] {
  return std::make_shared<ChooseServerViewModel>(netGetServersProvider, netSetCurrentProvider);
});

class NetworkCatalogueTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    // The sandbox's CA file is added, so the HTTPS clients accept the sandbox's certificate.
    HttpClientSettings settings;
    settings.extraCaFile = sandbox_->caFile();
    auto logger = std::make_shared<RequestLogger>(false);
    auto authApi =
        std::make_shared<HttpAuthApi>(makeAuthClient(logger, settings).client, sandbox_->baseUrl());
    auto deviceInfo =
        std::make_shared<GetDeviceInfoInteractor>(std::make_shared<LinuxDeviceInfoRepository>());
    // The API client is built over the signed-out token store and the auth API. The repository
    // then speaks to the sandbox's servers route through it.
    ApiClient client = makeApiClient(logger, std::make_shared<SignedOutTokenStore>(), authApi,
                                     deviceInfo, settings);
    repository = std::make_shared<NetworkServerRepository>(
        std::make_shared<HttpVpnApi>(client.client, sandbox_->baseUrl()));
  }

  std::shared_ptr<NetworkServerRepository> repository;
};

// The sandbox lists 24 servers in pages of 10: 10, 10, then 4. Page 1 keeps the sandbox's own
// order.
TEST_F(NetworkCatalogueTest, RepositoryGivesTheServicesPagesUnchanged) {
  test::SandboxJson all = sandbox_->servers();
  ASSERT_EQ(all.size(), 24u);
  VpnServersInfo first = runTask(repository->getCollection(1, ""), 30s);
  EXPECT_TRUE(first.hasMorePage);
  EXPECT_EQ(first.totalCount, 24);
  EXPECT_EQ(first.onPage, 10);
  ASSERT_EQ(first.servers.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(first.servers[i]->id, all[i].at("id").get<int64_t>());
  VpnServersInfo last = runTask(repository->getCollection(3, ""), 30s);
  EXPECT_FALSE(last.hasMorePage);
  EXPECT_EQ(last.servers.size(), 4u);

  // Only pages 1 and 3 were asked for. Each request is a POST whose query carries the page number
  // and an empty search.
  auto requests = sandbox_->requests("POST", "/api/v1/servers");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "page=1&search=");
  EXPECT_EQ(requests[1].query, "page=3&search=");
}

TEST_F(NetworkCatalogueTest, RepositoryPassesServiceFailuresThroughUnchanged) {
  // One scripted 503 reply. The repository must let HttpFailure through with that status and the
  // bad-response kind.
  sandbox_->script({.method = "POST",
                    .path = "/api/v1/servers",
                    .status = 503,
                    .body = {{"message", "maintenance"}}});
  try {
    runTask(repository->getCollection(1, ""), 30s);
    FAIL() << "a 503 must fail";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(failure.statusCode(), 503);
    EXPECT_EQ(failure.kind(), HttpFailureKind::kBadResponse);
  }
}

// Index 14 is the 15th server, on page 2 (indices 10–19). Moving it to the head keeps the count at
// 24. It must appear exactly once.
TEST_F(NetworkCatalogueTest, TheWholeCatalogueLoadsWithTheCurrentServerOnce) {
  gRepository = repository;
  gPrefs = std::make_shared<PreferencesStore>(std::string(getenv("HOME")) + "/net-prefs.json");
  // The 15th server (page 2) is current.
  VpnServer current = VpnServer::fromJson(sandbox_->servers()[14]);
  runTask(gPrefs->setString(kCurrentVpnServerKey, encodeCurrentVpnServer(current)));
  {
    ProviderContainer container;
    auto sub = container.listen(netCatalogueProvider, [](const AsyncValue<ServerCatalogue>&) {});
    test::runLoopUntil([&] { return !container.read(netCatalogueProvider).isLoading(); }, 30s);
    auto vm = container.notifier(netCatalogueProvider);
    // Pages are loaded until the catalogue reports no further page. That takes three pages, so
    // currentPage ends at 3.
    while (container.read(netCatalogueProvider).requireValue().hasMorePage) {
      runTask(vm->loadNextPage(), 30s);
    }
    ServerCatalogue catalogue = container.read(netCatalogueProvider).requireValue();
    ASSERT_EQ(catalogue.size(), 24u);
    EXPECT_EQ(catalogue[0]->id, current.id);
    int seen = 0;
    for (const auto& s : catalogue) seen += *s == current ? 1 : 0;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(vm->currentPage(), 3);
  }
  // The inner scope has already destroyed the container. The sandbox's log shows pages 1, 2 and 3
  // requested once each.
  std::vector<std::string> queries;
  for (const auto& r : sandbox_->requests("POST", "/api/v1/servers")) queries.push_back(r.query);
  EXPECT_THAT(queries, ElementsAre("page=1&search=", "page=2&search=", "page=3&search="));
  gRepository.reset();
  gPrefs.reset();
}

}  // namespace
}  // namespace velmora
