// The token store's order of changes: sign-ins and logouts tell their listeners and replace the
// token outright, a refresh's conditional changes only replace the token they started from, and
// no two changes run at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/data/store/secure_storage_token_store.h"
#include "appcore/platform/async/gio_await.h"
#include "tests/account/secret_channel_host.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using test::runTask;
using testing::ElementsAre;

UserToken tokenOf(const std::string& access) {
  return UserToken{access, "Bearer", 3600, false};
}

class TokenStoreChangesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"accessToken", "tokenType", "expiresIn", "defaultRedirect"}) {
      runTask(storage->deleteKey(key));
    }
  }

  std::string stored() { return runTask(store->get()).value().accessToken; }

  test::SecretChannelHost host;
  std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(host.messenger());
  std::shared_ptr<SecureStorageTokenStore> store =
      std::make_shared<SecureStorageTokenStore>(storage);
};

TEST_F(TokenStoreChangesTest, AConditionalChangeOnlyReplacesTheTokenItStartedFrom) {
  struct Case {
    const char* name;
    bool between;          // a sign-in or logout comes between the read and the change
    bool betweenSaves;     // that one is a sign-in (saving "next"), else a logout
    bool conditionalSave;  // the conditional change saves "refreshed", else clears
    const char* left;      // the access token stored afterwards
  };
  for (const Case& c : {Case{"nothing between, save", false, false, true, "refreshed"},
                        Case{"nothing between, clear", false, false, false, ""},
                        Case{"sign-in between, save", true, true, true, "next"},
                        Case{"sign-in between, clear", true, true, false, "next"},
                        Case{"logout between, save", true, false, true, ""},
                        Case{"logout between, clear", true, false, false, ""}}) {
    SCOPED_TRACE(c.name);
    runTask(store->save(tokenOf("first")));
    TokenStore::Generation since = store->generation();
    if (c.between) {
      if (c.betweenSaves) {
        runTask(store->save(tokenOf("next")));
      } else {
        runTask(store->clear());
      }
    }
    bool changed = c.conditionalSave ? runTask(store->saveIfCurrent(since, tokenOf("refreshed")))
                                     : runTask(store->clearIfCurrent(since));
    EXPECT_EQ(changed, !c.between);
    EXPECT_EQ(stored(), c.left);
  }
}

TEST_F(TokenStoreChangesTest, OneConditionalChangePerGeneration) {
  TokenStore::Generation since = store->generation();
  EXPECT_TRUE(runTask(store->saveIfCurrent(since, tokenOf("refreshed"))));
  EXPECT_FALSE(runTask(store->saveIfCurrent(since, tokenOf("again"))));
  EXPECT_FALSE(runTask(store->clearIfCurrent(since)));
  EXPECT_EQ(stored(), "refreshed");
}

TEST_F(TokenStoreChangesTest, WhileASignInOrLogoutRunsNoGenerationIsCurrent) {
  auto saving = store->save(tokenOf("next"));
  EXPECT_EQ(store->generation(), TokenStore::kUnsettled);
  EXPECT_FALSE(runTask(store->saveIfCurrent(TokenStore::kUnsettled, tokenOf("refreshed"))));
  runTask(saving);
  EXPECT_NE(store->generation(), TokenStore::kUnsettled);
  EXPECT_EQ(stored(), "next");

  // A logout dropped half-way (its caller went away) does not leave the store unsettled.
  {
    auto clearing = store->clear();
    EXPECT_EQ(store->generation(), TokenStore::kUnsettled);
  }
  EXPECT_NE(store->generation(), TokenStore::kUnsettled);
}

TEST_F(TokenStoreChangesTest, SignInsAndLogoutsTellTheirListenersBeforeTheyWrite) {
  int told = 0;
  auto subscription = store->onReplaced([&] { ++told; });
  auto saving = store->save(tokenOf("next"));
  EXPECT_EQ(told, 1) << "told when the sign-in begins, not when it ends";
  runTask(saving);
  runTask(store->clear());
  EXPECT_EQ(told, 2);
  TokenStore::Generation since = store->generation();
  runTask(store->saveIfCurrent(since, tokenOf("refreshed")));
  runTask(store->clearIfCurrent(store->generation()));
  EXPECT_EQ(told, 2) << "a refresh's own changes are not news to it";
  subscription.cancel();
  runTask(store->save(tokenOf("later")));
  EXPECT_EQ(told, 2);
}

// The keyring answers each call in order, so two changes that overlap in time end with the
// later one's values and hide how their steps interleaved; this store records its steps instead,
// each taking a loop turn as a keyring call does.
class StepRecordingTokenStore : public TokenStore {
 public:
  std::vector<std::string> steps;

 protected:
  Task<std::optional<UserToken>> _read() override {
    co_await nextIteration();
    co_return UserToken{};
  }
  Task<void> _write(UserToken token) override {
    for (int part = 1; part <= 4; ++part) {
      steps.push_back("save " + token.accessToken + " " + std::to_string(part));
      co_await nextIteration();
    }
  }
  Task<void> _erase() override {
    for (int part = 1; part <= 4; ++part) {
      steps.push_back("clear " + std::to_string(part));
      co_await nextIteration();
    }
  }
};

TEST(TokenStoreOrderTest, ChangesRunOneAtATimeInTheOrderTheyWereMade) {
  StepRecordingTokenStore store;
  TokenStore::Generation since = store.generation();
  auto logout = store.clear();
  auto refreshed = store.saveIfCurrent(since, tokenOf("refreshed"));
  auto signIn = store.save(tokenOf("next"));
  runTask(signIn);
  runTask(logout);
  EXPECT_FALSE(runTask(refreshed)) << "the logout began after the refresh had read the store";
  EXPECT_THAT(store.steps, ElementsAre("clear 1", "clear 2", "clear 3", "clear 4", "save next 1",
                                       "save next 2", "save next 3", "save next 4"));

  store.steps.clear();
  auto first = store.save(tokenOf("a"));
  auto second = store.clear();
  runTask(second);
  runTask(first);
  EXPECT_THAT(store.steps, ElementsAre("save a 1", "save a 2", "save a 3", "save a 4", "clear 1",
                                       "clear 2", "clear 3", "clear 4"));
}

}  // namespace
}  // namespace velmora
