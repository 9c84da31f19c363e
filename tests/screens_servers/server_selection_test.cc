// ServerSelectionNotifier against the sandbox: the states it publishes and their order, what it
// stores, and whom it tells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/di/viewmodel_providers.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/http/http_failure.h"
#include "tests/screens_servers/server_screens_fixture.h"
#include "tests/support/loop_harness.h"

namespace velmora::test {
namespace {

// "idle" (data, no server), "S<id>" (data with a server), "error <status>".
std::string describe(const AsyncValue<VpnServerPtr>& s) {
  if (s.hasError()) return "error " + std::to_string(httpStatusOf(s.errorOrNull()));
  if (s.isLoading()) return "loading";
  const VpnServerPtr& server = *s.valueOrNull();
  return server ? "S" + std::to_string(server->id) : "idle";
}

class ServerSelectionTest : public ServerScreensTest {
 protected:
  void SetUp() override {
    ServerScreensTest::SetUp();
    sub = container->listen(serverSelectionProvider, [this](const AsyncValue<VpnServerPtr>& s) {
      states.push_back(describe(s));
    });
    states.push_back(describe(container->read(serverSelectionProvider)));
    catalogueSub =
        container->listen(chooseServerViewModelProvider, [](const AsyncValue<ServerCatalogue>&) {});
    waitFor([&] { return container->read(chooseServerViewModelProvider).hasData(); }, "catalogue");
    sandbox_->clearRequests();
  }
  void TearDown() override {
    sub.cancel();
    catalogueSub.cancel();
    ServerScreensTest::TearDown();
  }
  void select(int64_t id) {
    runTask(container->notifier(serverSelectionProvider)->selectServer(server(id)));
  }
  size_t accessChecks() {
    size_t n = 0;
    for (const RecordedRequest& r : sandbox_->requests()) {
      n += r.path.rfind("/api/v2/servers/check/access/", 0) == 0;
    }
    return n;
  }

  Subscription sub;
  Subscription catalogueSub;
  std::vector<std::string> states;
};

TEST_F(ServerSelectionTest, AFreeServerIsStoredWithoutAskingTheService) {
  // Server 2 (Netherlands) is neither sign-in-only nor premium.
  select(2);
  EXPECT_EQ(states, (std::vector<std::string>{"idle", "S2", "idle"}));
  EXPECT_EQ(accessChecks(), 0u);
  ASSERT_TRUE(storedCurrent());
  EXPECT_EQ(storedCurrent()->id, 2);
  // The main screen and the catalogue start over; the catalogue is headed by the new server.
  EXPECT_EQ(StandInMainViewModel::builds, 2);
  waitFor([&] { return container->read(chooseServerViewModelProvider).hasData(); }, "reload");
  EXPECT_EQ(pageQueries(), (std::vector<std::string>{"page=1&search="}));
  EXPECT_EQ((*container->read(chooseServerViewModelProvider).valueOrNull())[0]->id, 2);
}

// Sign-in-only and premium servers are checked with the service first; a refusal stores
// nothing and tells no one.  A failed selection followed by a successful one goes through
// the error, the new server and idle, in this order.
TEST_F(ServerSelectionTest, ARefusedCheckStoresNothingAndALaterSelectionStillSucceeds) {
  select(4);  // Finland, sign-in-only, signed out: 401
  EXPECT_EQ(states, (std::vector<std::string>{"idle", "S4", "error 401"}));
  EXPECT_EQ(accessChecks(), 1u);
  EXPECT_FALSE(storedCurrent());
  EXPECT_EQ(StandInMainViewModel::builds, 1);

  signIn();
  select(4);
  EXPECT_EQ(states, (std::vector<std::string>{"idle", "S4", "error 401", "S4", "idle"}));
  ASSERT_TRUE(storedCurrent());
  EXPECT_EQ(storedCurrent()->id, 4);
  EXPECT_EQ(StandInMainViewModel::builds, 2);
}

TEST_F(ServerSelectionTest, APremiumServerNotBoughtIsRefusedWith402) {
  signIn();
  select(5);  // Sweden, premium
  EXPECT_EQ(states, (std::vector<std::string>{"idle", "S5", "error 402"}));
  sandbox_->setBoughtServers(SandboxFixture::kEmail, {5});
  select(5);
  EXPECT_EQ(states.back(), "idle");
  EXPECT_EQ(storedCurrent()->id, 5);
}

// Selections are not serialised: the one whose check answers last stores last.
TEST_F(ServerSelectionTest, ASecondSelectionRunsBesideTheFirstAndTheLastToStoreWins) {
  signIn();
  sandbox_->script({.method = "GET",
                    .path = "/api/v2/servers/check/access/4",
                    .status = std::nullopt,
                    .delayMs = 600});
  auto notifier = container->notifier(serverSelectionProvider);
  Task<void> slow = notifier->selectServer(server(4));
  Task<void> quick = notifier->selectServer(server(2));
  runTask(quick);
  EXPECT_EQ(storedCurrent()->id, 2);
  runTask(slow);
  EXPECT_EQ(states, (std::vector<std::string>{"idle", "S4", "S2", "idle", "idle"}));
  EXPECT_EQ(storedCurrent()->id, 4);
}

}  // namespace
}  // namespace velmora::test
